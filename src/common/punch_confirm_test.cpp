// test-label: transport
#include "src/common/punch_confirm.h"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include <chrono>
#include <cstring>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "libs/zqh_common/src/async/clock.h"
#include "tests/fixtures/config_home.h"

namespace vantor::common {
namespace {

namespace asio = boost::asio;
using asio::ip::udp;
using namespace std::chrono_literals;
using zqh_common::Bytes;
using Outcome = zqh_common::Result<std::optional<Bytes>>;
using SocketPtr = std::shared_ptr<udp::socket>;

Bytes bytes(std::string_view text) { return Bytes(text.begin(), text.end()); }
Bytes concat(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}
bool starts_with(const Bytes& b, std::string_view prefix) {
  return b.size() >= prefix.size() && std::memcmp(b.data(), prefix.data(), prefix.size()) == 0;
}

// One run on `ours`, its peer played by the test (or by a second run), on the loopback address
// of the parameter, with the process clock in the test's hand.
class PunchConfirm : public ::testing::TestWithParam<const char*> {
 protected:
  void SetUp() override {
    boost::system::error_code ec;
    udp::socket probe(io);
    probe.open(udp::endpoint(loopback, 0).protocol(), ec);
    if (!ec) probe.bind(udp::endpoint(loopback, 0), ec);
    if (ec) GTEST_SKIP() << GetParam() << " is not available: " << ec.message();
  }

  SocketPtr bound() {
    auto s = std::make_shared<udp::socket>(io, udp::endpoint(loopback, 0));
    s->non_blocking(true);
    return s;
  }
  // Two sockets connected to each other.
  std::pair<SocketPtr, SocketPtr> pair() {
    auto a = bound(), b = bound();
    a->connect(b->local_endpoint());
    b->connect(a->local_endpoint());
    return {a, b};
  }

  std::future<Outcome> start(SocketPtr s, bool needs_data) {
    return asio::co_spawn(io, confirm_udp_punch(std::move(s), needs_data), asio::use_future);
  }

  // Runs whatever is ready, datagrams on loopback included.
  void settle() {
    for (int i = 0; i < 3; ++i) {
      io.restart();
      while (io.poll() > 0) {
      }
      std::this_thread::sleep_for(1ms);
    }
  }

  static std::vector<Bytes> received(udp::socket& s) {
    std::vector<Bytes> out;
    for (;;) {
      Bytes b(2000);
      boost::system::error_code ec;
      size_t n = s.receive(asio::buffer(b), 0, ec);
      if (ec == asio::error::would_block) return out;
      if (ec) continue;  // an error report of the connected socket
      b.resize(n);
      out.push_back(std::move(b));
    }
  }

  static bool ready(std::future<Outcome>& f) { return f.wait_for(0s) == std::future_status::ready; }

  // Moves the clock from wake-up to wake-up until `run` ends (true) or nobody sleeps (false);
  // `on_wake` sees each moment.
  template <class OnWake>
  bool drive_to_end(std::future<Outcome>& run, OnWake on_wake) {
    for (;;) {
      settle();
      on_wake();
      if (ready(run)) return true;
      auto next = manual.next_deadline();
      if (!next) return false;
      manual.advance(*next - manual.now());
    }
  }
  bool drive_to_end(std::future<Outcome>& run) {
    return drive_to_end(run, [] {});
  }

