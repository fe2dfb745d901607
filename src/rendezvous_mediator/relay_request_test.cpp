// test-label: rendezvous
#include "libs/zqh_common/src/async/clock.h"
#include "libs/zqh_common/src/config/config.h"
#include "src/rendezvous_mediator/answer_routes.h"
#include "tests/fixtures/config_home.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <thread>
#include <vector>

namespace vantor::rendezvous_mediator {
namespace {

namespace cfg = zqh_common::config;
using namespace std::chrono_literals;

class RelayValidation : public ::testing::Test {
 protected:
  void SetUp() override {
    forget_offered_relays();
    mediator.server_address = "rv.example.com:21116";
    mediator.host_label = "rv";
  }
  void TearDown() override { forget_offered_relays(); }

  std::string check(const std::string& uuid, const std::string& relay, TimePoint now) {
    zqh::RequestRelay request;
    request.set_uuid(uuid);
    request.set_relay_server(relay);
    auto valid = validate_relay_request(mediator, request, now);
    return valid ? "" : valid.error().message;
  }

  testkit::TempConfigHome home;
  Mediator mediator;
  const TimePoint t0 = TimePoint() + 1000h;
};

TEST_F(RelayValidation, UuidAndOfferedServerTable) {
  const std::string offered_bare = "relay.example.com";
  const std::string offered_port = "relay2.example.com:21117";
  record_offered_relay(offered_bare, t0);
  record_offered_relay(offered_port, t0);
  const std::string ok_uuid = "0f1e2d3c-aaaa-bbbb-cccc-0123456789ab";
  struct Case {
    std::string name, uuid, relay;
    std::chrono::seconds after;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"128 characters", std::string(128, 'a'), offered_bare, 0s, ""},
      {"129 characters", std::string(129, 'a'), offered_bare, 0s, "invalid relay uuid (length 129)"},
      {"empty", "", offered_bare, 0s, "invalid relay uuid (length 0)"},
      {"dot", "ab.cd", offered_bare, 0s, "invalid relay uuid (length 5)"},
      {"space", "ab cd", offered_bare, 0s, "invalid relay uuid (length 5)"},
      {"bare offered, asked with 21117", ok_uuid, "relay.example.com:21117", 0s, ""},
      {"offered with 21117, asked bare", ok_uuid, "relay2.example.com", 0s, ""},
      {"same host, another port", ok_uuid, "relay.example.com:21118",
       0s, "relay server relay.example.com:21118 was not offered by this peer"},
      {"599 s after the offer", ok_uuid, offered_bare, 599s, ""},
      {"600 s after the offer", ok_uuid, offered_bare, 600s,
       "relay server relay.example.com was not offered by this peer"},
      {"own relay, never offered", ok_uuid, "rv.example.com:21117", 5000s, ""},
      {"own relay, bare host", ok_uuid, "rv.example.com", 0s, ""},
      {"never offered", ok_uuid, "elsewhere.example.com", 0s,
       "relay server elsewhere.example.com was not offered by this peer"},
      // The name reaches a log line: a line break in it must not start a forged line.
      {"line break in the name", ok_uuid, "evil.example.com\n[INFO] forged", 0s,
       "relay server evil.example.com\\x0a[INFO] forged was not offered by this peer"},
      {"backslash and a non-ASCII byte", ok_uuid, "a\\b\xff", 0s,
       "relay server a\\x5cb\\xff was not offered by this peer"},
  };
  for (const auto& c : cases) EXPECT_EQ(check(c.uuid, c.relay, t0 + c.after), c.error) << c.name;
}

TEST_F(RelayValidation, RelayServerOptionIsOwnRelay) {
  cfg::Config::set_option("relay-server", "myrelay.example.com");
  EXPECT_EQ(check("u", "myrelay.example.com:21117", t0), "");
  EXPECT_NE(check("u", "rv.example.com:21117", t0), "");
  cfg::Config::set_option("relay-server", "");
}

TEST_F(RelayValidation, RegisterKeepsNewestOfEachAndAtMost32) {
  // Offered again later: the newer instant counts.
  record_offered_relay("again.example.com", t0);
  record_offered_relay("again.example.com:21117", t0 + 500s);
  EXPECT_EQ(check("u", "again.example.com", t0 + 700s), "");
  forget_offered_relays();

  for (int i = 0; i < 33; ++i) record_offered_relay("r" + std::to_string(i) + ".example.com", t0 + std::chrono::seconds(i));
  EXPECT_NE(check("u", "r0.example.com", t0 + 40s), "") << "the 33rd entry pushes out the oldest";
  EXPECT_EQ(check("u", "r1.example.com", t0 + 40s), "");
  EXPECT_EQ(check("u", "r32.example.com", t0 + 40s), "");
}

TEST(RelayServerChoice, OptionThenProvidedThenRendezvousPortPlusOne) {
  testkit::TempConfigHome home;
  Mediator mediator;
  mediator.server_address = "rv.example.com:21116";
  EXPECT_EQ(choose_relay_server(mediator, ""), "rv.example.com:21117");
  EXPECT_EQ(choose_relay_server(mediator, "given.example.com"), "given.example.com");
  cfg::Config::set_option("relay-server", "option.example.com:9");
  EXPECT_EQ(choose_relay_server(mediator, "given.example.com"), "option.example.com:9");
}

TEST(RepeatFilter, SameAddressWithin100MsIsDropped) {
  zqh_common::ManualClock manual;
  zqh_common::ScopedClock scoped(manual);
  RepeatFilter filter;
  const SocketAddr a(boost::asio::ip::make_address("10.0.0.1"), 4000);
  const SocketAddr a_other_port(boost::asio::ip::make_address("10.0.0.1"), 4001);
  const SocketAddr v6_scoped(boost::asio::ip::make_address("fe80::1%1"), 4000);
  const SocketAddr v6_other_scope(boost::asio::ip::make_address("fe80::1%2"), 4000);
  struct Step {
    SocketAddr from;
    std::chrono::milliseconds after;
    bool repeat;
  };
  const std::vector<Step> steps = {
      {a, 0ms, false},           {a, 50ms, true},       {a, 150ms, false},  {a, 99ms, true},
      {a, 100ms, false},         {a_other_port, 1ms, false}, {a, 1ms, false},
      {v6_scoped, 1ms, false},   {v6_scoped, 1ms, true}, {v6_other_scope, 1ms, false},
  };
  for (size_t i = 0; i < steps.size(); ++i) {
    manual.advance(steps[i].after);
    EXPECT_EQ(filter.is_repeat(steps[i].from), steps[i].repeat) << "step " << i;
  }
}

TEST(PunchSlots, ConcurrentTakersNeverExceedTheLimitAndAllReturn) {
  for (auto pool : {PunchPool::Udp, PunchPool::Tcp}) {
    ASSERT_EQ(punches_in_flight(pool), 0u);
    std::atomic<uint32_t> granted{0}, declined{0}, most{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
      threads.emplace_back([&] {
        for (int i = 0; i < 125; ++i) {
          auto slot = PunchSlot::take(pool);
          if (!slot) {
            ++declined;
            continue;
          }
          ++granted;
          uint32_t now = punches_in_flight(pool), seen = most.load();
          while (now > seen && !most.compare_exchange_weak(seen, now)) {
          }
          std::optional<PunchSlot> moved = std::move(slot);  // handed to a way, released once
          std::this_thread::yield();
        }
      });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(granted + declined, 1000u);
    EXPECT_LE(most.load(), kPunchesInFlightLimit);
    EXPECT_EQ(punches_in_flight(pool), 0u);
  }
  std::vector<PunchSlot> held;
  while (auto slot = PunchSlot::take(PunchPool::Udp)) held.push_back(std::move(*slot));
  EXPECT_EQ(held.size(), kPunchesInFlightLimit);
  EXPECT_EQ(punches_in_flight(PunchPool::Tcp), 0u) << "the pools are separate";
  held.clear();
  EXPECT_EQ(punches_in_flight(PunchPool::Udp), 0u);
}

}  // namespace
}  // namespace vantor::rendezvous_mediator
