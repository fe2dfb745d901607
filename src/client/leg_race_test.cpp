// test-label: client
// Racing the connection legs on a manual clock: which leg wins, when, and which error is left
// when all fail.
#include "src/client/leg_race.h"

#include <gtest/gtest.h>

#include "tests/fixtures/manual_drive.h"

#include <optional>
#include <string>
#include <vector>

namespace vantor::client {
namespace {

using namespace std::chrono_literals;

struct Script {
  uint64_t at_ms;
  bool ok;
  bool direct;
  std::string name;
};

Leg scripted(Script s) {
  return [s]() -> zqh_common::Task<LegResult> {
    co_await zqh_common::sleep_ms(s.at_ms);
    if (!s.ok) co_return zqh_common::Error::other(s.name + " down");
    co_return LegStream{nullptr, nullptr, s.name, s.direct};
  };
}

// What the race returned: the winning leg's name or the error, and when.
struct Outcome {
  std::string text;
  uint64_t at_ms;
};

Outcome run(std::optional<Script> primary, std::vector<Script> fallback, uint64_t delay_ms) {
  zqh_common::ManualClock clock;
  zqh_common::ScopedClock installed(clock);
  std::optional<Leg> p;
  if (primary) p = scripted(*primary);
  std::vector<Leg> f;
  for (auto& s : fallback) f.push_back(scripted(s));
  auto driven = testing::drive_on_manual_clock(clock, race_with_fallback(std::move(p), std::move(f), delay_ms));
  const auto& r = driven.value;
  return {r ? r->name : "error: " + r.error().message, static_cast<uint64_t>(driven.elapsed.count())};
}

TEST(RaceWithFallback, Rules) {
  struct Case {
    const char* name;
    std::optional<Script> primary;
    std::vector<Script> fallback;
    std::string text;
    uint64_t at_ms;
  } cases[] = {
      // Rule 1: a direct success ends the race at once.
      {"direct primary first", Script{100, true, true, "WebRTC"}, {{500, true, true, "TCP"}}, "WebRTC", 100},
      {"direct fallback first", Script{900, true, true, "WebRTC"}, {{200, true, true, "TCP"}}, "TCP", 200},
      {"direct fallback beats a held relay", Script{100, true, false, "WebRTC"}, {{300, true, true, "UDP"}}, "UDP",
       300},
      // Rule 2: a relayed success is held while the other side runs; with nothing else it is returned.
      {"relayed primary held until the delay", Script{100, true, false, "WebRTC"}, {{9000, false, false, "TCP"}},
       "WebRTC", 1100},
      {"relayed primary, fallback fails first", Script{100, true, false, "WebRTC"}, {{400, false, false, "TCP"}},
       "WebRTC", 400},
      {"relayed fallback while more fallback legs remain", std::nullopt,
       {{100, true, false, "Relay"}, {500, true, true, "TCP"}}, "TCP", 500},
      {"second relayed result dropped, timer kept", Script{100, true, false, "WebRTC"},
       {{200, true, false, "Relay"}, {5000, true, true, "TCP"}}, "WebRTC", 1100},
      {"relayed primary with nothing else", Script{100, true, false, "WebRTC"}, {}, "WebRTC", 100},
      // Rule 3: the timer hands over what is held.
      {"relayed fallback held for the primary", Script{5000, true, true, "WebRTC"}, {{100, true, false, "Relay"}},
       "Relay", 1100},
      // Rule 4: failures.
      {"primary fails, fallback wins later", Script{100, false, false, "WebRTC"}, {{700, true, true, "TCP"}}, "TCP",
       700},
      {"primary fails last", Script{800, false, false, "WebRTC"}, {{100, false, false, "TCP"}},
       "error: WebRTC down", 800},
      {"fallback fails last", Script{100, false, false, "WebRTC"},
       {{200, false, false, "TCP"}, {300, false, false, "UDP"}}, "error: UDP down", 300},
      {"no fallback at all", Script{100, false, false, "WebRTC"}, {}, "error: WebRTC failed: WebRTC down", 100},
      {"only fallback, all fail", std::nullopt, {{100, false, false, "TCP"}, {50, false, false, "UDP"}},
       "error: TCP down", 100},
  };
  for (const auto& c : cases) {
    const Outcome got = run(c.primary, c.fallback, 1000);
    EXPECT_EQ(got.text, c.text) << c.name;
    EXPECT_EQ(got.at_ms, c.at_ms) << c.name;
  }
}

TEST(FirstSuccess, FirstWinsElseLastError) {
  zqh_common::ManualClock clock;
  zqh_common::ScopedClock installed(clock);
  auto relayed_first = testing::drive_on_manual_clock(
      clock, first_success({scripted({300, true, true, "TCP"}), scripted({100, true, false, "Relay"})}));
  ASSERT_TRUE(relayed_first.value);
  EXPECT_EQ(relayed_first.value->name, "Relay");
  EXPECT_EQ(relayed_first.elapsed, 100ms);

  auto all_fail = testing::drive_on_manual_clock(
      clock, first_success({scripted({300, false, true, "TCP"}), scripted({100, false, false, "UDP"})}));
  ASSERT_FALSE(all_fail.value);
  EXPECT_EQ(all_fail.value.error().message, "TCP down");
  EXPECT_EQ(all_fail.elapsed, 300ms);
}

}  // namespace
}  // namespace vantor::client
