#include "src/client/audio_playback/playback.h"

#include "libs/zqh_common/src/config/local_config.h"
#include "src/client/log.h"

#include <pulse/pulseaudio.h>

#include <algorithm>
#include <charconv>
#include <cstring>

namespace vantor::client {

std::string to_string(const AudioPlaybackError& error) {
  using namespace audio_playback_error;
  if (auto* e = std::get_if<InvalidConfig>(&error)) {
    return "invalid audio playback configuration: sample_rate=" + std::to_string(e->sample_rate) +
           ", channels=" + std::to_string(e->channels);
  }
  if (auto* e = std::get_if<IncompleteFrame>(&error)) {
    return "audio playback frame has " + std::to_string(e->samples) + " samples for " + std::to_string(e->channels) +
           " channels";
  }
  return "audio playback transition frame count overflow";
}

void PlaybackBuffer::resize(uint32_t sample_rate, uint16_t channels) {
  const size_t capacity = size_t{sample_rate} * channels * 3;
  size_t old;
  {
    std::lock_guard lock(mutex);
    old = ring.capacity();
  }
  if (old == capacity || capacity == 0) return;
  std::vector<float> storage(capacity);
  {
    std::lock_guard lock(mutex);
    ring.data = std::move(storage);
    ring.read = ring.write = 0;
  }
  samples_per_second = uint64_t{sample_rate} * channels;
  client_log()->info("Audio buffer resized from {} to {}", old, capacity);
}

void PlaybackBuffer::push(std::span<const float> samples) {
  std::lock_guard lock(mutex);
  const size_t cap = ring.capacity();
  if (samples.size() > cap) samples = samples.subspan(samples.size() - cap);
  const size_t room = cap - ring.size();
  if (samples.size() > room) {
    ring.read = (ring.read + (samples.size() - room)) % (2 * cap);
    generation.fetch_add(1);
  }
  for (float s : samples) {
    ring.data[ring.write % cap] = s;
    ring.write = (ring.write + 1) % (2 * cap);
  }
}

size_t PlaybackBuffer::queued() {
  std::lock_guard lock(mutex);
  return ring.size();
}

std::variant<PlaybackReader, AudioPlaybackError> PlaybackReader::create(uint16_t channels, uint32_t sample_rate,
                                                                        std::shared_ptr<PlaybackBuffer> buffer,
                                                                        std::shared_ptr<PlaybackStats> stats) {
  if (channels == 0 || sample_rate < 200) return audio_playback_error::InvalidConfig{sample_rate, channels};
  return PlaybackReader(channels, sample_rate, std::move(buffer), std::move(stats));
}

PlaybackReader::PlaybackReader(uint16_t channels, uint32_t sample_rate, std::shared_ptr<PlaybackBuffer> buffer,
                               std::shared_ptr<PlaybackStats> stats)
    : buffer_(std::move(buffer)),
      stats_(std::move(stats)),
      last_(channels, 0.0f),
      output_(channels, 0.0f),
      channels_(channels),
      ramp_length_(sample_rate / 200),
      ramp_position_(sample_rate / 200),
      generation_seen_(buffer_->generation.load()) {
  std::lock_guard lock(buffer_->mutex);
  scratch_.resize(buffer_->ring.capacity());
}

size_t PlaybackReader::read(size_t wanted) {
  if (stopped_) return 0;
  std::unique_lock lock(buffer_->mutex, std::try_to_lock);
  if (!lock.owns_lock()) {
    stats_->contention.fetch_add(1);
    return 0;
  }
  auto& ring = buffer_->ring;
  const size_t cap = ring.capacity();
  wanted = std::min(wanted, scratch_.size());
  const size_t take = channels_ * (std::min(ring.size(), wanted) / channels_);
  for (size_t i = 0; i < take; ++i) {
    scratch_[i] = ring.data[ring.read % cap];
    ring.read = (ring.read + 1) % (2 * cap);
  }
  lock.unlock();
  stats_->samples_played.fetch_add(take);
  if (const uint64_t g = buffer_->generation.load(); g != generation_seen_) {
    last_ = output_;
    ramp_position_ = 0;
    generation_seen_ = g;
  }
  return take;
}

std::variant<std::span<const float>, AudioPlaybackError> PlaybackReader::next_frame(
    std::optional<std::span<const float>> frame) {
  if (frame) {
    if (frame->size() != channels_) return audio_playback_error::IncompleteFrame{frame->size(), channels_};
    if (!data_mode_) {
      last_ = output_;
      ramp_position_ = 0;
      data_mode_ = true;
    }
  } else if (data_mode_) {
    last_ = output_;
    ramp_position_ = 0;
    data_mode_ = false;
  }
  float gain = 1.0f;
  if (ramp_position_ < ramp_length_) {
    ++ramp_position_;
    gain = float(ramp_position_) / float(ramp_length_);
  }
  for (size_t c = 0; c < channels_; ++c) {
    output_[c] = frame ? gain * (*frame)[c] + (1.0f - gain) * last_[c] : (1.0f - gain) * last_[c];
  }
  return std::span<const float>(output_);
}

void fill_playback(PlaybackReader& reader, std::span<float> out) {
  const size_t channels = reader.channels();
  if (out.empty()) return;
  const size_t got = reader.read(out.size());
  for (size_t i = 0; i * channels < out.size(); ++i) {
    std::optional<std::span<const float>> in;
    if ((i + 1) * channels <= got) in = std::span<const float>(reader.scratch().data() + i * channels, channels);
    const size_t n = std::min(channels, out.size() - i * channels);
    auto next = reader.next_frame(in);
    if (auto* frame = std::get_if<std::span<const float>>(&next)) {
      std::copy_n(frame->begin(), n, out.begin() + i * channels);
    } else {
      client_log()->error("Failed to recover audio underflow: {}", to_string(std::get<AudioPlaybackError>(next)));
      std::fill_n(out.begin() + i * channels, n, 0.0f);
    }
  }
}

uint32_t playback_period_frames() {
  const std::string text = zqh_common::config::LocalConfig::get_option("audio-playback-period-frames");
  uint32_t value = 0;
  auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || ptr != text.data() + text.size() || value == 0) return 480;
  return value;
}

