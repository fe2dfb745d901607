// test-label: client
// The decoder thread's measure of how many frames per second it can finish.
#include "src/client/video_decoder.h"

#include <gtest/gtest.h>

namespace vantor::client {
namespace {

using namespace std::chrono_literals;
using Clock = DecodeRateMeter::Clock;

// Feeds `frames` frames that arrive `gap` apart and keep the decoder busy for `busy` each; the
// last rate a closed window reported.
std::optional<int32_t> feed(int frames, Clock::duration gap, Clock::duration busy) {
  DecodeRateMeter meter;
  Clock::time_point now{};
  std::optional<int32_t> last;
  for (int i = 0; i < frames; ++i) {
    now += gap;
    if (auto rate = meter.add(busy, now)) last = rate;
  }
  return last;
}

TEST(DecodeRateMeter, MeasuresWhatTheDecoderCanDoNotWhatArrives) {
  struct Case {
    const char* name;
    int frames;
    Clock::duration gap, busy;
    std::optional<int32_t> rate;
  };
  const Case cases[] = {
      {"a quiet screen: 5 frames a second, 10 ms each", 12, 200ms, 10ms, 100},
      {"a busy decoder: back to back, 40 ms each", 60, 40ms, 40ms, 25},
      {"under a second of frames reports nothing yet", 20, 40ms, 5ms, std::nullopt},
      {"frames that take no time stay a finite rate", 40, 30ms, 0ms, 35000},
  };
  for (const Case& c : cases) EXPECT_EQ(feed(c.frames, c.gap, c.busy), c.rate) << c.name;
}

TEST(DecodeRateMeter, EachWindowStartsAfresh) {
  DecodeRateMeter meter;
  Clock::time_point now{};
  std::optional<int32_t> rate;
  for (int i = 0; i < 50 && !rate; ++i) rate = meter.add(20ms, now += 25ms);  // 50 a second
  EXPECT_EQ(rate, 50);
  rate.reset();
  for (int i = 0; i < 50 && !rate; ++i) rate = meter.add(100ms, now += 100ms);  // now 10 a second
  EXPECT_EQ(rate, 10);
}

}  // namespace
}  // namespace vantor::client
