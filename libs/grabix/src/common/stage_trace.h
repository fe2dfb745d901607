// Timestamps of one video frame along the way from the screen to the decoded picture, for
// measuring where a session's latency goes. Off unless the environment variable
// VANTOR_VIDEO_STAGE_TRACE names a file when first asked; then every mark appends one line
// "<stage> <pts> <steady clock ns>" to it. Both sides of a session on one machine may share the
// file: the steady clock is the system's monotonic clock and each line is a single append.
#pragma once

#include <chrono>
#include <cstdint>
#include <string_view>

namespace zqh {
class VideoFrame;
}

namespace grabix::stage_trace {

enum class Stage { DamageSeen, Captured, Converted, Encoded, Queued, Written, Received, DecodeStarted, Decoded };
std::string_view stage_name(Stage stage);

bool enabled();
void mark(Stage stage, int64_t pts, std::chrono::steady_clock::time_point at = std::chrono::steady_clock::now());
// Marks a video message by the pts of its first encoded frame.
void mark(Stage stage, const zqh::VideoFrame& frame);

}  // namespace grabix::stage_trace
