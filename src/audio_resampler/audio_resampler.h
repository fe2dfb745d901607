#pragma once

// Sample-rate conversion of interleaved 32-bit float audio (libsamplerate), one converter per
// stream so that consecutive chunks join without clicks.

#include "libs/zqh_common/src/error.h"

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

namespace vantor {

class AudioResampler {
 public:
  // Fails for a zero rate or channel count.
  static zqh_common::Result<std::unique_ptr<AudioResampler>> create(uint32_t from_rate, uint32_t to_rate,
                                                                    uint16_t channels);
  ~AudioResampler();
  AudioResampler(const AudioResampler&) = delete;
  AudioResampler& operator=(const AudioResampler&) = delete;

  // Converts one chunk (whole frames); the output holds about input × to / from frames.
  zqh_common::Result<std::vector<float>> process(std::span<const float> input);

 private:
  AudioResampler(void* state, double ratio, uint16_t channels) : state_(state), ratio_(ratio), channels_(channels) {}
  void* state_;
  double ratio_;
  uint16_t channels_;
};

}  // namespace vantor
