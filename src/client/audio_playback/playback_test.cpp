// test-label: client tsan
// test-resource: pulseaudio
// Playback of the peer's audio: the fades over gaps, the ring's write rules and latency trim,
// the error texts, the decoder thread's choice of stream and its format changes against a fake
// device, and a whole Opus stream through the decoder thread into PulseAudio's null sink, also
// after the server ends the thread's stream.
#include <gtest/gtest.h>

#include <opus/opus.h>
#include <pulse/simple.h>

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <functional>
#include <thread>

#include <unistd.h>

#include "src/client/audio_playback/audio_thread.h"
#include "src/client/audio_playback/playback.h"
#include "src/audio_device/pulse_context.h"
#include "libs/zqh_common/src/async/clock.h"
#include "tests/fixtures/ci.h"
#include "tests/fixtures/config_home.h"

namespace vantor::client {
namespace {

using namespace std::chrono_literals;

PlaybackReader make_reader(std::shared_ptr<PlaybackBuffer> buffer, uint16_t channels = 1) {
  auto r = PlaybackReader::create(channels, 2000, std::move(buffer), std::make_shared<PlaybackShared>());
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
  auto bad = PlaybackReader::create(0, 48000, buffer, std::make_shared<PlaybackShared>());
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

// The ring's contents, oldest first, without draining it.
std::vector<float> ring_contents(PlaybackBuffer& buffer) {
  std::lock_guard lock(buffer.mutex);
  std::vector<float> out;
  for (size_t i = 0; i < buffer.ring.size(); ++i) out.push_back(buffer.ring.data[(buffer.ring.read + i) % buffer.ring.capacity()]);
  return out;
}

std::vector<float> numbered(size_t n, float first) {
  std::vector<float> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = first + float(i);
  return v;
}

TEST(PlaybackBuffer, WritesDropTheOldestAndAnOversizedWriteKeepsItsEnd) {
  struct Case {
    const char* name;
    size_t queued, written;
    std::vector<float> expected;  // old samples count from -1000, new ones from 0
    uint64_t generation;
    const char* report;  // the capacity-discard line, if any
  };
  auto concat = [](std::vector<float> a, const std::vector<float>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  };
  const Case cases[] = {
      {"fits", 100, 400, concat(numbered(100, -1000), numbered(400, 0)), 0, nullptr},
      {"fills exactly", 0, 600, numbered(600, 0), 0, nullptr},
      {"the oldest make room", 500, 300, concat(numbered(300, -800), numbered(300, 0)), 1,
       "Audio buffer capacity discard: samples=200, generation=1"},
      {"larger than the ring: its last capacity samples", 100, 700, numbered(600, 100), 1,
       "Audio buffer capacity discard: samples=200, generation=1"},
  };
  for (const Case& c : cases) {
    testkit::LogCapture log;
    PlaybackPacing pacing;
    PlaybackBuffer buffer;
    buffer.resize(200, 1);  // 600 samples
    if (c.queued > 0) buffer.write(numbered(c.queued, -1000), pacing);
    buffer.write(numbered(c.written, 0), pacing);
    EXPECT_EQ(ring_contents(buffer), c.expected) << c.name;
    EXPECT_EQ(buffer.generation.load(), c.generation) << c.name;
    EXPECT_EQ(log.count("Audio buffer capacity discard"), c.report ? 1u : 0u) << c.name;
    if (c.report) {
      EXPECT_EQ(log.count(c.report), 1u) << c.name;
    }
  }
}

TEST(PlaybackBuffer, CapacityDiscardsAreReportedOncePerFiveSeconds) {
  zqh_common::ManualClock clock;
  zqh_common::ScopedClock installed(clock);
  testkit::LogCapture log;
  PlaybackPacing pacing;
  PlaybackBuffer buffer;
  buffer.resize(200, 1);
  const std::vector<float> full(600, 0.5f);
  buffer.write(full, pacing);
  buffer.write(full, pacing);  // reported at once
  buffer.write(full, pacing);  // counted
  clock.advance(std::chrono::milliseconds(4999));
  buffer.write(full, pacing);  // counted
  clock.advance(std::chrono::milliseconds(1));
  buffer.write(full, pacing);  // reported with the two counted before it
  EXPECT_EQ(log.count("Audio buffer capacity discard"), 2u);
  EXPECT_EQ(log.count("Audio buffer capacity discard: samples=600, generation=1"), 1u);
  EXPECT_EQ(log.count("Audio buffer capacity discard: samples=600, generation=4 (x3)"), 1u);
}

// A ring of 3000 samples at 1000 samples a second (a fill bucket is 100 samples) with the
// reader that drains it.
struct Backlog {
  PlaybackPacing pacing;
  std::shared_ptr<PlaybackBuffer> buffer = [] {
    auto b = std::make_shared<PlaybackBuffer>();
    b->resize(1000, 1);
    return b;
  }();
  PlaybackReader reader = make_reader(buffer);

  // One write that leaves `target` samples queued unless it trims (the reader first takes
  // what is too much).
  void write_to(size_t target) {
    const size_t queued = buffer->queued();
    if (queued + 10 > target) {
      ASSERT_EQ(reader.read(queued + 10 - target), queued + 10 - target);
      buffer->write(std::vector<float>(10, 0.25f), pacing);
    } else {
      buffer->write(std::vector<float>(target - queued, 0.25f), pacing);
    }
  }
  void fill_to(size_t target) {
    write_to(target);
    ASSERT_EQ(buffer->queued(), target);
  }
};

TEST(LatencyTrim, AStayingBacklogIsCutWhenTheFillWasHighSinceTheLastLook) {
  struct Case {
    const char* name;
    size_t level;               // the fill of 100 writes
    std::optional<size_t> dip;  // one write at this fill among them
    int64_t wait_ms;            // from the first write to the one that looks
    size_t fill_at_look;
    size_t skipped;
    const char* line;
  };
  const Case cases[] = {
      {"half a second buffered is normal", 500, std::nullopt, 12000, 510, 0, nullptr},
      {"0.8 s buffered: a fifth of a second goes", 800, std::nullopt, 12000, 810, 200, "skip 200, based 8 5, generation=1"},
      {"no look before 12 s", 800, std::nullopt, 11999, 810, 0, nullptr},
      {"0.6 s buffered: 0.15 s goes", 650, std::nullopt, 12000, 660, 150, "skip 150, based 6 4, generation=1"},
      {"0.6 s usual but under three cuts buffered at the look", 650, std::nullopt, 12000, 440, 0, nullptr},
      {"a dip to 0.2 s limits the cut", 900, 200, 12000, 910, 100, "skip 100, based 4 1, generation=1"},
  };
  zqh_common::ManualClock clock;
  zqh_common::ScopedClock installed(clock);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testkit::LogCapture log;
    Backlog b;
    b.fill_to(c.level);  // the first write only notes the time
    if (c.dip) b.fill_to(*c.dip);
    for (int i = 0; i < 100; ++i) b.fill_to(c.level + 10);
    clock.advance(std::chrono::milliseconds(c.wait_ms));
    b.write_to(c.fill_at_look);
    EXPECT_EQ(b.buffer->queued(), c.fill_at_look - c.skipped);
    EXPECT_EQ(b.buffer->generation.load(), c.skipped ? 1u : 0u);
    EXPECT_EQ(log.count("skip "), c.line ? 1u : 0u);
    if (c.line) {
      EXPECT_EQ(log.count(c.line), 1u);
    }
  }
}

TEST(LatencyTrim, ACutLeavesTheReaderOnAFramesFirstChannel) {
  // Six channels at 1100 Hz: a ring of 19800 samples and fill buckets of 660. Seven tenths of
  // a second buffered make a cut of 7 / 120 of the ring, 1155 samples, which is no whole frame.
  zqh_common::ManualClock clock;
  zqh_common::ScopedClock installed(clock);
  PlaybackPacing pacing;
  auto buffer = std::make_shared<PlaybackBuffer>();
  buffer->resize(1100, 6);
  PlaybackReader reader = make_reader(buffer, 6);
  const auto frames = [](size_t n) {
    std::vector<float> samples;
    for (size_t i = 0; i < n; ++i) {
      for (int c = 0; c < 6; ++c) samples.push_back(static_cast<float>(c));
    }
    return samples;
  };
  buffer->write(frames(800), pacing);  // only notes the time
  clock.advance(12s);
  buffer->write(frames(60), pacing);
  ASSERT_EQ(buffer->generation.load(), 1u) << "the backlog was cut";
  EXPECT_EQ(buffer->queued() % 6, 0u);
  ASSERT_EQ(reader.read(6), 6u);
  const std::vector<float> first(reader.scratch().begin(), reader.scratch().begin() + 6);
  EXPECT_EQ(first, (std::vector<float>{0, 1, 2, 3, 4, 5}));
}

// An output device in place of the sound server: it records every stream it is asked for,
// refuses those the test names, drops streams as a restarting server would, and lets the test
// take samples from its open streams as their device callback would.
class FakeDevices : public AudioDevices {
 public:
  struct Open {
    uint32_t rate;
    uint16_t channels;
    bool ok;
    bool operator==(const Open&) const = default;
  };