  asio::io_context io;
  asio::ip::address loopback = asio::ip::make_address(GetParam());
  zqh_common::ManualClock manual;
  zqh_common::ScopedClock scoped{manual};
};

INSTANTIATE_TEST_SUITE_P(Loopback, PunchConfirm, ::testing::Values("127.0.0.1", "::1"),
                         [](const auto& info) { return std::string(info.param[0] == ':' ? "v6" : "v4"); });

// What the peer sends during a run, in order, and how the run stands afterwards.
enum class Send { AckOfOurProbe, AckOfOtherToken, PeerProbe, Raw };
struct Step {
  Send kind;
  Bytes raw = {};
};
struct AnswerCase {
  const char* name;
  bool needs_data;
  std::vector<Bytes> stale;  // pending before the run starts
  std::vector<Step> steps;
  std::optional<std::optional<Bytes>> result;  // none: still running until the time-out
  bool acked_at_time_out = false;
};

TEST_P(PunchConfirm, WhatThePeerSendsDecidesTheRun) {
  const Bytes other_token = bytes("\x01\x02\x03\x04\x05\x06\x07\x08");
  const Bytes peer_token = bytes("peer-tok");
  const std::vector<AnswerCase> cases = {
      {"our probe answered", false, {}, {{Send::AckOfOurProbe}}, std::optional<Bytes>{}},
      {"answer to another token", false, {}, {{Send::AckOfOtherToken}}, std::nullopt},
      {"answer to another token, then ours", false, {}, {{Send::AckOfOtherToken}, {Send::AckOfOurProbe}},
       std::optional<Bytes>{}},
      {"needs data: an answer alone", true, {}, {{Send::AckOfOurProbe}}, std::nullopt, true},
      {"needs data: answer, then data", true, {}, {{Send::AckOfOurProbe}, {Send::Raw, bytes("kcp-syn")}},
       bytes("kcp-syn")},
      {"12 bytes with another magic", false, {}, {{Send::Raw, bytes("LMPXabcdefgh")}}, bytes("LMPXabcdefgh")},
      {"a probe magic at 13 bytes", false, {}, {{Send::Raw, bytes("LMP?abcdefghi")}}, bytes("LMP?abcdefghi")},
      {"an answer magic at 11 bytes", false, {}, {{Send::Raw, bytes("LMP!abcdefg")}}, bytes("LMP!abcdefg")},
      {"an empty datagram", false, {}, {{Send::Raw, {}}}, std::nullopt},
      {"the peer's probe", false, {}, {{Send::PeerProbe}}, std::nullopt},
      {"the peer's probe, then the answer to ours", false, {}, {{Send::PeerProbe}, {Send::AckOfOurProbe}},
       std::optional<Bytes>{}},
      {"datagrams of an earlier attempt", false, {bytes("old data"), bytes("LMPXabcdefgh")}, {}, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto [ours, peer] = pair();
    for (const auto& d : c.stale) peer->send(asio::buffer(d));
    auto run = start(ours, c.needs_data);
    settle();
    auto first = received(*peer);
    ASSERT_EQ(first.size(), 1u) << "one probe at the start";
    ASSERT_EQ(first[0].size(), 12u);
    ASSERT_TRUE(starts_with(first[0], "LMP?"));
    const Bytes token(first[0].begin() + 4, first[0].end());

    for (const auto& step : c.steps) {
      ASSERT_FALSE(ready(run)) << "ended before every step was sent";
      switch (step.kind) {
        case Send::AckOfOurProbe: peer->send(asio::buffer(concat(bytes("LMP!"), token))); break;
        case Send::AckOfOtherToken: peer->send(asio::buffer(concat(bytes("LMP!"), other_token))); break;
        case Send::PeerProbe: peer->send(asio::buffer(concat(bytes("LMP?"), peer_token))); break;
        case Send::Raw: peer->send(asio::buffer(step.raw)); break;
      }
      settle();
      if (step.kind == Send::PeerProbe) {
        EXPECT_EQ(received(*peer), std::vector<Bytes>{concat(bytes("LMP!"), peer_token)})
            << "the peer's probe comes back as an answer with its token unchanged";
      }
    }
    if (!c.result) {
      EXPECT_FALSE(ready(run));
      ASSERT_TRUE(drive_to_end(run));
      Outcome outcome = run.get();
      ASSERT_FALSE(outcome.has_value());
      EXPECT_NE(outcome.error().message.find(c.acked_at_time_out ? "acked: true" : "acked: false"), std::string::npos)
          << outcome.error().message;
      continue;
    }
    ASSERT_TRUE(ready(run));
    Outcome outcome = run.get();
    ASSERT_TRUE(outcome.has_value()) << outcome.error().message;
    EXPECT_EQ(*outcome, *c.result);
  }
}

struct TimeoutCase {
  const char* name;
  bool needs_data;
  bool peer_answers_and_probes;  // answers our first probe and sends one probe of its own
  const char* error;
};

TEST_P(PunchConfirm, GivesUpAfterThreeSecondsWithItsCounts) {
  const std::vector<TimeoutCase> cases = {
      {"nothing arrives", false, false,
       "UDP punch is timed out, 19 probes sent, 0 probes received, acked: false, 0 recv errors absorbed"},
      {"needs data, answered but no data", true, true,
       "UDP punch is timed out, 19 probes sent, 1 probes received, acked: true, 0 recv errors absorbed"},
  };
  // Resends 20, 30, 45, 67.5, 101.25, 151.875 ms apart, then every 200 ms.
  std::vector<double> schedule = {0, 20, 50, 95, 162.5, 263.75, 415.625};
  while (schedule.back() + 200 < 3000) schedule.push_back(schedule.back() + 200);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto [ours, peer] = pair();
    const auto t0 = manual.now();
    auto run = start(ours, c.needs_data);
    std::vector<double> probe_times;
    std::vector<Bytes> answers;
    bool ended = drive_to_end(run, [&] {
      for (const auto& d : received(*peer)) {
        if (!starts_with(d, "LMP?")) {
          answers.push_back(d);
          continue;
        }
        probe_times.push_back(std::chrono::duration<double, std::milli>(manual.now() - t0).count());
        if (c.peer_answers_and_probes && probe_times.size() == 1) {
          peer->send(asio::buffer(concat(bytes("LMP!"), Bytes(d.begin() + 4, d.end()))));
          peer->send(asio::buffer(bytes("LMP?peer-tok")));
        }
      }
    });
    ASSERT_TRUE(ended);
    EXPECT_EQ(manual.now() - t0, 3s);
    Outcome outcome = run.get();
    ASSERT_FALSE(outcome.has_value());
    EXPECT_EQ(outcome.error().message, c.error);
    EXPECT_EQ(outcome.error().kind, zqh_common::ErrorKind::TimedOut);
    EXPECT_EQ(probe_times, schedule);
    EXPECT_EQ(answers, c.peer_answers_and_probes ? std::vector<Bytes>{bytes("LMP!peer-tok")} : std::vector<Bytes>{});
  }
}

TEST_P(PunchConfirm, ReceiveErrorsCountAsLossAndAreLoggedOnce) {
  testkit::LogCapture log;
  auto [ours, peer] = pair();
  peer->close();  // our probes now draw port-unreachable reports
  auto run = start(ours, false);
  ASSERT_TRUE(drive_to_end(run));
  Outcome outcome = run.get();
  ASSERT_FALSE(outcome.has_value());
  const std::string& text = outcome.error().message;
  EXPECT_TRUE(text.starts_with("UDP punch is timed out, ")) << text;
  EXPECT_EQ(text.find(", 0 recv errors absorbed"), std::string::npos) << text;
  EXPECT_EQ(log.count("UDP punch recv error (treated as loss): "), 1u);
}

// Both ends probe at once; their first probes cross in flight (held by the test until both
// have sent), so each answers the other and each is confirmed by the answer to its own token.
TEST_P(PunchConfirm, BothEndsAtOnceConfirmWithoutData) {
  auto a = bound(), b = bound(), hold_a = bound(), hold_b = bound();
  a->connect(hold_a->local_endpoint());
  hold_a->connect(a->local_endpoint());
  b->connect(hold_b->local_endpoint());
  hold_b->connect(b->local_endpoint());
  auto run_a = start(a, false);
  auto run_b = start(b, false);
  for (int round = 0; round < 10 && !(ready(run_a) && ready(run_b)); ++round) {
    settle();
    for (const auto& d : received(*hold_a)) hold_b->send(asio::buffer(d));
    for (const auto& d : received(*hold_b)) hold_a->send(asio::buffer(d));
  }
  ASSERT_TRUE(ready(run_a) && ready(run_b));
  for (auto* run : {&run_a, &run_b}) {
    Outcome outcome = run->get();
    ASSERT_TRUE(outcome.has_value()) << outcome.error().message;
    EXPECT_EQ(*outcome, std::nullopt);
  }
}

}  // namespace
}  // namespace vantor::common
