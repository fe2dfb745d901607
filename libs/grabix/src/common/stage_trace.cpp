/*
 * Appends a text line per mark to a file whose descriptor is opened on first use and kept from
 * then on. Both mark overloads test that descriptor before doing any work. The one for messages
 * looks up a pts and hands over to the one that formats and writes.
 */
#include "libs/grabix/src/common/stage_trace.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "proto/message.pb.h"

namespace grabix::stage_trace {

namespace {

int trace_fd() {
  // Runs once, even when several threads arrive together; an unset or empty variable or a failed
  // open leaves -1, which keeps tracing off for good.
  static const int fd = [] {
    const char* path = std::getenv("VANTOR_VIDEO_STAGE_TRACE");
    if (!path || !*path) return -1;
    return ::open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  }();
  return fd;
}

const zqh::EncodedVideoFrames* encoded_frames(const zqh::VideoFrame& frame) {
  switch (frame.union_case()) {
    case zqh::VideoFrame::kVp8S: return &frame.vp8s();
    case zqh::VideoFrame::kVp9S: return &frame.vp9s();
    case zqh::VideoFrame::kAv1S: return &frame.av1s();
    default: return nullptr;
  }
}

}  // namespace

std::string_view stage_name(Stage stage) {
  switch (stage) {
    case Stage::DamageSeen: return "damage_seen";
    case Stage::Captured: return "captured";
    case Stage::Converted: return "converted";
    case Stage::Encoded: return "encoded";
    case Stage::Queued: return "queued";
    case Stage::Written: return "written";
    case Stage::Received: return "received";
    case Stage::DecodeStarted: return "decode_started";
    case Stage::Decoded: return "decoded";
  }
  return "unknown";
}

bool enabled() { return trace_fd() >= 0; }

void mark(Stage stage, int64_t pts, std::chrono::steady_clock::time_point at) {
  if (!enabled()) return;
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(at.time_since_epoch()).count();
  const std::string_view name = stage_name(stage);
  char line[96];
  const int n = std::snprintf(line, sizeof line, "%.*s %lld %lld\n", static_cast<int>(name.size()), name.data(),
                              static_cast<long long>(pts), static_cast<long long>(ns));
  // The longest name has 14 characters and a 64-bit number at most 20, so a line takes at most 57
  // bytes and n stays within the buffer.
  if (n > 0) (void)!::write(trace_fd(), line, static_cast<size_t>(n));
}

void mark(Stage stage, const zqh::VideoFrame& frame) {
  if (!enabled()) return;
  const zqh::EncodedVideoFrames* frames = encoded_frames(frame);
  if (!frames || frames->frames_size() == 0) return;
  mark(stage, frames->frames(0).pts());
}

}  // namespace grabix::stage_trace
