#pragma once

// What a peer's option and misc messages ask of the video pipeline: its image quality and frame
// rates go to quality control, the decodings it supports to the codec choice.

#include "proto/message.pb.h"
#include "src/server/video_qos/video_qos.h"

namespace vantor::server {

// The quality-control share of an option message: a named image quality (or, with none, a
// positive custom one) and a custom frame rate (1 … 120, for a connection the controller knows).
void apply_video_quality_options(VideoQoS& qos, ConnId id, const zqh::OptionMessage& options);

// Every video share of an option message: the one above under the controller's lock, then the
// supported decodings, when present, to the codec choice.
void apply_video_options(ConnId id, const zqh::OptionMessage& options);

// The misc messages that feed quality control: the peer's auto-adjusted frame rate and whether
// it records. False for any other misc message.
bool apply_video_misc(VideoQoS& qos, ConnId id, const zqh::Misc& misc);
bool apply_video_misc(ConnId id, const zqh::Misc& misc);

}  // namespace vantor::server
