// test-label: transport
// The send deadlines of the stream on a stand-in stack: a channel whose writes can stall and a
// peer whose close can be held, on a manual clock.
#include "libs/zqh_common/src/webrtc/rtc_channel_stream.h"
#include "libs/zqh_common/src/webrtc/session.h"

#include "libs/zqh_common/src/async/clock.h"
#include "libs/zqh_common/src/async/timeout.h"
#include "tests/fixtures/config_home.h"
#include "tests/fixtures/manual_drive.h"
#include "tests/fixtures/run_task.h"

#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>

#include <future>
#include <limits>

namespace zqh_common::webrtc {
namespace {

using namespace std::chrono_literals;

// Every peer has its own user fragment, as a real one does, so no session is reused.
std::string sdp_of_peer() {
  static std::atomic<int> peers{0};
  return "v=0\r\no=- 1 0 IN IP4 0.0.0.0\r\ns=-\r\nt=0 0\r\na=fingerprint:sha-256 AA:BB\r\n"
         "m=application 9 UDP/DTLS/SCTP webrtc-datachannel\r\na=ice-ufrag:u" +
         std::to_string(++peers) + "\r\na=mid:0\r\n";
}

struct Stand {
  std::atomic<bool> stall_writes{false};
  // Writes from this one on (counting from 0) stall as well.
  std::atomic<int> stall_from{std::numeric_limits<int>::max()};
  std::atomic<int> writes{0};
  std::atomic<int> closes{0};
  std::shared_future<void> close_may_finish;
};

class StallingChannel final : public RawChannel {
 public:
  explicit StallingChannel(std::shared_ptr<Stand> s) : s_(std::move(s)) {}
  Task<Result<Bytes>> read() override {
    co_await sleep_for(1h);
    co_return Bytes{};
  }
  Task<Result<void>> write(std::span<const uint8_t>) override {
    if (s_->stall_writes || s_->writes >= s_->stall_from) co_await sleep_for(1h);
    s_->writes++;
    co_return Result<void>{};
  }

 private:
  std::shared_ptr<Stand> s_;
};

class StandPeer final : public RtcPeer {
 public:
  explicit StandPeer(std::shared_ptr<Stand> s) : s_(std::move(s)), sdp_(sdp_of_peer()) {}
  Task<Result<SessionDescription>> create_offer() override { co_return SessionDescription{"offer", sdp_}; }
  Task<Result<SessionDescription>> create_answer(SessionDescription) override {
    co_return SessionDescription{"answer", sdp_};
  }
  Task<Result<void>> set_remote_description(SessionDescription) override { co_return Result<void>{}; }
  Result<void> add_ice_candidate(std::string, std::optional<std::string>, std::optional<uint16_t>) override { return {}; }
  std::optional<std::string> local_sdp() const override { return sdp_; }
  std::optional<std::string> remote_sdp() const override { return std::nullopt; }
  std::optional<CandidatePair> selected_pair() const override { return std::nullopt; }
  void close() override {
    if (s_->closes++ == 0 && s_->close_may_finish.valid()) s_->close_may_finish.wait();
  }

 private:
  std::shared_ptr<Stand> s_;
  std::string sdp_;
};

class SendDeadlineTest : public ::testing::Test {
 protected:
  SendDeadlineTest() {
    set_peer_factory_for_test([stand = stand](const PeerConfig&, std::weak_ptr<PeerEvents>) {
      return Result<std::shared_ptr<RtcPeer>>(std::make_shared<StandPeer>(stand));
    });
  }
  ~SendDeadlineTest() override { set_peer_factory_for_test(nullptr); }

  RtcChannelStream open_stream(uint64_t deadline_ms) {
    auto s = vantor::testing::run_task([deadline_ms]() -> Task<std::optional<RtcChannelStream>> {
      auto s = co_await RtcChannelStream::create("", deadline_ms, false);
      if (!s) throw std::runtime_error(s.error().message);
      co_return *s;
    }());
    s->session()->on_channel_open(std::make_shared<StallingChannel>(stand));
    return *s;
  }

