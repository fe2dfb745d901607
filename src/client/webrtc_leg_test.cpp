// test-label: client
// The WebRTC leg over loopback: it yields the WebRTC kind, direct on host candidates.
#include "src/client/webrtc_leg.h"

#include "libs/zqh_common/src/config/config.h"
#include "libs/zqh_common/src/webrtc/rtc_stream.h"
#include "libs/zqh_common/src/webrtc/session.h"
#include "src/client/connect.h"
#include "src/server/accept.h"
#include "tests/fixtures/config_home.h"
#include "tests/fixtures/run_task.h"

#include <gtest/gtest.h>

namespace vantor::client {
namespace {

using zqh_common::Bytes;
using zqh_common::Task;
namespace rtc = zqh_common::webrtc;

Task<void> pump(std::unique_ptr<rtc::CandidateReceiver> from, rtc::RtcChannelStream to) {
  while (auto c = co_await from->next()) co_await to.add_ice_candidate(*c);
}

class WebRtcLegTest : public ::testing::Test {
 protected:
  WebRtcLegTest() { rtc::set_ice_local_addresses_for_test(std::vector<std::string>{"127.0.0.1"}); }
  ~WebRtcLegTest() override { rtc::set_ice_local_addresses_for_test(std::nullopt); }
  testkit::TempConfigHome home;
};

TEST_F(WebRtcLegTest, WinsAsADirectWebRtcStreamOnHostCandidates) {
  testing::run_task_to_end([]() -> Task<void> {
    auto offer = co_await rtc::RtcChannelStream::create("", 18'000, false);
    CO_ASSERT_TRUE(offer);
    EXPECT_EQ(offer->uses_relay_candidate(), 2);  // nothing selected yet
    EXPECT_FALSE(offer->channel_state());
    auto answer = co_await rtc::RtcChannelStream::create(offer->local_endpoint(), 18'000, false);
    CO_ASSERT_TRUE(answer);
    CO_ASSERT_TRUE(co_await offer->set_remote_sdp(answer->local_endpoint()));
    auto ex = co_await boost::asio::this_coro::executor;
    boost::asio::co_spawn(ex, pump(offer->take_local_candidates(), *answer), boost::asio::detached);
    boost::asio::co_spawn(ex, pump(answer->take_local_candidates(), *offer), boost::asio::detached);

    std::vector<Leg> legs;
    legs.push_back(webrtc_leg(*offer, 18'000));
    auto won = co_await first_success(std::move(legs));
    CO_ASSERT_TRUE(won);
    EXPECT_EQ(won->name, "WebRTC");
    EXPECT_TRUE(won->direct);
    EXPECT_TRUE(webrtc_direct_after_handshake(*won->stream));
    auto probe = webrtc_channel_probe(*won->stream);
    CO_ASSERT_TRUE(probe);
    auto state = probe();
    CO_ASSERT_TRUE(state);
    EXPECT_FALSE(state->silent);
    EXPECT_EQ(probe()->channel, state->channel);
    co_await offer->close_and_wait(5'000);
    co_await answer->close_and_wait(5'000);
  }());
}

TEST_F(WebRtcLegTest, TheHandshakeBindsTheChannelsFingerprintAndUsesNoCipher) {
  testing::run_task_to_end([]() -> Task<void> {
    auto offer = co_await rtc::RtcChannelStream::create("", 18'000, false);
    CO_ASSERT_TRUE(offer);
    auto answer = co_await rtc::RtcChannelStream::create(offer->local_endpoint(), 18'000, false);
    CO_ASSERT_TRUE(answer);
    CO_ASSERT_TRUE(co_await offer->set_remote_sdp(answer->local_endpoint()));
    auto ex = co_await boost::asio::this_coro::executor;
    boost::asio::co_spawn(ex, pump(offer->take_local_candidates(), *answer), boost::asio::detached);
    boost::asio::co_spawn(ex, pump(answer->take_local_candidates(), *offer), boost::asio::detached);
    CO_ASSERT_TRUE(co_await offer->wait_connected(15'000));
    CO_ASSERT_TRUE(co_await answer->wait_connected(15'000));
    auto controlled = rtc::make_rtc_stream(*answer, ex);
    auto controlling = rtc::make_rtc_stream(*offer, ex);
    using namespace boost::asio::experimental::awaitable_operators;
    auto both = co_await (server::secure_accepted_stream(*controlled) &&
                          secure_connection(*controlling, zqh_common::config::Config::get_id(), std::nullopt));
    auto& [accepted, secured] = both;
    EXPECT_TRUE(accepted) << accepted.error().message;
    CO_ASSERT_TRUE(secured);
    EXPECT_EQ(secured->device_id, zqh_common::config::Config::get_id());
    // DTLS protects the channel: version 0 only marks both ends secured.
    EXPECT_TRUE(controlled->is_secured());
    EXPECT_TRUE(controlling->is_secured());
    Bytes hello{'o', 'k'};
    CO_ASSERT_TRUE(co_await controlling->send_bytes(hello));
    auto got = co_await controlled->next();
    CO_ASSERT_TRUE(got && *got);
    EXPECT_EQ(**got, hello);
    co_await offer->close_and_wait(5'000);
    co_await answer->close_and_wait(5'000);
  }());
}

TEST_F(WebRtcLegTest, ALegWhosePeerNeverAnswersFailsAndIsNeverDirect) {
  testing::run_task_to_end([]() -> Task<void> {
    auto offer = co_await rtc::RtcChannelStream::create("", 18'000, false);
    CO_ASSERT_TRUE(offer);
    auto lost = co_await webrtc_leg(*offer, 50)();
    CO_ASSERT_FALSE(lost);
    EXPECT_EQ(lost.error().message, "WebRTC wait_connected timeout");
    auto relay_only = co_await rtc::RtcChannelStream::create("", 18'000, true);
    CO_ASSERT_TRUE(relay_only);
    EXPECT_EQ(relay_only->uses_relay_candidate(), 1);
    co_await offer->close_and_wait(5'000);
    co_await relay_only->close_and_wait(5'000);
  }());
}

}  // namespace
}  // namespace vantor::client
