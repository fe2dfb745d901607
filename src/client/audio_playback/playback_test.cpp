// test-label: client
// Playback of the peer's audio: the fades over gaps, the ring when it overflows, the error
// texts, and a whole Opus stream through the decoder thread into PulseAudio's null sink.
#include <gtest/gtest.h>

#include <opus/opus.h>
#include <pulse/simple.h>

#include <cmath>
#include <thread>

#include "src/client/audio_playback/audio_thread.h"
#include "src/client/audio_playback/playback.h"
#include "tests/fixtures/config_home.h"

namespace vantor::client {
namespace {

using namespace std::chrono_literals;

PlaybackReader make_reader(std::shared_ptr<PlaybackBuffer> buffer, uint16_t channels = 1) {
  auto r = PlaybackReader::create(channels, 2000, std::move(buffer), std::make_shared<PlaybackStats>());
  return std::move(std::get<PlaybackReader>(r));
}

TEST(PlaybackReader, FadesInOnDataAndOutOverAGap) {
  auto buffer = std::make_shared<PlaybackBuffer>();
  auto reader = make_reader(buffer);  // 2000 Hz: a 5 ms ramp is 10 frames
  const float one[] = {1.0f};
  std::vector<float> out;
  for (int i = 0; i < 12; ++i) out.push_back(std::get<std::span<const float>>(reader.next_frame(std::span(one)))[0]);
  EXPECT_FLOAT_EQ(out[0], 0.1f);
  EXPECT_FLOAT_EQ(out[4], 0.5f);
  EXPECT_FLOAT_EQ(out[9], 1.0f);
  EXPECT_FLOAT_EQ(out[11], 1.0f);
  // Underflow: the last output fades to silence, never a step.
  std::vector<float> gap;
  for (int i = 0; i < 12; ++i) gap.push_back(std::get<std::span<const float>>(reader.next_frame(std::nullopt))[0]);
  EXPECT_FLOAT_EQ(gap[0], 0.9f);
  EXPECT_FLOAT_EQ(gap[9], 0.0f);
  EXPECT_FLOAT_EQ(gap[11], 0.0f);
}

TEST(PlaybackReader, RefusesBadConfigurationAndIncompleteFrames) {
  auto buffer = std::make_shared<PlaybackBuffer>();
  auto bad = PlaybackReader::create(0, 48000, buffer, std::make_shared<PlaybackStats>());
  ASSERT_TRUE(std::holds_alternative<AudioPlaybackError>(bad));
  EXPECT_EQ(to_string(std::get<AudioPlaybackError>(bad)),
            "invalid audio playback configuration: sample_rate=48000, channels=0");
  EXPECT_TRUE(std::holds_alternative<AudioPlaybackError>(PlaybackReader::create(2, 199, buffer, {})));
  auto reader = make_reader(buffer, 2);
  const float mono[] = {0.5f};
  auto result = reader.next_frame(std::span(mono));
  ASSERT_TRUE(std::holds_alternative<AudioPlaybackError>(result));
  EXPECT_EQ(to_string(std::get<AudioPlaybackError>(result)), "audio playback frame has 1 samples for 2 channels");
}

TEST(PlaybackBuffer, OverflowDropsTheOldestAndMovesTheGeneration) {
  PlaybackBuffer buffer;
  buffer.resize(200, 1);  // 600 samples
  std::vector<float> samples(500);
  for (size_t i = 0; i < samples.size(); ++i) samples[i] = float(i);
  buffer.push(samples);
  EXPECT_EQ(buffer.generation.load(), 0u);
  buffer.push(samples);
  EXPECT_EQ(buffer.queued(), 600u);
  EXPECT_EQ(buffer.generation.load(), 1u);
  std::lock_guard lock(buffer.mutex);
  EXPECT_FLOAT_EQ(buffer.ring.data[buffer.ring.read % 600], 400.0f);  // the 400 oldest are gone
}

bool pulse_available() {
  pa_sample_spec sample_format{PA_SAMPLE_FLOAT32LE, 48000, 2};
  int error = 0;
  pa_simple* s = pa_simple_new(nullptr, "probe", PA_STREAM_PLAYBACK, nullptr, "probe", &sample_format, nullptr, nullptr, &error);
  if (!s) return false;
  pa_simple_free(s);
  return true;
}

TEST(AudioDecoderThread, OpusFramesPlayIntoTheDefaultSink) {
  testkit::TempConfigHome home;
  if (!pulse_available()) GTEST_SKIP() << "no PulseAudio server (start it with scripts/test-services.sh)";
  // A 440 Hz tone at 24 kHz mono, so the thread also converts to the device rate.
  constexpr int kRate = 24000, kFrame = 480;  // 20 ms
  int err = 0;
  OpusEncoder* encoder = opus_encoder_create(kRate, 1, OPUS_APPLICATION_AUDIO, &err);
  ASSERT_EQ(err, OPUS_OK);
  AudioDecoderThread thread;
  zqh::AudioFormat format;
  format.set_sample_rate(kRate);
  format.set_channels(1);
  thread.send(decoder_message::AudioFormat{format});
  std::vector<float> pcm(kFrame);
  unsigned char packet[4000];
  for (int f = 0; f < 50; ++f) {  // one second
    for (int i = 0; i < kFrame; ++i) pcm[i] = 0.3f * std::sin(2 * M_PI * 440 * (f * kFrame + i) / kRate);
    const int n = opus_encode_float(encoder, pcm.data(), kFrame, packet, sizeof packet);
    ASSERT_GT(n, 0);
    zqh::AudioFrame frame;
    frame.set_data(packet, n);
    thread.send(decoder_message::AudioFrame{frame});
    std::this_thread::sleep_for(20ms);
  }
  opus_encoder_destroy(encoder);
  // The stream took (nearly) the whole second at 48 kHz from the ring.
  for (int i = 0; i < 100 && thread.samples_played() < 40'000; ++i) std::this_thread::sleep_for(20ms);
  EXPECT_GE(thread.samples_played(), 40'000u);
}

}  // namespace
}  // namespace vantor::client