  vantor::testkit::TempConfigHome home;
  std::shared_ptr<Stand> stand = std::make_shared<Stand>();
  ManualClock clock;
  ScopedClock installed{clock};
};

TEST_F(SendDeadlineTest, ATimedOutSendClosesThePeerAndTheNextWaitsForThePermit) {
  std::promise<void> finish_close;
  stand->close_may_finish = finish_close.get_future().share();
  auto stream = open_stream(1000);
  stand->stall_writes = true;
  Bytes message(10, 1);
  auto first = vantor::testing::drive_on_manual_clock(clock, stream.send(message), 1h, 20ms);
  ASSERT_FALSE(first.value);
  EXPECT_EQ(first.value.error(), (Error{ErrorKind::TimedOut, "WebRTC send timeout"}));
  EXPECT_EQ(first.elapsed, 1000ms);
  // The permit comes back only once the close has finished, which the stand holds.
  stand->stall_writes = false;
  auto second = vantor::testing::drive_on_manual_clock(clock, stream.send(message), 1h, 20ms);
  ASSERT_FALSE(second.value);
  EXPECT_EQ(second.value.error(), (Error{ErrorKind::TimedOut, "WebRTC send gate timeout"}));
  EXPECT_EQ(stand->closes.load(), 1);
  finish_close.set_value();
  auto third = vantor::testing::drive_on_manual_clock(clock, stream.send(message), 1h, 20ms);
  EXPECT_TRUE(third.value);
  EXPECT_EQ(stand->writes.load(), 1);
}

TEST_F(SendDeadlineTest, ASendThatNeverOpensTimesOutWithoutTakingThePermit) {
  auto s = vantor::testing::run_task([]() -> Task<std::optional<RtcChannelStream>> {
    co_return (co_await RtcChannelStream::create("", 500, false)).value();
  }());
  Bytes message(3, 1);
  auto r = vantor::testing::drive_on_manual_clock(clock, s->send(message), 1h, 20ms);
  ASSERT_FALSE(r.value);
  EXPECT_EQ(r.value.error(), (Error{ErrorKind::TimedOut, "WebRTC connect timeout"}));
  EXPECT_EQ(r.elapsed, 500ms);
  EXPECT_EQ(stand->closes.load(), 0);
  // Opening later lets the next send through at once.
  s->session()->on_channel_open(std::make_shared<StallingChannel>(stand));
  EXPECT_TRUE(vantor::testing::drive_on_manual_clock(clock, s->send(message), 1h, 20ms).value);
}

// The permit comes back in the same turn as a waiting send's gate deadline passes (the deadline's
// wake-up queued first): that send gives up, but the permit must stay for the next one.
TEST_F(SendDeadlineTest, APermitReturnedAsTheGateDeadlinePassesIsNotLost) {
  auto stream = open_stream(1000);
  auto& gate = stream.session()->gate;
  ASSERT_TRUE(gate.try_receive([](boost::system::error_code, bool) {}));  // an earlier send holds it
  asio::io_context io;
  auto settle = [&] {
    for (int quiet = 0; quiet < 3;) {
      io.restart();
      quiet = io.poll() == 0 ? quiet + 1 : 0;
    }
  };
  Bytes message(4, 1);
  std::optional<Result<void>> waiting;
  asio::co_spawn(io, [&]() -> Task<void> { waiting = co_await stream.send(message); }, asio::detached);
  settle();
  clock.advance(1000ms);
  gate.try_send(boost::system::error_code{}, true);  // the earlier send is done
  settle();
  ASSERT_TRUE(waiting);
  auto next = vantor::testing::drive_on_manual_clock(clock, stream.send(message), 1h, 20ms);
  EXPECT_TRUE(next.value) << next.value.error().message;
}

// A caller that stops waiting for a send (its own deadline, a cancelled task) ends the send at
// its next suspension. The permit must not go with it, or every later send on the stream waits
// for a permit that never comes back; and when part of the message is already on the wire, the
// peer's reassembly is out of step, so the peer is closed first, as after a failed write.
TEST_F(SendDeadlineTest, ASendItsCallerStopsWaitingForGivesThePermitBack) {
  struct Case {
    const char* name;
    size_t size;    // two fragments above 60,000 bytes
    int stall_from; // the write that stalls
    int closes;     // peer closes the abandoned send causes
  };
  const Case cases[] = {
      {"nothing written yet", 10, 0, 0},
      {"first fragment written", 60'001, 1, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    stand->writes = 0;
    stand->closes = 0;
    stand->stall_from = c.stall_from;
    auto stream = open_stream(1000);
    Bytes message(c.size, 1);
    auto abandoned = vantor::testing::drive_on_manual_clock(clock, timeout(300, stream.send(message)), 1h, 20ms);
    ASSERT_FALSE(abandoned.value);
    EXPECT_EQ(abandoned.value.error(), Error::deadline_elapsed());
    EXPECT_EQ(stand->writes.load(), c.stall_from);
    stand->stall_from = std::numeric_limits<int>::max();
    auto next = vantor::testing::drive_on_manual_clock(clock, stream.send(Bytes(3, 2)), 1h, 20ms);
    EXPECT_TRUE(next.value) << next.value.error().message;
    EXPECT_EQ(next.elapsed, 0ms);
    EXPECT_EQ(stand->closes.load(), c.closes);
    EXPECT_EQ(stand->writes.load(), c.stall_from + 1);
  }
}

}  // namespace
}  // namespace zqh_common::webrtc
