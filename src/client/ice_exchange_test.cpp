// test-label: client
// The candidate exchange over the rendezvous connection, on a manual clock.
#include "src/client/ice_exchange.h"

#include "libs/base/src/wire/codec.h"
#include "libs/zqh_common/src/async/clock.h"
#include "libs/zqh_common/src/webrtc/session.h"
#include "proto/rendezvous.pb.h"
#include "tests/fixtures/config_home.h"
#include "tests/fixtures/manual_drive.h"
#include "tests/fixtures/run_task.h"

#include <gtest/gtest.h>

#include <deque>

namespace vantor::client {
namespace {

using namespace std::chrono_literals;
using zqh_common::Task;
namespace rtc = zqh_common::webrtc;

// A rendezvous connection that records what is sent and hands out scripted frames.
struct Wire {
  std::vector<std::pair<zqh_common::Clock::TimePoint, zqh::IceCandidate>> sent;
  std::deque<zqh_common::Bytes> incoming;
  bool stalled_sends = false;
};

class FakeRendezvous final : public zqh_common::Stream {
 public:
  FakeRendezvous(zqh_common::Executor ex, std::shared_ptr<Wire> wire) : ex_(std::move(ex)), wire_(std::move(wire)) {}
  zqh_common::Executor get_executor() override { return ex_; }
  Task<zqh_common::Result<void>> send_raw(std::span<const uint8_t> b) override { return send_bytes(b); }
  Task<zqh_common::Result<void>> send_bytes(std::span<const uint8_t> b) override {
    if (wire_->stalled_sends) co_await zqh_common::sleep_for(1h);
    auto m = base::parse<zqh::RendezvousMessage>(b);
    if (m) wire_->sent.emplace_back(zqh_common::clock().now(), m.value->ice_candidate());
    co_return zqh_common::Result<void>{};
  }
  Task<zqh_common::NextFrame> next() override {
    if (!wire_->incoming.empty()) {
      auto f = std::move(wire_->incoming.front());
      wire_->incoming.pop_front();
      co_return std::optional<zqh_common::Bytes>(std::move(f));
    }
    co_await zqh_common::sleep_for(1h);  // nothing more comes
    co_return std::optional<zqh_common::Bytes>();
  }
  zqh_common::Result<void> set_key(zqh_common::SecretKey, bool, const zqh_common::KeyExchangeTranscript&) override {
    return {};
  }
  bool is_secured() const override { return true; }
  void set_max_frame_size(uint64_t) override {}
  void set_send_timeout(uint64_t) override {}
  void set_raw() override {}
  void close() override {}

 private:
  zqh_common::Executor ex_;
  std::shared_ptr<Wire> wire_;
};

class ScriptedCandidates final : public rtc::CandidateReceiver {
 public:
  explicit ScriptedCandidates(std::deque<std::string> c) : c_(std::move(c)) {}
  Task<std::optional<std::string>> next() override { co_return std::nullopt; }
  std::optional<std::string> try_next(bool& ended) override {
    ended = c_.empty();
    if (c_.empty()) return std::nullopt;
    auto s = c_.front();
    c_.pop_front();
    return s;
  }

 private:
  std::deque<std::string> c_;
};

zqh_common::Bytes ice_frame(const std::string& key, const std::string& candidate) {
  zqh::RendezvousMessage m;
  m.mutable_ice_candidate()->set_session_key(key);
  m.mutable_ice_candidate()->set_candidate(candidate);
  auto bytes = base::encode(m);
  return zqh_common::Bytes(bytes.begin(), bytes.end());
}

class IceExchangeTest : public ::testing::Test {
 protected:
  IceExchangeTest() { rtc::set_ice_local_addresses_for_test(std::vector<std::string>{"127.0.0.1"}); }
  ~IceExchangeTest() override { rtc::set_ice_local_addresses_for_test(std::nullopt); }