  explicit FakeDevices(OutputDevice device) : device_(std::move(device)) {}

  std::variant<OutputDevice, std::string> default_output() override { return device_; }

  std::variant<std::unique_ptr<PlaybackStream>, std::string> open_playback(uint32_t rate, uint16_t channels,
                                                                           PlaybackReader reader) override {
    {
      std::unique_lock gate(gate_mutex_);
      ++waiting_;
      gate_changed_.notify_all();
      gate_changed_.wait(gate, [&] { return !held_; });
    }
    std::lock_guard lock(mutex_);
    const bool ok = !refuse_ || !refuse_(channels);
    opens_.push_back({rate, channels, ok});
    changed_.notify_all();
    if (!ok) return std::string("device refused");
    auto slot = std::make_shared<Slot>();
    slot->reader.emplace(std::move(reader));
    streams_.push_back(slot);
    return std::unique_ptr<PlaybackStream>(new Stream(slot));
  }

  // Refuses streams with these channel counts from now on (nothing: every stream).
  void refuse(std::function<bool(uint16_t)> rule) {
    std::lock_guard lock(mutex_);
    refuse_ = std::move(rule);
  }
  // Holds every stream request back until `release`; `wait_held` returns once `n` came.
  void hold() {
    std::lock_guard gate(gate_mutex_);
    held_ = true;
  }
  bool wait_held(size_t n) {
    std::unique_lock gate(gate_mutex_);
    return gate_changed_.wait_for(gate, 5s, [&] { return waiting_ >= n; });
  }
  void release() {
    std::lock_guard gate(gate_mutex_);
    held_ = false;
    gate_changed_.notify_all();
  }
  // The streams asked for once `n` were asked for (fewer after 5 s).
  std::vector<Open> wait_opens(size_t n) {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, 5s, [&] { return opens_.size() >= n; });
    return opens_;
  }
  // The streams asked for once one of `channels` channels was (all of them after 30 s).
  std::vector<Open> wait_open_of(uint16_t channels) {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, 30s, [&] {
      return std::any_of(opens_.begin(), opens_.end(), [&](const Open& o) { return o.channels == channels; });
    });
    return opens_;
  }
  // The server drops the `stream`-th stream opened.
  void lose(size_t stream) {
    std::lock_guard lock(mutex_);
    streams_.at(stream)->lost.store(true);
  }
  bool is_open(size_t stream) {
    std::lock_guard lock(mutex_);
    std::lock_guard slot_lock(streams_.at(stream)->mutex);
    return streams_[stream]->reader.has_value();
  }
  // Takes what the thread queued for the `stream`-th stream opened: waits (5 s at most) until
  // `at_least` samples came, then takes what else is there.
  std::vector<float> take(size_t stream, size_t at_least) {
    std::shared_ptr<Slot> slot;
    {
      std::lock_guard lock(mutex_);
      slot = streams_.at(stream);
    }
    std::vector<float> got;
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    for (;;) {
      std::lock_guard lock(slot->mutex);
      if (!slot->reader) break;
      const size_t n = slot->reader->read(slot->reader->scratch().size());
      got.insert(got.end(), slot->reader->scratch().begin(), slot->reader->scratch().begin() + n);
      if (n == 0 && (got.size() >= at_least || std::chrono::steady_clock::now() >= deadline)) break;
      if (n == 0) std::this_thread::sleep_for(2ms);
    }
    return got;
  }

