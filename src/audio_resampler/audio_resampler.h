#pragma once

// Sample-rate conversion of interleaved 32-bit float audio by linear interpolation between
// neighbouring input frames. One converter per stream: it keeps the input frames it still needs
// and its fractional position between blocks, so a stream cut into blocks of any length gives
// the same output as the whole stream at once. Not thread-safe; an error leaves it unchanged.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

namespace vantor {

struct AudioResamplerConfig {
  uint32_t input_rate = 0;   // frames per second
  uint32_t output_rate = 0;  // frames per second
  uint16_t channels = 0;
};

namespace audio_resampler_error {
struct InvalidConfig {
  AudioResamplerConfig config;
};
struct InvalidOutputFrameSize {
  size_t output_frames;
};
struct IncompleteFrame {
  size_t samples;
  size_t channels;
};
struct CapacityOverflow {};
}  // namespace audio_resampler_error
using AudioResamplerError =
    std::variant<audio_resampler_error::InvalidConfig, audio_resampler_error::InvalidOutputFrameSize,
                 audio_resampler_error::IncompleteFrame, audio_resampler_error::CapacityOverflow>;
std::string to_string(const AudioResamplerError& error);

class AudioResampler {
 public:
  // Refuses a zero rate or channel count.
  static std::variant<AudioResampler, AudioResamplerError> create(AudioResamplerConfig config);
  // For a caller that asks `output_frames` frames per step: refuses a step of 0 frames and an
  // input per step that no buffer could hold; reserves the pending input for one step.
  static std::variant<AudioResampler, AudioResamplerError> for_frame_size(AudioResamplerConfig config,
                                                                          size_t output_frames);

  // Converts whole interleaved frames (any number, none included) and appends the result to
  // `output`. Nothing on success.
  [[nodiscard]] std::optional<AudioResamplerError> process(std::span<const float> input, std::vector<float>& output);

  // Input frames received and not yet consumed (the next output needs them).
  size_t pending_frames() const { return pending_.size() / channels_; }
  // Where the next output frame lies after the first pending frame, in 1/output_rate of a frame.
  uint64_t position() const { return position_; }

 private:
  explicit AudioResampler(AudioResamplerConfig config);

  std::vector<float> pending_;
  size_t channels_;
  uint64_t position_ = 0;
  uint32_t input_rate_;
  uint32_t output_rate_;
};

}  // namespace vantor
