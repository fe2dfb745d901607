#include "src/server/audio_service/audio_capture.h"

#include "libs/base/src/wire/media_rules.h"
#include "libs/zqh_common/src/lib/log.h"

#include <array>
#include <cmath>
#include <numbers>

namespace vantor::server::audio_service {
namespace {

constexpr const char* kDeviceTarget = "vantor::server::audio_service::device_impl";
constexpr const char* kErrorTarget = "vantor::server::audio_service::audio_capture_error";

// Left and right gains of each input channel for 4 to 8 channels: each channel sits at its
// speaker's place in the usual surround layout of that width (quad; 5.0; 5.1; 6.1; 7.1) and is
// panned with constant power; the low-frequency channel sits in the middle. Each side is
// normalised so a signal present on every channel keeps its level. The record stream asks the
// sound server for exactly these orders (device_impl.cpp).
struct Gains {
  std::array<float, kMaxCaptureChannels> left{};
  std::array<float, kMaxCaptureChannels> right{};
};

constexpr std::array<std::array<float, kMaxCaptureChannels>, 5> kPans = {{
    {-1, 1, -1, 1},                 // FL FR RL RR
    {-1, 1, 0, -1, 1},              // FL FR FC RL RR
    {-1, 1, 0, 0, -1, 1},           // FL FR FC LFE RL RR
    {-1, 1, 0, 0, 0, -1, 1},        // FL FR FC LFE RC SL SR
    {-1, 1, 0, 0, -1, 1, -1, 1},    // FL FR FC LFE RL RR SL SR
}};

Gains gains_for(uint16_t channels) {
  Gains g;
  float left_sum = 0, right_sum = 0;
  for (uint16_t c = 0; c < channels; ++c) {
    const float angle = (kPans[channels - 4][c] + 1.0f) * std::numbers::pi_v<float> / 4.0f;
    g.left[c] = std::cos(angle);
    g.right[c] = std::sin(angle);
    if (std::abs(g.left[c]) < 1e-6f) g.left[c] = 0;
    if (std::abs(g.right[c]) < 1e-6f) g.right[c] = 0;
    left_sum += g.left[c];
    right_sum += g.right[c];
  }
  for (uint16_t c = 0; c < channels; ++c) {
    g.left[c] /= left_sum;
    g.right[c] /= right_sum;
  }
  return g;
}

const std::array<Gains, 5>& surround_gains() {
  static const std::array<Gains, 5> gains = {gains_for(4), gains_for(5), gains_for(6), gains_for(7), gains_for(8)};
  return gains;
}

}  // namespace

std::string_view sample_format_name(SampleFormat format) {
  static constexpr std::array<std::string_view, 10> kNames = {"I8", "I16", "I32", "I64", "U8",
                                                              "U16", "U32", "U64", "F32", "F64"};
  return kNames[static_cast<size_t>(format)];
}

void downmix_to_encoder_layout(std::span<const float> in, uint16_t channels, std::vector<float>& out) {
  if (channels == 0) return;
  const size_t frames = in.size() / channels;
  if (channels <= 2) {
    out.insert(out.end(), in.begin(), in.begin() + static_cast<std::ptrdiff_t>(frames * channels));
    return;
  }
  if (channels == 3) {
    for (size_t f = 0; f < frames; ++f) {
      const float* x = &in[f * 3];
      out.push_back(2.0f / 3.0f * x[0] + 1.0f / 3.0f * x[2]);
      out.push_back(2.0f / 3.0f * x[1] + 1.0f / 3.0f * x[2]);
    }
    return;
  }
  const Gains& g = surround_gains()[channels - 4];
  for (size_t f = 0; f < frames; ++f) {
    const float* x = &in[f * channels];
    float l = 0, r = 0;
    for (uint16_t c = 0; c < channels; ++c) {
      l += g.left[c] * x[c];
      r += g.right[c] * x[c];
    }
    out.push_back(l);
    out.push_back(r);
  }
}

zqh_common::Result<AudioCapturePipeline> AudioCapturePipeline::create(uint32_t input_rate, uint16_t input_channels,
                                                                     AudioCaptureQueue::Producer producer,
                                                                     std::shared_ptr<std::atomic<bool>> stream_error) {
  if (input_rate < 100 || input_channels == 0 || input_channels > kMaxCaptureChannels) {
    return zqh_common::Error::invalid_input("Invalid audio capture layout: sample_rate=" + std::to_string(input_rate) +
                                            ", channels=" + std::to_string(input_channels));
  }
  AudioCapturePipeline pipeline(input_rate, input_channels, std::move(producer), std::move(stream_error));
  if (input_rate != pipeline.target_rate_) {
    auto made = AudioResampler::for_frame_size({input_rate, pipeline.target_rate_, input_channels},
                                               pipeline.target_rate_ / 100);
    if (auto* error = std::get_if<AudioResamplerError>(&made)) return zqh_common::Error::invalid_input(to_string(*error));
    pipeline.resampler_.emplace(std::move(std::get<AudioResampler>(made)));
  }
  return pipeline;
}

AudioCapturePipeline::AudioCapturePipeline(uint32_t input_rate, uint16_t input_channels,
                                           AudioCaptureQueue::Producer producer,
                                           std::shared_ptr<std::atomic<bool>> stream_error)
    : producer_(std::move(producer)),
      input_rate_(input_rate),
      input_channels_(input_channels),
      stream_error_(std::move(stream_error)) {
  const zqh::AudioFormat format = base::media::audio_format_for_device(input_channels, input_rate);
  target_rate_ = format.sample_rate();
  target_channels_ = static_cast<uint16_t>(format.channels());
  const size_t target_frames = target_rate_ / 100;
  chunk_.assign(static_cast<size_t>(input_channels) * (input_rate / 100), 0.0f);
  output_chunk_ = static_cast<size_t>(input_channels) * target_frames;
  resampled_.reserve(2 * static_cast<size_t>(input_channels) * (target_frames + 1));
  downmixed_.reserve(target_frames * target_channels_);
}

void AudioCapturePipeline::note_first_block(size_t samples) {
  if (first_block_ || samples == 0) return;
  first_block_ = true;
  ZLOG_INFO(kDeviceTarget, "Audio capture received first PCM block: {} samples", samples);
}

void AudioCapturePipeline::note_nonzero(float s) {
  if (!std::isfinite(s) || s == 0.0f) return;
  first_nonzero_ = true;
  ZLOG_INFO(kDeviceTarget, "Audio capture received first nonzero PCM");
}

void AudioCapturePipeline::process_or_flag() {
  auto done = process(chunk_);
  if (done) return;
  stream_error_->store(true);
  ZLOG_ERROR(kErrorTarget, "Failed to process captured audio frame; requesting stream restart: {}",
             done.error().message);
}

zqh_common::Result<void> AudioCapturePipeline::process(std::span<const float> chunk) {
  if (!resampler_) {
    push_downmixed(chunk);
    return {};
  }
  if (auto error = resampler_->process(chunk, resampled_)) {
    return zqh_common::Error::other("Failed to resample captured audio from " + std::to_string(input_rate_) +
                                    " Hz to " + std::to_string(target_rate_) + " Hz: " + to_string(*error));
  }
  size_t taken = 0;
  while (resampled_.size() - taken >= output_chunk_) {
    push_downmixed(std::span<const float>(resampled_).subspan(taken, output_chunk_));
    taken += output_chunk_;
  }
  resampled_.erase(resampled_.begin(), resampled_.begin() + static_cast<std::ptrdiff_t>(taken));
  return {};
}

void AudioCapturePipeline::push_downmixed(std::span<const float> chunk) {
  downmixed_.clear();
  downmix_to_encoder_layout(chunk, input_channels_, downmixed_);
  producer_.push(downmixed_);
}

void on_capture_stream_error(StreamErrorKind kind, const std::string& text, std::atomic<bool>& stream_error) {
  if (kind == StreamErrorKind::Other) {
    ZLOG_TRACE(kErrorTarget, "an error occurred on stream: {}", text);
    return;
  }
  ZLOG_ERROR(kErrorTarget, "Audio capture stream interrupted: {}", text);
  stream_error.store(true);
}

}  // namespace vantor::server::audio_service