struct PlaybackStream::Impl {
  pa_threaded_mainloop* loop = nullptr;
  pa_context* context = nullptr;
  pa_stream* stream = nullptr;
  std::optional<PlaybackReader> reader;
  std::vector<float> block;

  ~Impl() {
    if (loop) pa_threaded_mainloop_stop(loop);
    if (stream) {
      pa_stream_disconnect(stream);
      pa_stream_unref(stream);
    }
    if (context) {
      pa_context_disconnect(context);
      pa_context_unref(context);
    }
    if (loop) pa_threaded_mainloop_free(loop);
  }

  static void on_context_state(pa_context*, void* self) {
    pa_threaded_mainloop_signal(static_cast<Impl*>(self)->loop, 0);
  }
  static void on_stream_state(pa_stream*, void* self) {
    pa_threaded_mainloop_signal(static_cast<Impl*>(self)->loop, 0);
  }
  // The sound server asks for `bytes`: the device callback of this stream.
  static void on_write(pa_stream* s, size_t bytes, void* userdata) {
    auto* self = static_cast<Impl*>(userdata);
    const size_t samples = bytes / sizeof(float);
    self->block.resize(samples);
    fill_playback(*self->reader, self->block);
    pa_stream_write(s, self->block.data(), samples * sizeof(float), nullptr, 0, PA_SEEK_RELATIVE);
  }
};

PlaybackStream::PlaybackStream(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
PlaybackStream::~PlaybackStream() = default;

std::variant<std::unique_ptr<PlaybackStream>, std::string> PlaybackStream::open(uint32_t sample_rate, uint16_t channels,
                                                                               PlaybackReader reader,
                                                                               uint32_t period_frames) {
  auto impl = std::make_unique<Impl>();
  impl->reader.emplace(std::move(reader));
  impl->loop = pa_threaded_mainloop_new();
  if (!impl->loop) return std::string("Failed to get default output device");
  impl->context = pa_context_new(pa_threaded_mainloop_get_api(impl->loop), "Vantor");
  if (!impl->context) return std::string("Failed to get default output device");
  pa_context_set_state_callback(impl->context, Impl::on_context_state, impl.get());
  if (pa_context_connect(impl->context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
    return std::string("Failed to get default output device: ") + pa_strerror(pa_context_errno(impl->context));
  }
  pa_threaded_mainloop_lock(impl->loop);
  pa_threaded_mainloop_start(impl->loop);
  std::string error;
  for (;;) {
    const auto state = pa_context_get_state(impl->context);
    if (state == PA_CONTEXT_READY) break;
    if (!PA_CONTEXT_IS_GOOD(state)) {
      error = std::string("Failed to get default output device: ") + pa_strerror(pa_context_errno(impl->context));
      break;
    }
    pa_threaded_mainloop_wait(impl->loop);
  }
  if (error.empty()) {
    pa_sample_spec sample_format{PA_SAMPLE_FLOAT32LE, sample_rate, static_cast<uint8_t>(channels)};
    impl->stream = pa_stream_new(impl->context, "playback", &sample_format, nullptr);
    if (!impl->stream) {
      error = "Failed to build output stream";
    } else {
      pa_stream_set_state_callback(impl->stream, Impl::on_stream_state, impl.get());
      pa_stream_set_write_callback(impl->stream, Impl::on_write, impl.get());
      pa_buffer_attr attr{};
      attr.maxlength = static_cast<uint32_t>(-1);
      attr.tlength = period_frames * channels * sizeof(float) * 2;
      attr.prebuf = static_cast<uint32_t>(-1);
      attr.minreq = period_frames * channels * sizeof(float);
      attr.fragsize = static_cast<uint32_t>(-1);
      const auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_ADJUST_LATENCY);
      if (pa_stream_connect_playback(impl->stream, nullptr, &attr, flags, nullptr, nullptr) < 0) {
        error = std::string("Failed to build output stream: ") + pa_strerror(pa_context_errno(impl->context));
      } else {
        for (;;) {
          const auto state = pa_stream_get_state(impl->stream);
          if (state == PA_STREAM_READY) break;
          if (!PA_STREAM_IS_GOOD(state)) {
            error = std::string("Failed to play output stream: ") + pa_strerror(pa_context_errno(impl->context));
            break;
          }
          pa_threaded_mainloop_wait(impl->loop);
        }
      }
    }
  }
  pa_threaded_mainloop_unlock(impl->loop);
  if (!error.empty()) return error;
  return std::unique_ptr<PlaybackStream>(new PlaybackStream(std::move(impl)));
}

}  // namespace vantor::client
