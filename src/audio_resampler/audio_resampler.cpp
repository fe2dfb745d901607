#include "src/audio_resampler/audio_resampler.h"

#include <samplerate.h>

namespace vantor {

using zqh_common::Error;

zqh_common::Result<std::unique_ptr<AudioResampler>> AudioResampler::create(uint32_t from_rate, uint32_t to_rate,
                                                                           uint16_t channels) {
  if (from_rate == 0 || to_rate == 0 || channels == 0) {
    return Error::invalid_input("invalid resampler configuration: " + std::to_string(from_rate) + " -> " +
                                std::to_string(to_rate) + ", channels=" + std::to_string(channels));
  }
  int error = 0;
  SRC_STATE* state = src_new(SRC_SINC_FASTEST, channels, &error);
  if (!state) return Error::other(src_strerror(error));
  return std::unique_ptr<AudioResampler>(new AudioResampler(state, double(to_rate) / double(from_rate), channels));
}

AudioResampler::~AudioResampler() { src_delete(static_cast<SRC_STATE*>(state_)); }

zqh_common::Result<std::vector<float>> AudioResampler::process(std::span<const float> input) {
  const long frames = static_cast<long>(input.size() / channels_);
  std::vector<float> out(static_cast<size_t>((frames * ratio_ + 16) * channels_));
  SRC_DATA data{};
  data.data_in = input.data();
  data.input_frames = frames;
  data.data_out = out.data();
  data.output_frames = static_cast<long>(out.size() / channels_);
  data.src_ratio = ratio_;
  data.end_of_input = 0;
  if (int error = src_process(static_cast<SRC_STATE*>(state_), &data); error != 0) {
    return Error::other(src_strerror(error));
  }
  out.resize(static_cast<size_t>(data.output_frames_gen) * channels_);
  return out;
}

}  // namespace vantor