 private:
  struct Slot {
    std::mutex mutex;
    std::optional<PlaybackReader> reader;
    std::atomic<bool> lost{false};
  };
  class Stream : public PlaybackStream {
   public:
    explicit Stream(std::shared_ptr<Slot> slot) : slot_(std::move(slot)) {}
    ~Stream() override {
      std::lock_guard lock(slot_->mutex);
      slot_->reader.reset();
    }
    bool lost() const override { return slot_->lost.load(); }

   private:
    std::shared_ptr<Slot> slot_;
  };

  OutputDevice device_;
  std::mutex gate_mutex_;
  std::condition_variable gate_changed_;
  bool held_ = false;
  size_t waiting_ = 0;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::function<bool(uint16_t)> refuse_;
  std::vector<Open> opens_;
  std::vector<std::shared_ptr<Slot>> streams_;
};

zqh::AudioFormat audio_format(uint32_t rate, uint32_t channels) {
  zqh::AudioFormat format;
  format.set_sample_rate(rate);
  format.set_channels(channels);
  return format;
}

// Sends `frames` Opus frames of 20 ms of a 440 Hz tone (the same on every channel).
void send_tone(AudioDecoderThread& thread, uint32_t rate, int channels, int frames) {
  int err = 0;
  OpusEncoder* encoder = opus_encoder_create(static_cast<opus_int32>(rate), channels, OPUS_APPLICATION_AUDIO, &err);
  ASSERT_EQ(err, OPUS_OK);
  const int frame = static_cast<int>(rate / 50);
  std::vector<float> pcm(size_t(frame) * channels);
  unsigned char packet[4000];
  for (int f = 0; f < frames; ++f) {
    for (int i = 0; i < frame; ++i) {
      for (int c = 0; c < channels; ++c) pcm[i * channels + c] = 0.3f * float(std::sin(2 * M_PI * 440 * (f * frame + i) / rate));
    }
    const int n = opus_encode_float(encoder, pcm.data(), frame, packet, sizeof packet);
    ASSERT_GT(n, 0);
    zqh::AudioFrame message;
    message.set_data(packet, n);
    thread.send(decoder_message::AudioFrame{message});
  }
  opus_encoder_destroy(encoder);
}

