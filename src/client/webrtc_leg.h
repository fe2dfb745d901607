#pragma once

// The WebRTC leg of the controlling side's connection race: it waits on a second handle of
// the offered stream for the data channel and reports the leg direct only when the selected
// candidate pair uses no relay. After the handshake the winner's direct flag is checked again
// (the pair may have changed), and the status tick reads the channel's state.

#include "libs/zqh_common/src/webrtc/rtc_channel_stream.h"
#include "src/client/io_loop/status_tick.h"
#include "src/client/leg_race.h"

#include <functional>
#include <optional>

namespace vantor::client {

// Waits up to `wait_ms` for the channel; the stream it yields is the WebRTC kind.
Leg webrtc_leg(zqh_common::webrtc::RtcChannelStream stream, uint64_t wait_ms);

// False unless `stream` is a WebRTC stream whose selected pair is known and uses no relay.
bool webrtc_direct_after_handshake(zqh_common::Stream& stream);

// The status tick's view of the channel under `stream`; empty for other kinds.
std::function<std::optional<WebRtcChannelState>()> webrtc_channel_probe(zqh_common::Stream& stream);

}  // namespace vantor::client
