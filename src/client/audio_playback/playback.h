#pragma once

// Playback of the peer's audio: the ring of decoded samples shared with the device callback,
// the reader that the callback owns (5 ms fades over every gap, so underflows never click),
// and the device layer that opens output streams (PulseAudio's default sink; tests put a
// fake in its place).

#include "libs/zqh_common/src/rate_limiter.h"

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

namespace vantor::client {

namespace audio_playback_error {
struct InvalidConfig {
  uint32_t sample_rate;
  uint16_t channels;
};
struct IncompleteFrame {
  size_t samples;
  uint16_t channels;
};
struct FrameCountOverflow {};
}  // namespace audio_playback_error
using AudioPlaybackError = std::variant<audio_playback_error::InvalidConfig, audio_playback_error::IncompleteFrame,
                                        audio_playback_error::FrameCountOverflow>;
std::string to_string(const AudioPlaybackError& error);

inline constexpr size_t kInitialRingSamples = 288'000;  // 3 s of 48 kHz stereo
inline constexpr size_t kFillBuckets = 30;                // tenths of a second buffered, 0 to 2.9 s and more

// What every audio decoder thread of the process shares: the time the buffered latency was last
// looked at (milliseconds on the process clock, 0 before the first look) and the rate of
// capacity-discard reports.
struct PlaybackPacing {
  std::atomic<int64_t> last_trim_check_ms{0};
  zqh_common::RateLimiter discard_reports{std::chrono::seconds(5)};
};
PlaybackPacing& process_playback_pacing();

// Interleaved f32 samples, oldest first, under a mutex, written by the decoder thread and
// drained by the device callback. The generation moves on every discard and trim, so the reader
// fades over the gap.
struct PlaybackBuffer {
  struct Ring {
    std::vector<float> data;
    size_t read = 0;   // positions modulo 2 × capacity
    size_t write = 0;
    size_t size() const { return (write + 2 * data.size() - read) % (2 * data.size()); }
    size_t capacity() const { return data.size(); }
    void drop(size_t samples) { read = (read + samples) % (2 * data.size()); }
  };
  std::mutex mutex;
  Ring ring;
  std::atomic<uint64_t> generation{0};
  // Writer-only state: the samples of one frame, the fill unit (samples per second of the
  // stream) and how often each tenth of a second of fill was seen since the last latency check.
  uint16_t frame_samples = 2;
  uint64_t samples_per_second = 96'000;
  std::array<uint64_t, kFillBuckets> fill_histogram{};

  PlaybackBuffer() { ring.data.resize(kInitialRingSamples); }
  // Three seconds of `sample_rate` × `channels`, keeping the queued samples that fit.
  void resize(uint32_t sample_rate, uint16_t channels);
  // Appends samples, dropping the oldest when they do not fit (a write longer than the ring
  // keeps its last capacity samples). Every 12 seconds (process clock, shared through
  // `pacing`) trims old samples when the fill has stayed high since the last look.
  void write(std::span<const float> samples, PlaybackPacing& pacing);
  size_t queued();

 private:
  void trim_if_due(PlaybackPacing& pacing);
};

// State shared between a decoder thread and the callback of its stream.
struct PlaybackShared {
  std::atomic<uint64_t> contention{0};  // callback runs that found the ring locked
  zqh_common::RateLimiter contention_reports{std::chrono::seconds(5)};
  std::atomic<bool> reading{true};   // the callback still takes samples from the ring
  std::atomic<bool> poisoned{false};
  std::atomic<uint64_t> samples_played{0};  // samples taken from the ring
};

class PlaybackReader {
 public:
  static std::variant<PlaybackReader, AudioPlaybackError> create(uint16_t channels, uint32_t sample_rate,
                                                                 std::shared_ptr<PlaybackBuffer> buffer,
                                                                 std::shared_ptr<PlaybackShared> shared);
  // Copies up to `wanted` whole frames' samples from the ring into scratch(); never waits.
  size_t read(size_t wanted);
  // The next output frame: fades in from the last output on data, out to silence without.
  std::variant<std::span<const float>, AudioPlaybackError> next_frame(std::optional<std::span<const float>> frame);
  const std::vector<float>& scratch() const { return scratch_; }
  uint16_t channels() const { return channels_; }

 private:
  PlaybackReader(uint16_t channels, uint32_t sample_rate, std::shared_ptr<PlaybackBuffer> buffer,
                 std::shared_ptr<PlaybackShared> shared);
  std::shared_ptr<PlaybackBuffer> buffer_;
  std::shared_ptr<PlaybackShared> shared_;
  std::vector<float> scratch_, last_, output_;
  uint16_t channels_;
  uint32_t ramp_length_, ramp_position_;
  bool data_mode_ = false;
  uint64_t generation_seen_;
  bool stopped_ = false;
};

// Fills a device buffer of `out.size()` samples from the reader.
void fill_playback(PlaybackReader& reader, std::span<float> out);

// The default output device as the sound server reports it.
struct OutputDevice {
  std::string name;
  uint32_t sample_rate = 0;
  uint16_t channels = 0;
};

// An open output stream whose device thread drains a PlaybackReader; destroying it stops the
// callbacks before it returns.
class PlaybackStream {
 public:
  virtual ~PlaybackStream() = default;
  // True once the sound server dropped the stream (it restarted, say): nothing plays on it any more.
  virtual bool lost() const = 0;
};

// The audio device layer of playback: the default output device and float streams on it.
class AudioDevices {
 public:
  virtual ~AudioDevices() = default;
  virtual std::variant<OutputDevice, std::string> default_output() = 0;
  virtual std::variant<std::unique_ptr<PlaybackStream>, std::string> open_playback(uint32_t sample_rate,
                                                                                   uint16_t channels,
                                                                                   PlaybackReader reader) = 0;
};

// PulseAudio's default sink, one instance per process. Its streams ask the sound server for a
// device buffer of playback_period_frames().
std::shared_ptr<AudioDevices> pulse_audio_devices();

// The device buffer length the playback stream asks the sound server for.
uint32_t playback_period_frames();

}  // namespace vantor::client
