#pragma once

// What the capture callback does with a block of samples: converts them to float, cuts them
// into 10 ms chunks of the input, brings each chunk to the encoder's rate and channel layout
// and pushes it into the hand-off. Everything it needs is reserved when the stream is built,
// so the callback never allocates or waits in steady state.

#include "libs/zqh_common/src/error.h"
#include "src/audio_resampler/audio_resampler.h"
#include "src/server/audio_service/audio_capture_queue.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace vantor::server::audio_service {

// The device layer's sample formats, in its numbering.
enum class SampleFormat : uint8_t { I8 = 0, I16, I32, I64, U8, U16, U32, U64, F32, F64 };
std::string_view sample_format_name(SampleFormat format);

// Integers map to [-1, 1); floats pass (doubles rounded to float).
inline float sample_to_f32(int8_t x) { return static_cast<float>(x) / 128.0f; }
inline float sample_to_f32(int16_t x) { return static_cast<float>(x) / 32768.0f; }
inline float sample_to_f32(int32_t x) { return static_cast<float>(static_cast<double>(x) / 2147483648.0); }
inline float sample_to_f32(int64_t x) { return static_cast<float>(static_cast<double>(x) / 9223372036854775808.0); }
inline float sample_to_f32(uint8_t x) { return (static_cast<float>(x) - 128.0f) / 128.0f; }
inline float sample_to_f32(uint16_t x) { return (static_cast<float>(x) - 32768.0f) / 32768.0f; }
inline float sample_to_f32(uint32_t x) {
  return static_cast<float>((static_cast<double>(x) - 2147483648.0) / 2147483648.0);
}
inline float sample_to_f32(uint64_t x) {
  return static_cast<float>((static_cast<double>(x) - 9223372036854775808.0) / 9223372036854775808.0);
}
inline float sample_to_f32(float x) { return x; }
inline float sample_to_f32(double x) { return static_cast<float>(x); }

// The widest input the stereo encoder takes.
inline constexpr uint16_t kMaxCaptureChannels = 8;

// Mixes whole frames of `channels` (1 to 8) into the encoder's layout, appending to `out`
// (whose capacity the caller reserved). One or two channels pass unchanged.
void downmix_to_encoder_layout(std::span<const float> in, uint16_t channels, std::vector<float>& out);

class AudioCapturePipeline {
 public:
  // Refuses a rate below 100 Hz, no channels and more than eight.
  static zqh_common::Result<AudioCapturePipeline> create(uint32_t input_rate, uint16_t input_channels,
                                                        AudioCaptureQueue::Producer producer,
                                                        std::shared_ptr<std::atomic<bool>> stream_error);

  // The data callback: one block of interleaved samples of the stream's format.
  template <class T>
  void on_captured_samples(std::span<const T> block) {
    if (stream_error_->load()) return;
    note_first_block(block.size());
    for (const T& x : block) {
      const float s = sample_to_f32(x);
      note_sample(s);
      chunk_[chunk_pos_++] = s;
      if (chunk_pos_ == chunk_.size()) {
        chunk_pos_ = 0;
        if (!stream_error_->load()) process_or_flag();
      }
    }
  }

  // One input chunk: resample when the rates differ, downmix, push in 10 ms packets.
  zqh_common::Result<void> process(std::span<const float> chunk);

  uint32_t input_rate() const { return input_rate_; }
  uint32_t target_rate() const { return target_rate_; }
  uint16_t input_channels() const { return input_channels_; }
  uint16_t target_channels() const { return target_channels_; }

 private:
  AudioCapturePipeline(uint32_t input_rate, uint16_t input_channels, AudioCaptureQueue::Producer producer,
                       std::shared_ptr<std::atomic<bool>> stream_error);
  void note_first_block(size_t samples);
  void note_sample(float s) {
    if (!first_nonzero_) note_nonzero(s);
  }
  void note_nonzero(float s);
  void process_or_flag();
  void push_downmixed(std::span<const float> chunk);

  std::vector<float> chunk_;
  size_t chunk_pos_ = 0;
  std::optional<AudioResampler> resampler_;
  std::vector<float> resampled_;
  size_t output_chunk_ = 0;
  std::vector<float> downmixed_;
  AudioCaptureQueue::Producer producer_;
  uint32_t input_rate_, target_rate_;
  uint16_t input_channels_, target_channels_;
  std::shared_ptr<std::atomic<bool>> stream_error_;
  bool first_block_ = false;
  bool first_nonzero_ = false;
};

// The error callback: a lost device or a backend error flags the stream for a rebuild; other
// errors are only traced.
enum class StreamErrorKind { DeviceNotAvailable, BackendSpecific, Other };
void on_capture_stream_error(StreamErrorKind kind, const std::string& text, std::atomic<bool>& stream_error);

}  // namespace vantor::server::audio_service
