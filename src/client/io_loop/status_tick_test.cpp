// test-label: session
// The status tick's rules without a peer: the frame-rate decision over the displays' decode
// rates and queues, the key-frame requests for long queues, the WebRTC stall watch and the
// speed text of the quality report.
#include <gtest/gtest.h>

#include "src/client/io_loop/status_tick.h"

namespace vantor::client {
namespace {

using namespace std::chrono_literals;
using TimePoint = zqh_common::Clock::TimePoint;

struct Display {
  std::optional<uint32_t> fps;
  size_t queue = 0;
};

// Runs one decision over `displays`, keeping their counters in `states` across calls.
FrameRateDecision decide(const std::vector<Display>& displays, std::vector<DisplayRateState>& states,
                         bool direct, std::optional<int32_t> custom, std::optional<uint32_t> last,
                         TimePoint now = TimePoint{}) {
  states.resize(displays.size());
  std::vector<DisplaySample> samples;
  for (size_t i = 0; i < displays.size(); ++i) {
    samples.push_back({static_cast<int32_t>(i), displays[i].fps, displays[i].queue, &states[i]});
  }
  FrameRateInputs in;
  in.custom_fps = custom;
  in.direct = direct;
  in.last_auto_fps = last;
  in.queue_capacity = 120;
  in.now = now;
  return decide_frame_rate(samples, in);
}

TEST(FrameRateControl, FirstDecisionFollowsTheSlowestDecoderAndTheMaximumRate) {
  struct Case {
    const char* name;
    std::vector<Display> displays;
    bool direct;
    std::optional<int32_t> custom;
    std::optional<uint32_t> want;
  };
  const Case cases[] = {
      {"no decode rate yet", {{std::nullopt, 0}}, true, std::nullopt, std::nullopt},
      {"one display without a rate hides the others", {{60, 0}, {std::nullopt, 0}}, true, std::nullopt, std::nullopt},
      {"no displays", {}, true, std::nullopt, std::nullopt},
      {"direct 50 fps capped by 30", {{50, 0}}, true, std::nullopt, 30},
      {"relayed 50 fps capped by 30", {{50, 0}}, false, std::nullopt, 30},
      {"direct share of a slow decoder", {{20, 0}, {40, 0}}, true, std::nullopt, 18},
      {"relayed share of a slow decoder", {{20, 0}}, false, std::nullopt, 16},
      {"custom 4 is no custom rate", {{200, 0}}, true, 4, 30},
      {"custom 121 is no custom rate", {{200, 0}}, true, 121, 30},
      {"custom 5 is taken", {{200, 0}}, true, 5, 5},
      {"custom 120 is taken", {{200, 0}}, true, 120, 120},
      {"a rate of 0 is sent as 1", {{1, 0}}, true, std::nullopt, 1},
  };
  for (const auto& c : cases) {
    std::vector<DisplayRateState> states;
    EXPECT_EQ(decide(c.displays, states, c.direct, c.custom, std::nullopt).request_fps, c.want) << c.name;
  }
}

TEST(FrameRateControl, LongQueuesLowerTheRateAndHalveItBehindAVeryLongOne) {
  std::vector<DisplayRateState> states;
  // Relayed, slowest decoder 12: limited 9. Ten frames waiting with a decode rate of 12 is too
  // slow; the longest queue (40) exceeds 9, so the request is 9 halved.
  EXPECT_EQ(decide({{12, 10}, {12, 40}}, states, false, std::nullopt, 20).request_fps, 4u);
  // Queues beyond one frame while the last rate is above the limit: lowered to the limit
  // (custom 60, relayed decode 40: limited 32).
  states.clear();
  EXPECT_EQ(decide({{40, 3}}, states, false, 60, 40).request_fps, 32u);
  EXPECT_EQ(states[0].calm_ticks, 0u);
  // The same decision twice sends nothing the second time.
  states.clear();
  EXPECT_FALSE(decide({{12, 10}, {12, 40}}, states, false, std::nullopt, 4).request_fps);
}

TEST(FrameRateControl, ShortQueuesRaiseTheRateAfterFourCalmDecisionsWithMargin) {
  // Relayed, decode 30: limited 24. The last rate 20 leaves room (20 + 3 <= 24).
  std::vector<DisplayRateState> states;
  for (int i = 0; i < 3; ++i) {
    EXPECT_FALSE(decide({{30, static_cast<size_t>(i % 2)}}, states, false, std::nullopt, 20).request_fps) << i;
  }
  EXPECT_EQ(decide({{30, 1}}, states, false, std::nullopt, 20).request_fps, 24u);
  // Decode 28: limited 22, and 20 + 3 > 22: nothing is asked however long it stays calm.
  states.clear();
  for (int i = 0; i < 6; ++i) EXPECT_FALSE(decide({{28, 0}}, states, false, std::nullopt, 20).request_fps) << i;
  // A queue of two frames interrupts the calm count.
  states.clear();
  for (int i = 0; i < 3; ++i) decide({{30, 0}}, states, false, std::nullopt, 20);
  decide({{30, 2}}, states, false, std::nullopt, 20);
  EXPECT_EQ(states[0].calm_ticks, 0u);
}

TEST(FrameRateControl, IdleDisplaysTakeNoPartInTheDecision) {
  std::vector<DisplayRateState> states(2);
  states[1].idle_ticks = 15;  // idle long enough: its slow decoder no longer counts
  EXPECT_EQ(decide({{50, 0}, {5, 0}}, states, true, std::nullopt, std::nullopt).request_fps, 30u);
  states = std::vector<DisplayRateState>(2);
  states[1].idle_ticks = 14;
  EXPECT_EQ(decide({{50, 0}, {5, 0}}, states, true, std::nullopt, std::nullopt).request_fps, 4u);

  std::vector<DisplaySample> samples;
  std::vector<DisplayRateState> idle(3);
  idle[2].idle_ticks = 7;
  for (int32_t i = 0; i < 3; ++i) samples.push_back({i, 30, 0, &idle[i]});
  count_idle_reports(samples, {{0, 25}, {1, 0}});
  EXPECT_EQ(idle[0].idle_ticks, 0u);
  EXPECT_EQ(idle[1].idle_ticks, 1u);
  EXPECT_EQ(idle[2].idle_ticks, 8u);
}

TEST(FrameRateControl, ALongQueueAsksForKeyFramesAtOnceThenEveryElevenSecondsTwentyTimesAtMost) {
  std::vector<DisplayRateState> states;
  TimePoint now{};
  std::vector<TimePoint> refreshed;
  for (int tick = 0; tick < 400; ++tick, now += 1s) {
    // Queue 70 > min(decode 100, capacity 120 / 2).
    if (!decide({{100, 70}}, states, true, std::nullopt, 30, now).refresh.empty()) refreshed.push_back(now);
  }
  ASSERT_EQ(refreshed.size(), 20u);
  EXPECT_EQ(refreshed[0], TimePoint{});
  for (size_t i = 1; i < refreshed.size(); ++i) EXPECT_EQ(refreshed[i] - refreshed[i - 1], 11s);
  // A queue within the bound asks for nothing; nor does a display without a decode rate.
  states.clear();
  EXPECT_TRUE(decide({{100, 60}}, states, true, std::nullopt, 30).refresh.empty());
  EXPECT_TRUE(decide({{std::nullopt, 119}}, states, true, std::nullopt, 30).refresh.empty());
}

TEST(WebRtcStallWatch, TheSameChannelFlaggedSilentForMoreThanTwoWholeSeconds) {
  WebRtcStallWatch watch;
  TimePoint t{};
  EXPECT_FALSE(watch.observe(WebRtcChannelState{1, true}, t));  // first tick: no earlier channel
  EXPECT_FALSE(watch.observe(WebRtcChannelState{1, true}, t += 1s));  // the silence starts here
  EXPECT_FALSE(watch.observe(WebRtcChannelState{1, true}, t += 2s));
  EXPECT_FALSE(watch.observe(WebRtcChannelState{1, true}, t += 999ms));
  EXPECT_TRUE(watch.observe(WebRtcChannelState{1, true}, t += 1ms));

  WebRtcStallWatch moved;
  moved.observe(WebRtcChannelState{1, true}, t = TimePoint{});
  moved.observe(WebRtcChannelState{1, true}, t += 1s);
  EXPECT_FALSE(moved.observe(WebRtcChannelState{2, true}, t += 3s));  // another channel starts over
  EXPECT_FALSE(moved.observe(WebRtcChannelState{2, false}, t += 3s));  // the flag cleared
  EXPECT_FALSE(moved.observe(WebRtcChannelState{2, true}, t += 3s));
  EXPECT_FALSE(moved.observe(std::nullopt, t += 3s));  // not a WebRTC stream
}

TEST(QualityReport, SpeedTextIsKilobytesPerSecondWithTwoDecimals) {
  EXPECT_EQ(speed_text(2048, 1000), "2.00kB/s");
  EXPECT_EQ(speed_text(0, 1000), "0.00kB/s");
  EXPECT_EQ(speed_text(3000, 1500), "1.95kB/s");
  EXPECT_TRUE(more_than_whole(5s, 4s));
  EXPECT_FALSE(more_than_whole(4999ms, 4s));
}

}  // namespace
}  // namespace vantor::client
