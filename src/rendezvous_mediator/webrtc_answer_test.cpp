// test-label: rendezvous
// Answering WebRTC offers: the limit of answers in flight and the candidate table.
#include "src/rendezvous_mediator/webrtc_answer.h"

#include "libs/zqh_common/src/async/clock.h"
#include "libs/zqh_common/src/webrtc/rtc_channel_stream.h"
#include "libs/zqh_common/src/webrtc/session.h"
#include "src/rendezvous_mediator/mediator.h"
#include "tests/fixtures/config_home.h"
#include "tests/fixtures/run_task.h"

#include <gtest/gtest.h>

#include <thread>

namespace vantor::rendezvous_mediator {
namespace {

using namespace std::chrono_literals;
namespace rtc = zqh_common::webrtc;

class WebRtcAnswerTest : public ::testing::Test {
 protected:
  void SetUp() override { rtc::set_ice_local_addresses_for_test(std::vector<std::string>{"127.0.0.1"}); }
  void TearDown() override {
    // The answers wait 18 s of the manual clock for a channel that never comes; let them end.
    // The last step, closing the peers, runs on the WebRTC runtime: give it real time.
    for (int i = 0; i < 1000 && webrtc_answerers_in_flight() > 0; ++i) {
      clock.advance(1s);
      io.restart();
      io.poll();
      std::this_thread::sleep_for(10ms);
    }
    EXPECT_EQ(webrtc_answerers_in_flight(), 0);
    // The candidate tasks end once their sessions closed; let them, before the context goes.
    for (int i = 0; i < 50; ++i) {
      io.restart();
      io.poll();
      std::this_thread::sleep_for(10ms);
    }
    rtc::set_ice_local_addresses_for_test(std::nullopt);
  }

  Task<std::string> answer(std::string offer) {
    zqh_common::SocketAddr requester(boost::asio::ip::make_address("127.0.0.1"), 9);
    // No rendezvous server listens there: our candidates are given up, which is logged only.
    return answer_webrtc_offer(std::move(offer), false, requester, "", PeerGrant{}, "127.0.0.1:9", nullptr);
  }
  rtc::RtcChannelStream offer() {
    auto o = testing::run_task(io, []() -> Task<std::optional<rtc::RtcChannelStream>> {
      auto o = co_await rtc::RtcChannelStream::create("", 18'000, false);
      if (!o) throw std::runtime_error(o.error().message);
      co_return *o;
    }());
    return *o;
  }

  testkit::TempConfigHome home;
  zqh_common::ManualClock clock;
  zqh_common::ScopedClock installed{clock};
  boost::asio::io_context io;
};

TEST_F(WebRtcAnswerTest, AnswersAnOfferAndTakesItsCandidates) {
  auto o = offer();
  std::string text = testing::run_task(io, answer(o.local_endpoint()));
  ASSERT_TRUE(rtc::is_webrtc_endpoint(text)) << text;
  EXPECT_TRUE(rtc::endpoint_allows_all_candidates(text));
  // The requester's candidates now have a session under its fingerprint; a newer answer of
  // the same key takes the entry over.
  auto newer = std::make_shared<IceCandidateChannel>(io, 4);
  auto older = replace_ice_session(o.key(), newer);
  ASSERT_TRUE(older);
  EXPECT_TRUE(older->is_open());
  remove_ice_session(o.key());
  testing::run_task(io, o.close_and_wait(5'000));
}

TEST_F(WebRtcAnswerTest, DeclinesTheSeventeenthAnswerAndOffersItCannotRead) {
  testkit::LogCapture log;
  std::vector<rtc::RtcChannelStream> offers;
  for (int i = 0; i < kMaxWebRtcAnswerers + 1; ++i) offers.push_back(offer());
  for (int i = 0; i < kMaxWebRtcAnswerers; ++i)
    EXPECT_FALSE(testing::run_task(io, answer(offers[i].local_endpoint())).empty()) << i;
  EXPECT_EQ(webrtc_answerers_in_flight(), kMaxWebRtcAnswerers);
  EXPECT_TRUE(testing::run_task(io, answer(offers.back().local_endpoint())).empty());
  EXPECT_EQ(log.count("declined a WebRTC offer: 16 answerers already in flight"), 1u);
  for (auto& o : offers) testing::run_task(io, o.close_and_wait(5'000));
}

TEST_F(WebRtcAnswerTest, AnOfferThatDoesNotDecodeGetsNoAnswer) {
  testkit::LogCapture log;
  EXPECT_TRUE(testing::run_task(io, answer("webrtc://not base64!")).empty());
  EXPECT_EQ(log.count("failed to create WebRTC answer: Failed to decode Base64 SDP"), 1u);
  EXPECT_EQ(webrtc_answerers_in_flight(), 0);
}

}  // namespace
}  // namespace vantor::rendezvous_mediator