  rtc::RtcChannelStream offer() {
    auto o = testing::run_task(stream_io, []() -> Task<std::optional<rtc::RtcChannelStream>> {
      auto o = co_await rtc::RtcChannelStream::create("", 18'000, false);
      if (!o) throw std::runtime_error(o.error().message);
      co_return *o;
    }());
    return *o;
  }

  // Runs the exchange until `stop_after` on the manual clock, then fires the stop signal.
  std::chrono::milliseconds run(std::shared_ptr<Wire> wire, std::deque<std::string> local, rtc::RtcChannelStream stream,
                                std::chrono::milliseconds stop_after) {
    auto stop = std::make_shared<std::atomic<bool>>(false);
    auto body = [&]() -> Task<int> {
      using namespace boost::asio::experimental::awaitable_operators;
      auto ex = co_await boost::asio::this_coro::executor;
      auto stopper = [](std::shared_ptr<std::atomic<bool>> stop, std::chrono::milliseconds after) -> Task<void> {
        co_await zqh_common::sleep_for(after);
        stop->store(true);
        co_await zqh_common::sleep_for(1h);
      };
      co_await (ice_exchange_task(std::make_unique<FakeRendezvous>(ex, wire),
                                  std::make_unique<ScriptedCandidates>(std::move(local)), stream, "peer", "key", stop) ||
                stopper(stop, stop_after));
      co_return 0;
    };
    // Only the exchange runs on the manual clock; the stream's own setup and close use real time.
    zqh_common::ScopedClock installed{clock};
    return testing::drive_on_manual_clock(clock, body()).elapsed;
  }

  // A stream's session keeps the executor it was made on, and the media threads hand it their
  // candidates there: the context lives as long as the test's streams.
  boost::asio::io_context stream_io;
  testkit::TempConfigHome home;
  zqh_common::ManualClock clock;
};

TEST_F(IceExchangeTest, SendsEachCandidateTwiceFourHundredMillisecondsApartThenStops) {
  auto stream = offer();
  auto wire = std::make_shared<Wire>();
  const auto start = clock.now();
  auto elapsed = run(wire, {"c1", "c2"}, stream, 1000ms);
  ASSERT_EQ(wire->sent.size(), 4u);
  std::map<std::string, std::vector<std::chrono::milliseconds>> at;
  for (auto& [t, ice] : wire->sent) {
    EXPECT_EQ(ice.id(), "peer");
    EXPECT_EQ(ice.session_key(), "key");
    EXPECT_TRUE(ice.socket_addr().empty());
    at[ice.candidate()].push_back(std::chrono::duration_cast<std::chrono::milliseconds>(t - start));
  }
  for (auto& [candidate, times] : at) {
    ASSERT_EQ(times.size(), 2u) << candidate;
    EXPECT_EQ(times[0], 0ms);
    EXPECT_GE(times[1], 400ms);
    EXPECT_LE(times[1], 500ms);
  }
  // The stop signal ends the task within a pass.
  EXPECT_LE(elapsed, 1100ms);
  testing::run_task(stream_io, stream.close_and_wait(5'000));
}

TEST_F(IceExchangeTest, AddsOnlyThePeersCandidatesOfItsOwnSession) {
  testkit::LogCapture log;
  auto stream = offer();
  auto wire = std::make_shared<Wire>();
  // Only the last one reaches the stream, which refuses it: the refusal shows it arrived.
  wire->incoming = {ice_frame("", "x1"), ice_frame("other", "x2"), ice_frame("key", ""), ice_frame("key", "bogus")};
  run(wire, {}, stream, 1000ms);
  EXPECT_EQ(log.count("failed to add 1 WebRTC ICE candidate(s), last: "), 1u);
  EXPECT_EQ(log.count("x1"), 0u);
  EXPECT_EQ(log.count("x2"), 0u);
  testing::run_task(stream_io, stream.close_and_wait(5'000));
}

TEST_F(IceExchangeTest, AServerThatStopsTakingSendsEndsTheTaskAfterThreeSeconds) {
  testkit::LogCapture log;
  auto stream = offer();
  auto wire = std::make_shared<Wire>();
  wire->stalled_sends = true;
  auto elapsed = run(wire, {"c1"}, stream, 60'000ms);
  EXPECT_EQ(elapsed, 3000ms);
  EXPECT_EQ(log.count("WebRTC ICE candidate send timed out"), 1u);
  testing::run_task(stream_io, stream.close_and_wait(5'000));
}

}  // namespace
}  // namespace vantor::client
