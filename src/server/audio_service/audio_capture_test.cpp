// test-label: server
#include "src/server/audio_service/audio_capture.h"
#include "src/server/audio_service/audio_capture_encoder.h"

#include "proto/message.pb.h"
#include "tests/fixtures/config_home.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>
#include <thread>

namespace vantor::server::audio_service {
namespace {

TEST(AudioCapture, EveryDeviceSampleFormatConvertsToFloat) {
  struct Case {
    SampleFormat format;
    float lowest, middle, highest;
  };
  auto convert = [](SampleFormat f, int which) -> float {
    auto pick = [which](auto type_tag) {
      using T = decltype(type_tag);
      using L = std::numeric_limits<T>;
      if constexpr (std::is_floating_point_v<T>) {
        const T values[] = {T(-1), T(0.25), T(1)};
        return sample_to_f32(values[which]);
      } else {
        const T middle = std::is_signed_v<T> ? T(0) : T(T(1) << (sizeof(T) * 8 - 1));
        const T values[] = {L::min(), middle, L::max()};
        return sample_to_f32(values[which]);
      }
    };
    switch (f) {
      case SampleFormat::I8: return pick(int8_t{});
      case SampleFormat::I16: return pick(int16_t{});
      case SampleFormat::I32: return pick(int32_t{});
      case SampleFormat::I64: return pick(int64_t{});
      case SampleFormat::U8: return pick(uint8_t{});
      case SampleFormat::U16: return pick(uint16_t{});
      case SampleFormat::U32: return pick(uint32_t{});
      case SampleFormat::U64: return pick(uint64_t{});
      case SampleFormat::F32: return pick(float{});
      case SampleFormat::F64: return pick(double{});
    }
    return 0;
  };
  const Case cases[] = {
      {SampleFormat::I8, -1.0f, 0.0f, 127.0f / 128},       {SampleFormat::I16, -1.0f, 0.0f, 32767.0f / 32768},
      {SampleFormat::I32, -1.0f, 0.0f, 1.0f},              {SampleFormat::I64, -1.0f, 0.0f, 1.0f},
      {SampleFormat::U8, -1.0f, 0.0f, 127.0f / 128},       {SampleFormat::U16, -1.0f, 0.0f, 32767.0f / 32768},
      {SampleFormat::U32, -1.0f, 0.0f, 1.0f},              {SampleFormat::U64, -1.0f, 0.0f, 1.0f},
      {SampleFormat::F32, -1.0f, 0.25f, 1.0f},             {SampleFormat::F64, -1.0f, 0.25f, 1.0f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(sample_format_name(c.format)));
    EXPECT_FLOAT_EQ(convert(c.format, 0), c.lowest);
    EXPECT_FLOAT_EQ(convert(c.format, 1), c.middle);
    EXPECT_FLOAT_EQ(convert(c.format, 2), c.highest);
  }
  EXPECT_EQ(sample_to_f32(int32_t{1 << 30}), 0.5f);
  EXPECT_EQ(sample_to_f32(uint16_t{16384}), -0.5f);
}

TEST(AudioCapture, InputLayoutsPickTheEncoderRateAndChannels) {
  struct Case {
    uint32_t rate;
    uint16_t channels;
    uint32_t target_rate;  // 0: refused
    uint16_t target_channels;
  };
  const Case cases[] = {
      {44100, 2, 24000, 2}, {48000, 1, 48000, 1}, {11025, 2, 8000, 2}, {16000, 3, 16000, 2},
      {96000, 6, 48000, 2}, {48000, 8, 48000, 2}, {48000, 9, 0, 0},    {99, 2, 0, 0},
      {48000, 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.rate) + " Hz, " + std::to_string(c.channels) + " channels");
    auto [queue, producer] = AudioCaptureQueue::create(48000, 2, 2);
    auto pipeline = AudioCapturePipeline::create(c.rate, c.channels, std::move(producer),
                                                 std::make_shared<std::atomic<bool>>(false));
    if (c.target_rate == 0) {
      ASSERT_FALSE(pipeline);
      EXPECT_EQ(pipeline.error().message, "Invalid audio capture layout: sample_rate=" + std::to_string(c.rate) +
                                              ", channels=" + std::to_string(c.channels));
      continue;
    }
    ASSERT_TRUE(pipeline) << pipeline.error().message;
    EXPECT_EQ(pipeline->target_rate(), c.target_rate);
    EXPECT_EQ(pipeline->target_channels(), c.target_channels);
  }
}

TEST(AudioCapture, DownmixKeepsStereoAndPlacesSurroundChannels) {
  std::vector<float> out;
  downmix_to_encoder_layout(std::vector<float>{0.1f, 0.2f, 0.3f, 0.4f, 0.5f}, 2, out);
  EXPECT_EQ(out, (std::vector<float>{0.1f, 0.2f, 0.3f, 0.4f})) << "a trailing partial frame is ignored";

  out.clear();
  downmix_to_encoder_layout(std::vector<float>{0.3f, 0.6f, 0.9f}, 3, out);
  ASSERT_EQ(out.size(), 2u);
  EXPECT_FLOAT_EQ(out[0], 2.0f / 3 * 0.3f + 0.9f / 3);
  EXPECT_FLOAT_EQ(out[1], 2.0f / 3 * 0.6f + 0.9f / 3);

  // 5.1: front left only on the left, centre evenly, a signal on every channel keeps its level.
  out.clear();
  downmix_to_encoder_layout(std::vector<float>{1, 0, 0, 0, 0, 0}, 6, out);
  EXPECT_GT(out[0], 0.0f);
  EXPECT_EQ(out[1], 0.0f);
  out.clear();
  downmix_to_encoder_layout(std::vector<float>{0, 0, 1, 0, 0, 0}, 6, out);
  EXPECT_FLOAT_EQ(out[0], out[1]);
  EXPECT_GT(out[0], 0.0f);
  for (uint16_t channels = 4; channels <= 8; ++channels) {
    out.clear();
    downmix_to_encoder_layout(std::vector<float>(channels, 0.5f), channels, out);
    EXPECT_NEAR(out[0], 0.5f, 1e-5) << channels;
    EXPECT_NEAR(out[1], 0.5f, 1e-5) << channels;
  }
}

TEST(AudioCapture, BlocksOfAnySizeBecomeTenMillisecondPackets) {
  // 44.1 kHz stereo in blocks of 333 frames: every packet is 10 ms at 24 kHz, numbered in order.
  auto [queue, producer] = AudioCaptureQueue::create(24000, 2, 2);
  auto error = std::make_shared<std::atomic<bool>>(false);
  auto pipeline = AudioCapturePipeline::create(44100, 2, std::move(producer), error);
  ASSERT_TRUE(pipeline);
  std::vector<int16_t> block(333 * 2, 1000);
  for (int i = 0; i < 13; ++i) pipeline->on_captured_samples(std::span<const int16_t>(block));
  std::vector<uint64_t> sequences;
  while (auto packet = queue->take_oldest()) {
    EXPECT_EQ(packet->samples.size(), 480u);
    EXPECT_NEAR(packet->samples[0], 1000.0f / 32768, 1e-6);
    sequences.push_back(packet->sequence);
  }
  EXPECT_EQ(sequences, (std::vector<uint64_t>{0, 1, 2, 3, 4, 5, 6, 7, 8}));  // 4329 frames: 9 whole packets
  EXPECT_EQ(queue->take_counters().dropped, 0u);

  error->store(true);
  pipeline->on_captured_samples(std::span<const int16_t>(block));
  pipeline->on_captured_samples(std::span<const int16_t>(block));
  EXPECT_FALSE(queue->take_oldest()) << "a stream flagged for a rebuild is ignored";
}

TEST(AudioCapture, LostDeviceFlagsTheStreamAndOtherErrorsOnlyTrace) {
  testkit::LogCapture log;
  std::atomic<bool> flag{false};
  on_capture_stream_error(StreamErrorKind::Other, "glitch", flag);
  EXPECT_FALSE(flag.load());
  on_capture_stream_error(StreamErrorKind::DeviceNotAvailable, "gone", flag);
  EXPECT_TRUE(flag.load());
  EXPECT_EQ(log.count("Audio capture stream interrupted: gone"), 1u);
}

// --- hand-off and encoder ---

struct Subscriber {
  std::shared_ptr<GenericService> service = GenericService::create("audio", false);
  ChannelReceiver<OutboundItem> inbox;
  Subscriber() : inbox(subscribe()) {}
  ~Subscriber() { service->join(); }
  ChannelReceiver<OutboundItem> subscribe() {
    auto [sender, receiver] = make_channel<OutboundItem>();
    service->on_subscribe(ConnHandle(7, std::move(sender), std::nullopt));
    return std::move(receiver);
  }
  size_t frames() {
    size_t n = 0;
    while (auto item = inbox.try_recv()) n += item->message->has_audio_frame();
    return n;
  }
  std::vector<std::string> frame_data() {
    std::vector<std::string> data;
    while (auto item = inbox.try_recv()) {
      if (item->message->has_audio_frame()) data.push_back(item->message->audio_frame().data());
    }
    return data;
  }
};

std::vector<float> tone_packet(size_t samples, float level) { return std::vector<float>(samples, level); }

TEST(AudioHandoff, LossesAreCountedByKind) {
  struct Case {
    const char* name;
    std::function<void(AudioCaptureQueue&, AudioCaptureQueue::Producer&)> run;
    HandoffCounters expected;
    std::vector<uint64_t> queued;
  };
  const size_t f = 960;  // 10 ms of 48 kHz stereo
  const Case cases[] = {
      {"contention is counted twice",
       [&](AudioCaptureQueue& q, AudioCaptureQueue::Producer& p) {
         auto held = q.lock_packets();
         p.push(tone_packet(f, 0.1f));
       },
       {1, 1, 0, 0, 0}, {}},
      {"eleven packets keep the newest ten",
       [&](AudioCaptureQueue&, AudioCaptureQueue::Producer& p) {
         for (int i = 0; i < 11; ++i) p.push(tone_packet(f, 0.1f));
       },
       {1, 0, 0, 0, 10}, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}},
      {"an oversized block is dropped alone",
       [&](AudioCaptureQueue&, AudioCaptureQueue::Producer& p) {
         p.push(tone_packet(f + 1, 0.1f));
         p.push(tone_packet(f, 0.1f));
       },
       {0, 0, 1, 0, 1}, {1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto [queue, producer] = AudioCaptureQueue::create(48000, 2, 2);
    c.run(*queue, producer);
    const HandoffCounters got = queue->take_counters();
    EXPECT_EQ(got.dropped, c.expected.dropped);
    EXPECT_EQ(got.contention_dropped, c.expected.contention_dropped);
    EXPECT_EQ(got.oversized, c.expected.oversized);
    EXPECT_EQ(got.observed_max, c.expected.observed_max);
    std::vector<uint64_t> queued;
    while (auto packet = queue->take_oldest()) queued.push_back(packet->sequence);
    EXPECT_EQ(queued, c.queued);
  }
}

TEST(AudioHandoff, AGapFadesInFromTheLastFrame) {
  std::vector<float> packet(12, 1.0f);  // 6 stereo frames
  fade_in(std::vector<float>{0.0f, -1.0f}, packet, 2, 4);
  const std::vector<float> expected = {0.25f, -0.5f, 0.5f, 0.0f, 0.75f, 0.5f, 1, 1, 1, 1, 1, 1};
  for (size_t i = 0; i < packet.size(); ++i) EXPECT_FLOAT_EQ(packet[i], expected[i]) << i;
}

// Silence, then a 1 kHz tone that starts at full level in the next packet the encoder takes:
// after a lost packet the encoder fades it in over 5 ms, in order it sends it as it is. The
// first 2.5 ms of the decoded onset are measured against a full packet of tone.
TEST(AudioHandoff, TheEncoderFadesInAfterALostPacket) {
  constexpr size_t kFrames = 480;  // 10 ms at 48 kHz
  auto tone = [](size_t packet) {
    std::vector<float> samples(kFrames * 2);
    for (size_t i = 0; i < kFrames; ++i) {
      const double t = static_cast<double>(packet * kFrames + i) / 48000;
      samples[2 * i] = samples[2 * i + 1] = static_cast<float>(0.5 * std::cos(2 * std::numbers::pi * 1000 * t));
    }
    return samples;
  };
  auto rms = [](const std::vector<float>& left, size_t from, size_t count) {
    double sum = 0;
    for (size_t i = from; i < from + count; ++i) sum += double(left[i]) * left[i];
    return std::sqrt(sum / double(count));
  };
  for (const bool lose_one : {false, true}) {
    SCOPED_TRACE(lose_one ? "a packet lost to contention" : "packets in order");
    Subscriber sub;
    auto [queue, producer] = AudioCaptureQueue::create(48000, 2, 2);
    producer.push(std::vector<float>(kFrames * 2, 0.0f));
    if (lose_one) {
      auto held = queue->lock_packets();
      producer.push(tone(0));
    }
    for (size_t p = 1; p <= 3; ++p) producer.push(tone(p));
    auto encoder = new_opus_encoder(48000, 2);
    ASSERT_TRUE(encoder);
    opus_int32 delay = 0;
    ASSERT_EQ(opus_encoder_ctl(encoder->get(), OPUS_GET_LOOKAHEAD(&delay)), OPUS_OK);
    auto running = AudioCaptureEncoder::start(queue, sub.service, std::move(*encoder), 48000, 2);
    ASSERT_TRUE(running);
    (*running)->stop();

    const std::vector<std::string> frames = sub.frame_data();
    ASSERT_EQ(frames.size(), 4u);
    int error = OPUS_OK;
    std::unique_ptr<OpusDecoder, void (*)(OpusDecoder*)> decoder(opus_decoder_create(48000, 2, &error),
                                                                 opus_decoder_destroy);
    ASSERT_EQ(error, OPUS_OK);
    std::vector<float> left, pcm(kFrames * 2);
    for (const std::string& frame : frames) {
      const int n = opus_decode_float(decoder.get(), reinterpret_cast<const unsigned char*>(frame.data()),
                                      static_cast<opus_int32>(frame.size()), pcm.data(), kFrames, 0);
      ASSERT_EQ(n, static_cast<int>(kFrames));
      for (size_t i = 0; i < kFrames; ++i) left.push_back(pcm[2 * i]);
    }
    const size_t onset = kFrames + static_cast<size_t>(delay);
    const double ratio = rms(left, onset, kFrames / 4) / rms(left, onset + kFrames, kFrames);
    if (lose_one) {
      EXPECT_LT(ratio, 0.5) << "a linear fade over 5 ms keeps about 0.29 of the level in its first half";
    } else {
      EXPECT_GT(ratio, 0.8);
    }
  }
}

TEST(AudioHandoff, StopEncodesWhatIsQueuedAndReportsTheLoss) {
  testkit::LogCapture log;
  Subscriber sub;
  auto [queue, producer] = AudioCaptureQueue::create(48000, 2, 2);
  for (int i = 0; i < 11; ++i) producer.push(tone_packet(960, 0.2f));  // the encoder is not there yet
  auto encoder = new_opus_encoder(48000, 2);
  ASSERT_TRUE(encoder);
  auto running = AudioCaptureEncoder::start(queue, sub.service, std::move(*encoder), 48000, 2);
  ASSERT_TRUE(running);
  (*running)->stop();
  EXPECT_EQ(sub.frames(), 10u);
  EXPECT_EQ(log.count("Audio capture PCM handoff loss: dropped=1, contention_dropped=0, oversized=0, recycle_failures=0"),
            1u);
  EXPECT_FALSE(AudioCaptureEncoder::start(queue, sub.service, std::move(*new_opus_encoder(48000, 2)), 48000, 2))
      << "a queue wakes one encoder thread only";
}

TEST(AudioHandoff, NoStatisticsLineWithoutLosses) {
  testkit::LogCapture log;
  Subscriber sub;
  auto [queue, producer] = AudioCaptureQueue::create(48000, 2, 2);
  auto running = AudioCaptureEncoder::start(queue, sub.service, std::move(*new_opus_encoder(48000, 2)), 48000, 2);
  ASSERT_TRUE(running);
  size_t sent = 0;
  for (int i = 0; i < 3; ++i) {
    // One at a time, each after the encoder has sent the last and gone idle.
    producer.push(tone_packet(960, 0.2f));
    for (int wait = 0; wait < 100 && sent <= size_t(i); ++wait) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      sent += sub.frames();
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  (*running)->stop();
  EXPECT_EQ(sent + sub.frames(), 3u);
  EXPECT_EQ(log.count("Audio capture PCM handoff loss"), 0u);

  auto [idle_queue, idle_producer] = AudioCaptureQueue::create(48000, 2, 2);
  auto idle = AudioCaptureEncoder::start(idle_queue, sub.service, std::move(*new_opus_encoder(48000, 2)), 48000, 2);
  (*idle)->stop();
  EXPECT_EQ(log.count("Audio capture PCM handoff"), 0u);
}

TEST(AudioHandoff, LongSilenceClosesTheGateUntilSoundReturns) {
  testkit::LogCapture log;
  Subscriber sub;
  auto [queue, producer] = AudioCaptureQueue::create(8000, 1, 1);
  auto running = AudioCaptureEncoder::start(queue, sub.service, std::move(*new_opus_encoder(8000, 1)), 8000, 1);
  ASSERT_TRUE(running);
  // Only silence: the gate sends the first 801 packets the encoder takes, however many the
  // hand-off dropped on the way, and nothing after them.
  size_t sent = 0;
  for (int round = 0; round < 2000 && sent < 801; ++round) {
    for (int i = 0; i < 8; ++i) producer.push(tone_packet(80, 0.0f));
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    sent += sub.frames();
  }
  for (int i = 0; i < 20; ++i) {
    producer.push(tone_packet(80, 0.0f));
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  sent += sub.frames();
  EXPECT_EQ(sent, 801u);
  // Sound opens it again at once (a packet lost to contention is simply pushed again).
  for (int attempt = 0; attempt < 10 && sent == 801; ++attempt) {
    producer.push(tone_packet(80, 0.3f));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    sent += sub.frames();
  }
  EXPECT_EQ(sent, 802u);
  (*running)->stop();
  EXPECT_EQ(log.count("Audio Zero Gate Attack"), 1u);
}

}  // namespace
}  // namespace vantor::server::audio_service