TEST(AudioDecoderThread, PlaysThePeersFormatAtTheDevicesRateAndLayout) {
  struct Case {
    const char* name;
    OutputDevice device;
    std::function<bool(uint16_t)> refuse;
    uint32_t rate;
    int channels;
    std::vector<FakeDevices::Open> opens;
    size_t samples;       // of ten 20 ms frames at the device
    size_t held_back;     // samples the rate conversion may still hold
  };
  const Case cases[] = {
      {"mono on a stereo device plays as mono", {"speakers", 48000, 2}, nullptr, 24000, 1, {{48000, 1, true}}, 9600, 1},
      {"stereo on a mono device is mixed down", {"mono", 44100, 1}, nullptr, 48000, 2, {{44100, 1, true}}, 8820, 1},
      {"mono where the device wants its own layout", {"speakers", 48000, 2}, [](uint16_t c) { return c == 1; }, 48000, 1,
       {{48000, 1, false}, {48000, 2, true}}, 19200, 0},
      {"stereo at 16 kHz", {"speakers", 48000, 2}, nullptr, 16000, 2, {{48000, 2, true}}, 19200, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testkit::LogCapture log;
    auto devices = std::make_shared<FakeDevices>(c.device);
    devices->refuse(c.refuse);
    AudioDecoderThread thread(devices);
    thread.send(decoder_message::AudioFormat{audio_format(c.rate, c.channels)});
    send_tone(thread, c.rate, c.channels, 10);
    EXPECT_EQ(devices->wait_opens(c.opens.size()), c.opens);
    const auto played = devices->take(0, c.samples - c.held_back);
    EXPECT_LE(played.size(), c.samples);
    EXPECT_GE(played.size() + c.held_back, c.samples);
    if (c.device.channels == 2 && c.channels == 1 && c.opens.back().channels == 2) {
      for (size_t i = 0; i + 1 < played.size(); i += 2) ASSERT_EQ(played[i], played[i + 1]) << "frame " << i / 2;
    }
    EXPECT_EQ(log.count("Using default output device: \"" + c.device.name + "\""), 1u);
  }
}

TEST(AudioDecoderThread, FormatChangesKeepWhatStillPlays) {
  testkit::LogCapture log;
  auto devices = std::make_shared<FakeDevices>(OutputDevice{"speakers", 48000, 2});
  AudioDecoderThread thread(devices);

  // Three channels are refused before any device is touched.
  thread.send(decoder_message::AudioFormat{audio_format(48000, 3)});
  thread.send(decoder_message::AudioFormat{audio_format(48000, 2)});
  ASSERT_EQ(devices->wait_opens(1), (std::vector<FakeDevices::Open>{{48000, 2, true}}));
  EXPECT_EQ(log.count("Unsupported audio channel count: 3"), 1u);

  // The same format again while the device refuses: the first stream plays on, with the new
  // decoder feeding it.
  devices->refuse([](uint16_t) { return true; });
  thread.send(decoder_message::AudioFormat{audio_format(48000, 2)});
  ASSERT_EQ(devices->wait_opens(2).size(), 2u);
  send_tone(thread, 48000, 2, 5);
  EXPECT_EQ(devices->take(0, 9600).size(), 9600u);
  EXPECT_EQ(log.count("Failed to replace audio playback stream; keeping the existing compatible stream: device refused"), 1u);

  // Another format that cannot open ends playback: frames are dropped until a format plays.
  thread.send(decoder_message::AudioFormat{audio_format(24000, 2)});
  ASSERT_EQ(devices->wait_opens(3).size(), 3u);
  send_tone(thread, 24000, 2, 5);
  devices->refuse(nullptr);
  thread.send(decoder_message::AudioFormat{audio_format(24000, 1)});
  ASSERT_EQ(devices->wait_opens(4).back(), (FakeDevices::Open{48000, 1, true}));
  EXPECT_FALSE(devices->is_open(0));
  EXPECT_EQ(log.count("Failed to start audio playback: device refused"), 1u);
  send_tone(thread, 24000, 1, 5);
  const size_t played = devices->take(1, 4799).size();  // 24 kHz doubled, the last sample held back
  EXPECT_GE(played, 4799u);
  EXPECT_LE(played, 4800u);
}

TEST(AudioDecoderThread, AStreamTheSoundServerDroppedIsReopenedOnceASecond) {
  zqh_common::ManualClock clock;
  zqh_common::ScopedClock installed(clock);
  testkit::LogCapture log;
  auto devices = std::make_shared<FakeDevices>(OutputDevice{"speakers", 48000, 2});
  AudioDecoderThread thread(devices);
  thread.send(decoder_message::AudioFormat{audio_format(48000, 2)});
  send_tone(thread, 48000, 2, 5);
  ASSERT_EQ(devices->wait_opens(1).size(), 1u);
  ASSERT_EQ(devices->take(0, 9600).size(), 9600u);

  // The server restarts: the next frame tries a new stream, which the server, still away, refuses;
  // the frames of the same second try no more.
  devices->lose(0);
  devices->refuse([](uint16_t) { return true; });
  send_tone(thread, 48000, 2, 5);
  ASSERT_EQ(devices->wait_opens(2).size(), 2u);
  ASSERT_EQ(devices->take(0, 9600).size(), 9600u);  // what went to the lost stream: all five frames

  // A second later the server is back: the same format plays on a new stream.
  devices->refuse(nullptr);
  clock.advance(1s);
  send_tone(thread, 48000, 2, 5);
  ASSERT_EQ(devices->wait_opens(3).back(), (FakeDevices::Open{48000, 2, true}));
  EXPECT_EQ(devices->take(1, 9600).size(), 9600u);
  EXPECT_EQ(devices->wait_opens(3).size(), 3u);
  EXPECT_FALSE(devices->is_open(0));
  EXPECT_EQ(log.count("Audio playback stream lost; reopening it"), 1u);
  EXPECT_EQ(log.count("Failed to reopen audio playback: device refused"), 1u);
}

TEST(AudioDecoderThread, FramesWithoutSoundAddNothingToPlay) {
  const std::pair<const char*, std::string> cases[] = {{"empty frame", ""}, {"not Opus", "\xff\xff\xff"}};
  for (const auto& [name, data] : cases) {
    SCOPED_TRACE(name);
    auto devices = std::make_shared<FakeDevices>(OutputDevice{"speakers", 48000, 2});
    AudioDecoderThread thread(devices);
    thread.send(decoder_message::AudioFormat{audio_format(48000, 2)});
    zqh::AudioFrame frame;
    frame.set_data(data);
    thread.send(decoder_message::AudioFrame{frame});
    send_tone(thread, 48000, 2, 5);
    ASSERT_EQ(devices->wait_opens(1).size(), 1u);
    EXPECT_EQ(devices->take(0, 9600).size(), 9600u);  // the tone's five 20 ms frames only
  }
}

// The end of a session drops what the peer sent and the thread has not taken yet: no stream is
// opened and nothing decoded for it after the owner let go.
TEST(AudioDecoderThread, ClosingDropsWhatIsStillQueued) {
  auto devices = std::make_shared<FakeDevices>(OutputDevice{"speakers", 48000, 2});
  devices->hold();
  auto thread = std::make_unique<AudioDecoderThread>(devices);
  thread->send(decoder_message::AudioFormat{audio_format(48000, 2)});
  ASSERT_TRUE(devices->wait_held(1));  // the thread is busy opening the first stream
  for (uint32_t rate : {24000u, 16000u, 48000u}) {
    thread->send(decoder_message::AudioFormat{audio_format(rate, 2)});
    send_tone(*thread, rate, 2, 50);
  }
  std::thread closer([&] { thread.reset(); });
  std::this_thread::sleep_for(200ms);  // the owner has let go by now
  devices->release();
  closer.join();
  EXPECT_EQ(devices->wait_opens(1).size(), 1u);
}

// Opening a device can hold the thread (a slow or hung sound server) while the peer sends
// formats and frames as fast as it likes: what waits stays a bounded backlog, and the newest
// format is the one that plays.
TEST(AudioDecoderThread, WhatWaitsWhileADeviceOpensStaysABacklog) {
  auto devices = std::make_shared<FakeDevices>(OutputDevice{"speakers", 48000, 2});
  devices->hold();
  AudioDecoderThread thread(devices);
  thread.send(decoder_message::AudioFormat{audio_format(48000, 2)});
  ASSERT_TRUE(devices->wait_held(1));
  zqh::AudioFrame frame;
  frame.set_data("\xf8\xff\xfe");
  for (int i = 0; i < 5000; ++i) {
    thread.send(decoder_message::AudioFormat{audio_format(i % 2 ? 24000 : 16000, 2)});
    thread.send(decoder_message::AudioFrame{frame});
  }
  thread.send(decoder_message::AudioFormat{audio_format(48000, 1)});
  devices->release();
  const auto opens = devices->wait_open_of(1);
  EXPECT_LE(opens.size(), kAudioBacklog + 2);
  ASSERT_FALSE(opens.empty());
  EXPECT_EQ(opens.back(), (FakeDevices::Open{48000, 1, true}));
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
  if (!pulse_available()) VANTOR_SKIP_UNLESS_CI("no PulseAudio server (start it with scripts/test-services.sh)");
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

// Ends this process's playback streams on the sound server, as a restart of the server does.
void kill_own_playback_streams() {
  using audio_device::PulseContext;
  auto connected = PulseContext::connect("Failed to reach the sound server");
  ASSERT_TRUE(std::holds_alternative<std::unique_ptr<PulseContext>>(connected)) << std::get<std::string>(connected);
  PulseContext& server = *std::get<std::unique_ptr<PulseContext>>(connected);
  struct Query {
    PulseContext* server;
    std::vector<uint32_t> streams;
  } query{&server, {}};
  pa_threaded_mainloop_lock(server.loop);
  server.finish(pa_context_get_sink_input_info_list(
      server.context,
      [](pa_context*, const pa_sink_input_info* info, int eol, void* userdata) {
        auto* q = static_cast<Query*>(userdata);
        const char* pid = eol == 0 && info ? pa_proplist_gets(info->proplist, PA_PROP_APPLICATION_PROCESS_ID) : nullptr;
        if (pid && std::to_string(getpid()) == pid) q->streams.push_back(info->index);
        PulseContext::signal(q->server);
      },
      &query));
  for (uint32_t stream : query.streams) {
    server.finish(pa_context_kill_sink_input(
        server.context, stream, [](pa_context*, int, void* self) { PulseContext::signal(self); }, &server));
  }
  pa_threaded_mainloop_unlock(server.loop);
  ASSERT_FALSE(query.streams.empty()) << "no playback stream of this process";
}

TEST(AudioDecoderThread, PlaysOnAfterTheSoundServerEndsItsStream) {
  testkit::TempConfigHome home;
  if (!pulse_available()) VANTOR_SKIP_UNLESS_CI("no PulseAudio server (start it with scripts/test-services.sh)");
  testkit::LogCapture log;
  AudioDecoderThread thread;
  thread.send(decoder_message::AudioFormat{audio_format(48000, 2)});
  send_tone(thread, 48000, 2, 25);
  for (int i = 0; i < 100 && thread.samples_played() == 0; ++i) std::this_thread::sleep_for(20ms);
  ASSERT_GT(thread.samples_played(), 0u);

  kill_own_playback_streams();
  std::this_thread::sleep_for(200ms);  // the end reaches the stream
  const uint64_t played_before = thread.samples_played();
  send_tone(thread, 48000, 2, 25);
  uint64_t played = played_before;
  for (int i = 0; i < 150 && played == played_before; ++i) {
    std::this_thread::sleep_for(20ms);
    played = thread.samples_played();
  }
  EXPECT_NE(played, played_before) << "nothing played after the server ended the stream";
  EXPECT_EQ(log.count("Audio playback stream lost; reopening it"), 1u);
}

}  // namespace
}  // namespace vantor::client
