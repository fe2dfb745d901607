// test-label: transport
// The WebRTC kind behind the Stream interface, over loopback.
#include "libs/zqh_common/src/webrtc/rtc_stream.h"

#include "libs/zqh_common/src/socket_client.h"
#include "libs/zqh_common/src/webrtc/session.h"
#include "tests/fixtures/run_task.h"

#include <gtest/gtest.h>

namespace zqh_common::webrtc {
namespace {

Task<void> pump(std::unique_ptr<CandidateReceiver> from, RtcChannelStream to) {
  while (auto candidate = co_await from->next()) co_await to.add_ice_candidate(*candidate);
}

KeyExchangeTranscript version(uint32_t v) {
  KeyExchangeTranscript t;
  t.chosen_version = v;
  return t;
}

TEST(WebRtcStreamKind, OpensFromAnEndpointAndCarriesFramesUnsealed) {
  set_ice_local_addresses_for_test(std::vector<std::string>{"127.0.0.1"});
  vantor::testing::run_task_to_end([]() -> Task<void> {
    auto offer = co_await RtcChannelStream::create("", 18'000, false);
    CO_ASSERT_TRUE(offer);
    auto opened = co_await open_stream(offer->local_endpoint(), 18'000);
    CO_ASSERT_TRUE(opened);
    StreamPtr answer = std::move(*opened);
    auto channel = rtc_channel_of(*answer);
    CO_ASSERT_TRUE(channel);
    CO_ASSERT_TRUE(co_await offer->set_remote_sdp(channel->local_endpoint()));
    auto ex = co_await asio::this_coro::executor;
    asio::co_spawn(ex, pump(offer->take_local_candidates(), *channel), asio::detached);
    asio::co_spawn(ex, pump(channel->take_local_candidates(), *offer), asio::detached);
    StreamPtr ours = make_rtc_stream(*offer, ex);

    // The handshake binds these: each side's local fingerprint is the other's remote one.
    CO_ASSERT_TRUE(co_await offer->wait_connected(15'000));
    auto local = co_await ours->webrtc_fingerprint(false);
    auto seen = co_await answer->webrtc_fingerprint(true);
    CO_ASSERT_TRUE(local && seen);
    EXPECT_EQ(*local, *seen);

    // Version 1 is refused and leaves the stream unsecured; version 0 marks it.
    auto v1 = answer->set_key(SecretKey{}, false, version(1));
    EXPECT_EQ(v1.error().message, "key exchange version 1 does not apply to WebRTC");
    EXPECT_FALSE(answer->is_secured());
    EXPECT_EQ(answer->set_key(SecretKey{}, false, version(7)).error().message, "unsupported key exchange version 7");
    EXPECT_TRUE(answer->set_key(SecretKey{}, false, version(0)));
    EXPECT_TRUE(answer->is_secured());
    CO_ASSERT_TRUE(ours->set_key(SecretKey{}, true, version(0)));

    // Sent as they are; a secured stream skips empty frames unless asked to keep them.
    Bytes hello{'h', 'i'};
    Bytes empty;
    CO_ASSERT_TRUE(co_await ours->send_bytes(hello));
    CO_ASSERT_TRUE(co_await ours->send_raw(empty));
    CO_ASSERT_TRUE(co_await ours->send_bytes(hello));
    auto first = co_await answer->next();
    CO_ASSERT_TRUE(first && *first);
    EXPECT_EQ(**first, hello);
    auto second = co_await answer->next();
    CO_ASSERT_TRUE(second && *second);
    EXPECT_EQ(**second, hello);

    // The frame limit holds for the peer's messages.
    answer->set_max_frame_size(1000);
    Bytes big(1001, 1);
    CO_ASSERT_TRUE(co_await ours->send_bytes(big));
    auto refused = co_await answer->next();
    CO_ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message, "WebRTC reassembled message exceeded maximum frame size");
    auto after = co_await answer->next();
    EXPECT_TRUE(after && !*after);  // the stream reports its end after an error
    co_await offer->close_and_wait(5'000);
    co_await channel->close_and_wait(5'000);
  }());
  set_ice_local_addresses_for_test(std::nullopt);
}

}  // namespace
}  // namespace zqh_common::webrtc
