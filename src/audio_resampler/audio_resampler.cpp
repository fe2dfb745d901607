#include "src/audio_resampler/audio_resampler.h"

#include <algorithm>
#include <limits>

namespace vantor {

std::string to_string(const AudioResamplerError& error) {
  using namespace audio_resampler_error;
  if (auto* e = std::get_if<InvalidConfig>(&error)) {
    return "invalid audio resampler configuration: input_rate=" + std::to_string(e->config.input_rate) +
           ", output_rate=" + std::to_string(e->config.output_rate) + ", channels=" + std::to_string(e->config.channels);
  }
  if (auto* e = std::get_if<InvalidOutputFrameSize>(&error)) {
    return "invalid resampler output frame size: " + std::to_string(e->output_frames);
  }
  if (auto* e = std::get_if<IncompleteFrame>(&error)) {
    return "audio resampler input length " + std::to_string(e->samples) + " is not divisible by channel count " +
           std::to_string(e->channels);
  }
  return "audio resampler output capacity overflow";
}

AudioResampler::AudioResampler(AudioResamplerConfig config)
    : channels_(config.channels), input_rate_(config.input_rate), output_rate_(config.output_rate) {}

std::variant<AudioResampler, AudioResamplerError> AudioResampler::create(AudioResamplerConfig config) {
  if (config.input_rate == 0 || config.output_rate == 0 || config.channels == 0) {
    return audio_resampler_error::InvalidConfig{config};
  }
  return AudioResampler(config);
}

std::variant<AudioResampler, AudioResamplerError> AudioResampler::for_frame_size(AudioResamplerConfig config,
                                                                                 size_t output_frames) {
  if (output_frames == 0) return audio_resampler_error::InvalidOutputFrameSize{output_frames};
  auto created = create(config);
  if (auto* resampler = std::get_if<AudioResampler>(&created)) {
    // ceil(input_rate × output_frames / output_rate) + 2 frames feed one step.
    const unsigned __int128 frames =
        (static_cast<unsigned __int128>(config.input_rate) * output_frames + config.output_rate - 1) / config.output_rate + 2;
    const unsigned __int128 samples = frames * config.channels;
    if (samples > std::numeric_limits<size_t>::max()) return audio_resampler_error::CapacityOverflow{};
    resampler->pending_.reserve(static_cast<size_t>(samples));
  }
  return created;
}

std::optional<AudioResamplerError> AudioResampler::process(std::span<const float> input, std::vector<float>& output) {
  if (input.size() % channels_ != 0) return audio_resampler_error::IncompleteFrame{input.size(), channels_};
  const uint64_t frames = input.size() / channels_;
  uint64_t scaled = 0, room_frames = 0, room = 0;
  if (__builtin_mul_overflow(frames, uint64_t{output_rate_}, &scaled) ||
      __builtin_add_overflow(scaled / input_rate_, uint64_t{2}, &room_frames) ||
      __builtin_mul_overflow(room_frames, uint64_t{channels_}, &room)) {
    return audio_resampler_error::CapacityOverflow{};
  }
  output.reserve(output.size() + room);
  pending_.insert(pending_.end(), input.begin(), input.end());

  const uint64_t pending = pending_.size() / channels_;
  uint64_t whole = 0;
  for (;;) {
    whole = position_ / output_rate_;
    const uint64_t fraction = position_ % output_rate_;
    if (whole >= pending || (fraction != 0 && whole + 1 >= pending)) break;
    const float* a = &pending_[whole * channels_];
    const float* b = fraction != 0 ? a + channels_ : a;
    const float weight = static_cast<float>(static_cast<uint32_t>(fraction)) / static_cast<float>(output_rate_);
    for (size_t c = 0; c < channels_; ++c) output.push_back(a[c] + weight * (b[c] - a[c]));
    position_ += input_rate_;
  }
  const uint64_t consumed = std::min(whole, pending);
  pending_.erase(pending_.begin(), pending_.begin() + static_cast<ptrdiff_t>(consumed * channels_));
  position_ -= consumed * output_rate_;
  return std::nullopt;
}

}  // namespace vantor
