#pragma once

// The WebRTC kind of the peer stream: one frame per whole data-channel message, no cipher
// (DTLS protects the channel). Key exchange version 0 only marks it secured; version 1 does
// not apply. Loading this library makes open_stream take "webrtc://" targets.

#include "libs/zqh_common/src/stream.h"
#include "libs/zqh_common/src/webrtc/rtc_channel_stream.h"

namespace zqh_common::webrtc {

// `ex` is the executor the stream's owner drives it from.
StreamPtr make_rtc_stream(RtcChannelStream channel, Executor ex);
// The channel under a stream of this kind; nothing for other kinds.
std::optional<RtcChannelStream> rtc_channel_of(Stream& stream);

}  // namespace zqh_common::webrtc
