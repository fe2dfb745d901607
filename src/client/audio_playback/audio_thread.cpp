#include "src/client/audio_playback/audio_thread.h"

#include "src/audio_resampler/audio_resampler.h"
#include "src/client/log.h"

#include <opus/opus.h>

namespace vantor::client {

namespace {

constexpr int kMaxOpusFrame = 5760;  // 120 ms at 48 kHz

struct OpusDecoderPtr {
  OpusDecoder* decoder = nullptr;
  ~OpusDecoderPtr() {
    if (decoder) opus_decoder_destroy(decoder);
  }
};

}  // namespace

struct AudioDecoderThread::Handler {
  std::shared_ptr<OpusDecoderPtr> decoder;
  uint32_t remote_rate = 0;
  uint16_t remote_channels = 0;
  std::unique_ptr<AudioResampler> resampler;
  std::vector<float> decoded;
  std::shared_ptr<PlaybackBuffer> buffer = std::make_shared<PlaybackBuffer>();
  std::shared_ptr<PlaybackStats> stats = std::make_shared<PlaybackStats>();
  std::unique_ptr<PlaybackStream> stream;
};

namespace {

void on_format(std::unique_ptr<AudioDecoderThread::Handler>& handler, const zqh::AudioFormat& format) {
  const uint32_t rate = format.sample_rate();
  const auto channels = static_cast<uint16_t>(format.channels());
  client_log()->debug("recved audio format, sample rate={}", rate);
  if (channels != 1 && channels != 2) {
    client_log()->error("Unsupported audio channel count: {}", channels);
    return;
  }
  int err = 0;
  auto decoder = std::make_shared<OpusDecoderPtr>();
  decoder->decoder = opus_decoder_create(static_cast<opus_int32>(rate), channels, &err);
  if (!decoder->decoder) {
    client_log()->error("Failed to create audio decoder: {}", opus_strerror(err));
    return;
  }
  const bool same = handler && handler->stream && handler->remote_rate == rate && handler->remote_channels == channels;
  auto next = std::make_unique<AudioDecoderThread::Handler>();
  next->decoder = decoder;
  next->remote_rate = rate;
  next->remote_channels = channels;
  next->decoded.resize(size_t{kMaxOpusFrame} * channels);
  std::string error;
  if (rate != kDeviceSampleRate) {
    auto resampler = AudioResampler::create(rate, kDeviceSampleRate, channels);
    if (resampler) {
      next->resampler = std::move(*resampler);
    } else {
      error = resampler.error().message;
    }
  }
  if (error.empty()) {
    next->buffer->resize(kDeviceSampleRate, channels);
    auto reader = PlaybackReader::create(channels, kDeviceSampleRate, next->buffer, next->stats);
    if (auto* e = std::get_if<AudioPlaybackError>(&reader)) {
      error = to_string(*e);
    } else {
      auto opened = PlaybackStream::open(kDeviceSampleRate, channels, std::move(std::get<PlaybackReader>(reader)),
                                         playback_period_frames());
      if (auto* s = std::get_if<std::unique_ptr<PlaybackStream>>(&opened)) {
        next->stream = std::move(*s);
      } else {
        error = std::get<std::string>(opened);
      }
    }
  }
  if (error.empty()) {
    handler = std::move(next);
    return;
  }
  if (same) {
    client_log()->error("Failed to replace audio playback stream; keeping the existing compatible stream: {}", error);
    handler->decoder = decoder;
    return;
  }
  client_log()->error("Failed to start audio playback: {}", error);
  handler = std::make_unique<AudioDecoderThread::Handler>();
}

void on_frame(AudioDecoderThread::Handler& h, const zqh::AudioFrame& frame) {
  if (h.stats->contention.load() != 0) {
    audio_log()->debug("Audio playback PCM buffer contention: callbacks={}", h.stats->contention.exchange(0));
  }
  if (h.stats->poisoned.exchange(false)) audio_log()->error("Audio playback stopped reading a poisoned PCM buffer");
  if (!h.stream || !h.decoder) return;
  const auto& data = frame.data();
  const int n = opus_decode_float(h.decoder->decoder, reinterpret_cast<const unsigned char*>(data.data()),
                                  static_cast<opus_int32>(data.size()), h.decoded.data(), kMaxOpusFrame, 0);
  if (n < 0) {
    client_log()->warn("Failed to decode audio frame: {}", opus_strerror(n));
    return;
  }
  std::span<const float> pcm(h.decoded.data(), size_t(n) * h.remote_channels);
  if (h.resampler) {
    auto converted = h.resampler->process(pcm);
    if (!converted) {
      client_log()->error("Failed to resample decoded audio: {}", converted.error().message);
      return;
    }
    h.buffer->push(*converted);
  } else {
    h.buffer->push(pcm);
  }
}

}  // namespace

AudioDecoderThread::AudioDecoderThread()
    : channel_(std::make_shared<BlockingChannel<DecoderMessage>>()), current_(std::make_shared<Current>()) {
  thread_ = std::thread([channel = channel_, current = current_] {
    std::unique_ptr<Handler> handler;
    while (auto message = channel->recv()) {
      if (auto* f = std::get_if<decoder_message::AudioFormat>(&*message)) {
        on_format(handler, f->format);
        std::lock_guard lock(current->mutex);
        current->stats = handler ? handler->stats : nullptr;
      } else if (auto* a = std::get_if<decoder_message::AudioFrame>(&*message)) {
        if (handler) on_frame(*handler, a->frame);
      }
    }
    client_log()->info("Audio decoder loop exits");
  });
}

AudioDecoderThread::~AudioDecoderThread() {
  channel_->close();
  if (thread_.joinable()) thread_.join();
}

uint64_t AudioDecoderThread::samples_played() const {
  std::lock_guard lock(current_->mutex);
  return current_->stats ? current_->stats->samples_played.load() : 0;
}

}  // namespace vantor::client
