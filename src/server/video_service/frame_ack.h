#pragma once

// Where the video services and the connections meet without holding each other: per-display
// channels of frame-fetched reports, the connections each display's latest frame went to, and
// the screenshot requests waiting for a display's next frame.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <set>
#include <string>

#include "src/server/connection/conn_handle.h"

namespace vantor::server {

using SteadyTime = std::chrono::steady_clock::time_point;

// A connection took a frame: when it was queued (none when the connection ended).
struct FrameFetched {
  ConnId conn;
  std::optional<SteadyTime> queued_at;
};

// The connections the frame of the current pass went to, and when the pass started.
struct SentRecord {
  size_t display = 0;
  std::set<ConnId> conns;
  SteadyTime sent_at{};
};

// Creates the display's channel when there is none; it lives as long as the process.
void ensure_frame_fetched_channel(size_t display);

// A connection took a frame of `display` from its queue.
void notify_frame_fetched(size_t display, ConnId conn, std::optional<SteadyTime> queued_at);

// A connection acknowledged (or, without a time, ended): reported to every display whose latest
// frame went to it.
void notify_frame_fetched_all(ConnId conn, std::optional<SteadyTime> at);

// After a frame went out: a non-empty set becomes the record's, and is published for the display.
void record_sent_frame(SentRecord& record, SteadyTime sent_at, std::set<ConnId> conns);

// The display no longer waits for its latest frame.
void clear_sent_frame_conns(size_t display);

// One slice of the acknowledgement wait: waits up to `timeout` for a report of the display, then
// takes every report already queued. A report counts (its connection goes into `acked`) only
// when it comes from a connection the frame went to and does not predate the frame; stale
// reports are consumed. Returns at once when the frame went to nobody or the display has no
// channel.
void wait_display_frame_ack(const SentRecord& sent, std::chrono::milliseconds timeout,
                            std::set<ConnId>& acked);

// --- screenshots ---

enum class VideoSourceKind : uint8_t { Display = 0, Camera = 1 };

struct ScreenshotRequest {
  std::string sid;
  OutboundSender reply;
  bool deferred = false;  // put back once because the frame held no pixels
};

// At most this many requests wait at a time.
inline constexpr size_t kMaxScreenshotRequests = 16;

// Files the request. Each requester (told apart by its reply channel) has at most one request
// per source waiting: its newer one replaces its older one, which gets no answer. Requests of
// other requesters for the same source wait beside it and are served by the same frame. A
// source that does not exist (`source_count` sources of the kind), or a full table, gets its
// error answer at once. A table full of requests whose requesters have ended makes room by
// dropping those: their answers have nowhere to go. `index` is the peer's, negative ones
// included, so the error answer names the source the peer asked for.
void register_screenshot_request(VideoSourceKind kind, int64_t index, size_t source_count,
                                 std::string sid, OutboundSender reply);

// Takes the oldest request waiting for the source.
std::optional<ScreenshotRequest> take_screenshot_request(VideoSourceKind kind, size_t index);

// Puts a request back unless its requester has filed a newer one meanwhile.
void put_back_screenshot_request(VideoSourceKind kind, size_t index, ScreenshotRequest request);

}  // namespace vantor::server
