// test-label: client
// The linear-interpolation resampler: exact outputs at whole and fractional positions, what it
// holds back between blocks, its refusals, and tones that keep their pitch and length.
#include "src/audio_resampler/audio_resampler.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

namespace vantor {
namespace {

AudioResampler make(uint32_t from, uint32_t to, uint16_t channels) {
  auto created = AudioResampler::create({from, to, channels});
  return std::move(std::get<AudioResampler>(created));
}

TEST(AudioResampler, OutputAndHeldBackInputBetweenBlocks) {
  struct Case {
    const char* name;
    uint32_t from, to;
    uint16_t channels;
    std::vector<std::vector<float>> blocks;
    std::vector<float> output;
    size_t pending_frames;
    uint64_t position;
  };
  const Case cases[] = {
      {"equal rates pass every frame", 48000, 48000, 2, {{1, -1, 2, -2}, {3, -3}}, {1, -1, 2, -2, 3, -3}, 0, 0},
      {"halving keeps every other frame", 48000, 24000, 1, {{0, 1, 2, 3, 4, 5}}, {0, 2, 4}, 0, 0},
      // The output after 6 needs the frame after it: 6 stays, one sixth of a frame ahead.
      {"sixfold interpolates and holds the last frame", 8000, 48000, 1, {{0, 6}}, {0, 1, 2, 3, 4, 5, 6}, 1, 8000},
      {"a sixth takes the first frame and skips two", 48000, 8000, 1, {{0}, {1}, {2}}, {0}, 0, 24000},
      {"an empty block changes nothing", 44100, 48000, 2, {{}}, {}, 0, 0},
      {"stereo channels interpolate apart", 24000, 48000, 2, {{0, 10, 2, 20, 4, 40}}, {0, 10, 1, 15, 2, 20, 3, 30, 4, 40}, 1, 24000},
  };
  for (const Case& c : cases) {
    AudioResampler resampler = make(c.from, c.to, c.channels);
    std::vector<float> out;
    for (const auto& block : c.blocks) ASSERT_FALSE(resampler.process(block, out)) << c.name;
    ASSERT_EQ(out.size(), c.output.size()) << c.name;
    for (size_t i = 0; i < out.size(); ++i) EXPECT_NEAR(out[i], c.output[i], 1e-5) << c.name << " sample " << i;
    EXPECT_EQ(resampler.pending_frames(), c.pending_frames) << c.name;
    EXPECT_EQ(resampler.position(), c.position) << c.name;
  }
}

TEST(AudioResampler, BlocksGiveTheSameOutputAsTheWholeStream) {
  std::vector<float> input(44100);
  for (size_t i = 0; i < input.size(); ++i) input[i] = std::sin(float(i) * 0.01f);
  AudioResampler whole = make(44100, 24000, 1);
  AudioResampler blocks = make(44100, 24000, 1);
  std::vector<float> at_once, in_blocks;
  ASSERT_FALSE(whole.process(input, at_once));
  for (size_t start = 0; start < input.size(); start += 441) {
    ASSERT_FALSE(blocks.process(std::span<const float>(input).subspan(start, 441), in_blocks));
  }
  EXPECT_EQ(at_once.size(), 24000u);
  EXPECT_EQ(in_blocks, at_once);
  EXPECT_EQ(blocks.pending_frames(), 0u);
  EXPECT_EQ(blocks.position(), 0u);
}

TEST(AudioResampler, RefusalsNameTheirCauseAndChangeNothing) {
  using namespace audio_resampler_error;
  struct Case {
    const char* name;
    std::variant<AudioResampler, AudioResamplerError> result;
    std::string text;
  };
  Case cases[] = {
      {"zero input rate", AudioResampler::create({0, 48000, 2}),
       "invalid audio resampler configuration: input_rate=0, output_rate=48000, channels=2"},
      {"zero channels", AudioResampler::create({48000, 24000, 0}),
       "invalid audio resampler configuration: input_rate=48000, output_rate=24000, channels=0"},
      {"a 10 ms step of a 50 Hz output is no frame", AudioResampler::for_frame_size({48000, 50, 1}, 50 / 100),
       "invalid resampler output frame size: 0"},
      {"the step is checked before the rates", AudioResampler::for_frame_size({0, 48000, 1}, 0),
       "invalid resampler output frame size: 0"},
      {"zero input rate with a valid step", AudioResampler::for_frame_size({0, 48000, 1}, 480),
       "invalid audio resampler configuration: input_rate=0, output_rate=48000, channels=1"},
      {"a step no buffer holds", AudioResampler::for_frame_size({4'000'000'000u, 1, 8}, SIZE_MAX / 4),
       "audio resampler output capacity overflow"},
  };
  for (auto& c : cases) {
    auto* error = std::get_if<AudioResamplerError>(&c.result);
    ASSERT_TRUE(error) << c.name;
    EXPECT_EQ(to_string(*error), c.text) << c.name;
  }
  EXPECT_TRUE(std::holds_alternative<AudioResampler>(AudioResampler::for_frame_size({44100, 48000, 2}, 480)));

  // Errors of a running converter leave its pending input and position as they were.
  AudioResampler resampler = make(8000, 48000, 2);
  std::vector<float> out;
  ASSERT_FALSE(resampler.process(std::vector<float>{0, 0, 6, 6}, out));
  const size_t produced = out.size();
  const float five[] = {1, 2, 3, 4, 5};
  auto incomplete = resampler.process(five, out);
  ASSERT_TRUE(incomplete);
  auto* fields = std::get_if<IncompleteFrame>(&*incomplete);
  ASSERT_TRUE(fields);
  EXPECT_EQ(fields->samples, 5u);
  EXPECT_EQ(fields->channels, 2u);
  EXPECT_EQ(to_string(*incomplete), "audio resampler input length 5 is not divisible by channel count 2");
  // A run so long that its output length overflows (never read: the check comes first).
  auto overflow = resampler.process(std::span<const float>(five, size_t{1} << 61), out);
  ASSERT_TRUE(overflow);
  EXPECT_EQ(to_string(*overflow), "audio resampler output capacity overflow");
  EXPECT_EQ(out.size(), produced);
  EXPECT_EQ(resampler.pending_frames(), 1u);
  EXPECT_EQ(resampler.position(), 8000u);
}

// A tone through the converter in 10 ms blocks: the output's length, pitch and level against
// what the rates promise.
TEST(AudioResampler, TonesKeepTheirFrequencyAndLength) {
  struct Case {
    uint32_t from, to;
    uint16_t channels;
    double frequency;  // channel c plays (c + 1) × frequency
  };
  const Case cases[] = {
      {24000, 48000, 1, 440}, {44100, 48000, 2, 1000}, {48000, 44100, 2, 1000}, {48000, 16000, 1, 3000}, {16000, 48000, 2, 500},
  };
  for (const Case& c : cases) {
    const std::string name = std::to_string(c.from) + " -> " + std::to_string(c.to);
    AudioResampler resampler = make(c.from, c.to, c.channels);
    std::vector<float> out;
    const uint32_t block = c.from / 100;
    std::vector<float> in(size_t{block} * c.channels);
    uint64_t frame = 0;
    for (int b = 0; b < 100; ++b) {  // one second
      for (uint32_t i = 0; i < block; ++i, ++frame) {
        for (uint16_t ch = 0; ch < c.channels; ++ch) {
          in[i * c.channels + ch] = 0.5f * float(std::sin(2 * std::numbers::pi * c.frequency * (ch + 1) * double(frame) / c.from));
        }
      }
      ASSERT_FALSE(resampler.process(in, out)) << name;
    }
    // One second in, one second out, less the outputs that fall after the last input frame
    // (they wait for its successor, which stays pending).
    // Linear interpolation dulls high tones a little: these stay within 2 % of their level.
    const size_t frames = out.size() / c.channels;
    const size_t waiting = (c.to + c.from - 1) / c.from - 1;
    EXPECT_LE(frames, c.to) << name;
    EXPECT_GE(frames + waiting, c.to) << name;
    EXPECT_LE(resampler.pending_frames(), 1u) << name;
    for (uint16_t ch = 0; ch < c.channels; ++ch) {
      // Pitch from the rising zero crossings, interpolated between samples.
      std::vector<double> crossings;
      double re = 0, im = 0;
      const double f = c.frequency * (ch + 1);
      for (size_t i = 0; i + 1 < frames; ++i) {
        const double a = out[i * c.channels + ch], b = out[(i + 1) * c.channels + ch];
        if (a < 0 && b >= 0) crossings.push_back(double(i) + a / (a - b));
        const double phase = 2 * std::numbers::pi * f * double(i) / c.to;
        re += a * std::cos(phase);
        im += a * std::sin(phase);
      }
      ASSERT_GE(crossings.size(), 10u) << name;
      const double measured = double(crossings.size() - 1) * c.to / (crossings.back() - crossings.front());
      EXPECT_NEAR(measured, f, f * 1e-4) << name << " channel " << ch;
      const double level = 2 * std::hypot(re, im) / double(frames - 1);
      EXPECT_NEAR(level, 0.5, 0.02) << name << " channel " << ch;
    }
  }
}

}  // namespace
}  // namespace vantor
