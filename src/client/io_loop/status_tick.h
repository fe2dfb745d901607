#pragma once

// The pieces of the session loop's one-second status tick that do not need the loop itself:
// the liveness watches (a pending restart, a WebRTC channel gone silent, an idle reliable-UDP
// connection), the quality report's figures and the frame-rate control that asks the peer for
// as many frames as the local decoders manage to show.

#include "libs/zqh_common/src/async/clock.h"

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace vantor::client {

inline constexpr auto kRestartGrace = std::chrono::seconds(4);        // more than 4 whole seconds
inline constexpr auto kWebRtcStallLimit = std::chrono::seconds(2);    // more than 2 whole seconds
inline constexpr auto kReliableUdpIdleLimit = std::chrono::seconds(7);  // more than 7 whole seconds
inline constexpr uint64_t kReportPeriodMs = 1000;
inline constexpr uint32_t kDefaultMaxFps = 30;
inline constexpr uint32_t kIdleDisplayLimit = 15;
inline constexpr uint32_t kCalmTicksBeforeRaising = 4;
inline constexpr uint32_t kRaiseMargin = 3;
inline constexpr uint32_t kRefreshLimit = 20;
inline constexpr auto kRefreshSpacing = std::chrono::seconds(11);

// Whole seconds in `d` are more than `limit`.
inline bool more_than_whole(zqh_common::Clock::Duration d, std::chrono::seconds limit) {
  return std::chrono::duration_cast<std::chrono::seconds>(d) > limit;
}

// A WebRTC data channel as the tick sees it: which channel carries the session now and
// whether it has flagged itself silent.
struct WebRtcChannelState {
  uint64_t channel = 0;
  bool silent = false;
};

// The WebRTC stall watch: the same channel flagged silent for more than 2 whole seconds.
class WebRtcStallWatch {
 public:
  // One tick's observation; true when the peer counts as silent.
  bool observe(const std::optional<WebRtcChannelState>& state, zqh_common::Clock::TimePoint now);

 private:
  std::optional<uint64_t> channel_;
  std::optional<zqh_common::Clock::TimePoint> since_;
};

// "<bytes per second / 1024 with two decimals>kB/s" for `bytes` received in `elapsed_ms`.
std::string speed_text(uint64_t bytes, uint64_t elapsed_ms);

// What the frame-rate control keeps per display between ticks.
struct DisplayRateState {
  uint32_t idle_ticks = 0;
  uint32_t calm_ticks = 0;
  uint32_t refresh_count = 0;
  std::optional<zqh_common::Clock::TimePoint> last_refresh;
};

// One display at this tick.
struct DisplaySample {
  int32_t display = 0;
  std::optional<uint32_t> decode_fps;
  size_t queue_len = 0;
  DisplayRateState* state = nullptr;
};

struct FrameRateDecision {
  std::optional<uint32_t> request_fps;  // a rate to ask the peer for
  std::vector<int32_t> refresh;         // displays that need a key frame
};

struct FrameRateInputs {
  std::optional<int32_t> custom_fps;  // the user's choice for this session
  bool direct = false;
  std::optional<uint32_t> last_auto_fps;
  size_t queue_capacity = 0;
  zqh_common::Clock::TimePoint now;
};

// The frame-rate decision of one tick over every display (after the idle bookkeeping). It
// updates the displays' calm and refresh counters.
FrameRateDecision decide_frame_rate(std::vector<DisplaySample>& displays, const FrameRateInputs& in);

// Idle bookkeeping: a display that showed no frame since the last report counts one more idle
// report, one that did starts over.
void count_idle_reports(std::vector<DisplaySample>& displays, const std::map<int32_t, int32_t>& rates);

}  // namespace vantor::client
