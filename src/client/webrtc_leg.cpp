#include "src/client/webrtc_leg.h"

#include "libs/zqh_common/src/webrtc/rtc_stream.h"

namespace vantor::client {

namespace rtc = zqh_common::webrtc;

Leg webrtc_leg(rtc::RtcChannelStream stream, uint64_t wait_ms) {
  return [stream, wait_ms]() mutable -> zqh_common::Task<LegResult> {
    auto open = co_await stream.wait_connected(wait_ms);
    if (!open) co_return open.error();
    LegStream leg;
    leg.stream = rtc::make_rtc_stream(stream, co_await boost::asio::this_coro::executor);
    leg.name = "WebRTC";
    leg.direct = stream.uses_relay_candidate() == 0;
    co_return leg;
  };
}

bool webrtc_direct_after_handshake(zqh_common::Stream& stream) {
  auto channel = rtc::rtc_channel_of(stream);
  return channel && channel->uses_relay_candidate() == 0;
}

std::function<std::optional<WebRtcChannelState>()> webrtc_channel_probe(zqh_common::Stream& stream) {
  auto channel = rtc::rtc_channel_of(stream);
  if (!channel) return {};
  return [channel = *channel]() -> std::optional<WebRtcChannelState> {
    auto state = channel.channel_state();
    if (!state) return std::nullopt;
    return WebRtcChannelState{state->channel, state->silent};
  };
}

}  // namespace vantor::client
