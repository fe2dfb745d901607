#pragma once

// Playback of the peer's audio: the ring of decoded samples shared with the device callback,
// the reader that the callback owns (5 ms fades over every gap, so underflows never click),
// and the output stream on the default PulseAudio sink.

#include <atomic>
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

// Interleaved f32 samples, oldest first, under a mutex; the generation moves on every discard.
struct PlaybackBuffer {
  struct Ring {
    std::vector<float> data;
    size_t read = 0;   // positions modulo 2 × capacity
    size_t write = 0;
    size_t size() const { return (write + 2 * data.size() - read) % (2 * data.size()); }
    size_t capacity() const { return data.size(); }
  };
  std::mutex mutex;
  Ring ring;
  std::atomic<uint64_t> generation{0};
  uint64_t samples_per_second = 96'000;

  PlaybackBuffer() { ring.data.resize(kInitialRingSamples); }
  // Three seconds of `sample_rate` × `channels`; queued samples are dropped.
  void resize(uint32_t sample_rate, uint16_t channels);
  // Appends samples; when they do not fit the oldest are dropped (and the generation moves).
  void push(std::span<const float> samples);
  size_t queued();
};

struct PlaybackStats {
  std::atomic<uint64_t> contention{0};
  std::atomic<bool> playing{false};
  std::atomic<bool> poisoned{false};
  std::atomic<uint64_t> samples_played{0};  // samples taken from the ring
};

class PlaybackReader {
 public:
  static std::variant<PlaybackReader, AudioPlaybackError> create(uint16_t channels, uint32_t sample_rate,
                                                                 std::shared_ptr<PlaybackBuffer> buffer,
                                                                 std::shared_ptr<PlaybackStats> stats);
  // Copies up to `wanted` whole frames' samples from the ring into scratch(); never waits.
  size_t read(size_t wanted);
  // The next output frame: fades in from the last output on data, out to silence without.
  std::variant<std::span<const float>, AudioPlaybackError> next_frame(std::optional<std::span<const float>> frame);
  const std::vector<float>& scratch() const { return scratch_; }
  uint16_t channels() const { return channels_; }

 private:
  PlaybackReader(uint16_t channels, uint32_t sample_rate, std::shared_ptr<PlaybackBuffer> buffer,
                 std::shared_ptr<PlaybackStats> stats);
  std::shared_ptr<PlaybackBuffer> buffer_;
  std::shared_ptr<PlaybackStats> stats_;
  std::vector<float> scratch_, last_, output_;
  uint16_t channels_;
  uint32_t ramp_length_, ramp_position_;
  bool data_mode_ = false;
  uint64_t generation_seen_;
  bool stopped_ = false;
};

// Fills a device buffer of `out.size()` samples from the reader.
void fill_playback(PlaybackReader& reader, std::span<float> out);

// An output stream on the default sink, pulling samples through its callback.
class PlaybackStream {
 public:
  // `period_frames` is the device buffer the stream asks for (the option
  // "audio-playback-period-frames", 480 when unset).
  static std::variant<std::unique_ptr<PlaybackStream>, std::string> open(uint32_t sample_rate, uint16_t channels,
                                                                        PlaybackReader reader, uint32_t period_frames);
  ~PlaybackStream();
  PlaybackStream(const PlaybackStream&) = delete;
  PlaybackStream& operator=(const PlaybackStream&) = delete;

  struct Impl;

 private:
  explicit PlaybackStream(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// The device buffer length the playback stream asks the sound server for.
uint32_t playback_period_frames();

}  // namespace vantor::client
