#include "src/client/io_loop/status_tick.h"

#include <fmt/format.h>

#include <algorithm>

namespace vantor::client {

bool WebRtcStallWatch::observe(const std::optional<WebRtcChannelState>& state, zqh_common::Clock::TimePoint now) {
  if (!state) {
    channel_.reset();
    since_.reset();
    return false;
  }
  bool silent = false;
  if (channel_ == state->channel && state->silent) {
    if (!since_) since_ = now;
    silent = more_than_whole(now - *since_, kWebRtcStallLimit);
  } else {
    since_.reset();
  }
  channel_ = state->channel;
  return silent;
}

std::string speed_text(uint64_t bytes, uint64_t elapsed_ms) {
  if (elapsed_ms == 0) elapsed_ms = 1;
  const uint64_t per_second = bytes * 1000 / elapsed_ms;
  return fmt::format("{:.2f}kB/s", static_cast<float>(per_second) / 1024.0f);
}

void count_idle_reports(std::vector<DisplaySample>& displays, const std::map<int32_t, int32_t>& rates) {
  for (auto& d : displays) {
    auto it = rates.find(d.display);
    if (it != rates.end() && it->second != 0) {
      d.state->idle_ticks = 0;
    } else {
      ++d.state->idle_ticks;
    }
  }
}

namespace {

enum class Opinion { TooSlow, RoomToGrow, None };

}  // namespace

FrameRateDecision decide_frame_rate(std::vector<DisplaySample>& displays, const FrameRateInputs& in) {
  FrameRateDecision out;
  const uint32_t max_fps =
      in.custom_fps && *in.custom_fps >= 5 && *in.custom_fps <= 120 ? static_cast<uint32_t>(*in.custom_fps)
                                                                   : kDefaultMaxFps;
  std::optional<size_t> max_queue;
  for (const auto& d : displays) max_queue = std::max(max_queue.value_or(0), d.queue_len);

  // The slowest decoder among the displays that still show something; one that has no rate
  // yet leaves the control without a figure to work from.
  std::optional<uint32_t> slowest;
  bool unknown = false;
  for (const auto& d : displays) {
    if (d.state->idle_ticks >= kIdleDisplayLimit) continue;
    if (!d.decode_fps) {
      unknown = true;
      break;
    }
    slowest = std::min(slowest.value_or(UINT32_MAX), *d.decode_fps);
  }
  if (unknown || !slowest) return out;
  const uint32_t m = *slowest;

  const uint32_t limited = std::min(in.direct ? 9 * m / 10 : 4 * m / 5, max_fps);
  const uint32_t last = in.last_auto_fps.value_or(max_fps);

  bool too_slow = false, room = false;
  for (auto& d : displays) {
    if (!d.decode_fps || d.state->idle_ticks > kIdleDisplayLimit) continue;  // no opinion
    const size_t q = d.queue_len;
    const uint32_t rate = *d.decode_fps;
    Opinion opinion = Opinion::None;
    if (q > 1 && last > limited) {
      d.state->calm_ticks = 0;
      opinion = Opinion::TooSlow;
    } else if (q > std::max<size_t>(rate / 2, 1)) {
      d.state->calm_ticks = 0;
      opinion = Opinion::TooSlow;
    } else if (q > 1) {
      d.state->calm_ticks = 0;
    } else {
      ++d.state->calm_ticks;
      if (d.state->calm_ticks >= kCalmTicksBeforeRaising && last + kRaiseMargin <= limited) opinion = Opinion::RoomToGrow;
    }
    too_slow |= opinion == Opinion::TooSlow;
    room |= opinion == Opinion::RoomToGrow;
  }

  std::optional<uint32_t> next;
  if (too_slow) {
    next = max_queue && *max_queue > limited ? limited / 2 : limited;
  } else if (room || !in.last_auto_fps) {
    next = limited;
  }
  if (next) {
    if (*next == 0) next = 1;
    if (in.last_auto_fps != next) out.request_fps = next;
  }

  for (auto& d : displays) {
    if (d.state->refresh_count >= kRefreshLimit) continue;
    if (d.queue_len <= std::min<size_t>(m, in.queue_capacity / 2)) continue;
    const bool due = d.state->refresh_count == 0 ||
                     (d.state->last_refresh && in.now - *d.state->last_refresh >= kRefreshSpacing);
    if (!due) continue;
    out.refresh.push_back(d.display);
    ++d.state->refresh_count;
    d.state->last_refresh = in.now;
  }
  return out;
}

}  // namespace vantor::client
