/*
 * Moves decoded samples from the decoder thread to PulseAudio. write() puts them in the ring; the
 * device callback runs fill_playback(), which takes a block with read(), passes it frame by frame
 * through next_frame() for fading and hands the result to the server. The writer waits for the
 * ring's mutex, while the callback only tries it and fades towards silence if it is taken. A
 * generation counter tells the reader that samples were cut out. The ring must have its final size
 * before a reader is created on it.
 */
#include "src/client/audio_playback/playback.h"

#include "libs/zqh_common/src/async/clock.h"
#include "libs/zqh_common/src/config/local_config.h"
#include "src/audio_device/pulse_context.h"
#include "src/client/log.h"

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

// One instance serves the decoder threads of the process, so they share one 12 second clock: the
// thread whose write finds it due looks at its own ring only, and the others wait for a later
// turn.
PlaybackPacing& process_playback_pacing() {
  static PlaybackPacing pacing;
  return pacing;
}

void PlaybackBuffer::resize(uint32_t sample_rate, uint16_t channels) {
  const size_t capacity = size_t{sample_rate} * channels * 3;
  // An empty ring would make its position arithmetic divide by zero, so the old size stays.
  if (capacity == 0) return;
  frame_samples = channels;
  samples_per_second = uint64_t{sample_rate} * channels;
  // Allocated before the lock is taken, so that a callback is not shut out meanwhile.
  std::vector<float> storage(capacity);
  size_t old;
  {
    std::lock_guard lock(mutex);
    old = ring.capacity();
    if (old == capacity) return;
    // When the ring shrinks, the oldest samples are kept and the newest are lost. If kept equals
    // the capacity, write is one capacity ahead of read, which counts as full; positions modulo
    // the capacity alone would look empty.
    const size_t kept = std::min(ring.size(), capacity);
    for (size_t i = 0; i < kept; ++i) storage[i] = ring.data[(ring.read + i) % old];
    ring.data = std::move(storage);
    ring.read = 0;
    ring.write = kept;
  }
  client_log()->info("Audio buffer resized from {} to {}", old, capacity);
}

void PlaybackBuffer::write(std::span<const float> samples, PlaybackPacing& pacing) {
  const size_t n = samples.size();
  size_t overflow = 0;
  uint64_t generation_now = 0;
  {
    std::lock_guard lock(mutex);
    const size_t capacity = ring.capacity();
    const size_t filled = ring.size();
    size_t free = capacity - filled;
    // With capacity 10 and 8 queued, a write of 5 drops 3 old samples. A write of 12 drops all 8
    // and skips its own first 2, and the overflow below is 8 + 12 - 10 = 10.
    if (free < n) {
      const size_t dropped = std::min(filled, n - free);
      ring.drop(dropped);
      free += dropped;
    }
    if (n > free) samples = samples.subspan(n - free);
    for (float s : samples) {
      ring.data[ring.write % capacity] = s;
      ring.write = (ring.write + 1) % (2 * capacity);
    }
    if (filled + n > capacity) {
      overflow = filled + n - capacity;
      // Raised under the lock, so a reader that later takes samples from behind the gap also sees
      // the new number.
      generation_now = generation.fetch_add(1) + 1;
    }
    // One count per write. At 96000 samples per second, 62400 queued samples fall in bucket 6, and
    // a full ring of 288000 would give 30, so it is capped at 29.
    fill_histogram[std::min<uint64_t>(ring.size() * 10 / samples_per_second, kFillBuckets - 1)] += 1;
  }
  if (overflow > 0) {
    if (auto count = pacing.discard_reports.check(zqh_common::clock().now())) {
      audio_log()->debug(zqh_common::RateLimiter::with_count(
          fmt::format("Audio buffer capacity discard: samples={}, generation={}", overflow, generation_now), *count));
    }
  }
  // Called with the lock released, because it takes the same non-recursive mutex.
  trim_if_due(pacing);
}

void PlaybackBuffer::trim_if_due(PlaybackPacing& pacing) {
  const int64_t now = zqh_common::get_time();
  int64_t last = pacing.last_trim_check_ms.load();
  // The first look only starts the clock.
  if (last == 0) {
    pacing.last_trim_check_ms.compare_exchange_strong(last, now);
    return;
  }
  // Of several threads that find the look due, the exchange lets one through.
  if (now - last < 12'000 || !pacing.last_trim_check_ms.compare_exchange_strong(last, now)) return;
  size_t skip = 0;
  uint64_t level = 0, lead_level = 0, generation_now = 0;
  {
    std::lock_guard lock(mutex);
    const auto fullest = std::max_element(fill_histogram.begin(), fill_histogram.end());  // the first of equals
    // Always finds a bucket, since write() has just counted one.
    const auto first_used = std::find_if(fill_histogram.begin(), fill_histogram.end(), [](uint64_t n) { return n != 0; });
    const auto bucket = static_cast<uint64_t>(fullest - fill_histogram.begin());
    const auto lead = static_cast<uint64_t>(first_used - fill_histogram.begin());
    // Cleared even when nothing is trimmed, so the next look judges only the writes since this
    // one.
    fill_histogram.fill(0);
    if (bucket < 6) return;
    // The trim depends on the lowest fill seen as well as the commonest. With lowest bucket 6 and
    // commonest 10, lead_level is 4 and level is min(10, 16) = 10, so a ring of 288000 skips 24000
    // samples, a quarter of a second in 48 kHz stereo. A lowest bucket of 0 or 1 gives 0 and no
    // trim: the ring has nearly run dry.
    lead_level = 2 * lead / 3;
    level = std::min(bucket, 4 * lead_level);
    skip = level * ring.capacity() / 120;
    // An even count of whole frames: the reader goes on at a frame's first channel.
    const size_t unit = frame_samples % 2 == 0 ? frame_samples : 2 * size_t{frame_samples};
    // Rounds up to the unit: with 6 channels, 2500 becomes 2502.
    skip = (skip + unit - 1) / unit * unit;
    // The queue may have drained since the counts were made, so a trim must stay under a third of
    // what is there now.
    if (skip == 0 || 3 * skip >= ring.size()) return;
    ring.drop(skip);
    generation_now = generation.fetch_add(1) + 1;
  }
  audio_log()->info("skip {}, based {} {}, generation={}", skip, level, lead_level, generation_now);
}

size_t PlaybackBuffer::queued() {
  std::lock_guard lock(mutex);
  return ring.size();
}

std::variant<PlaybackReader, AudioPlaybackError> PlaybackReader::create(uint16_t channels, uint32_t sample_rate,
                                                                        std::shared_ptr<PlaybackBuffer> buffer,
                                                                        std::shared_ptr<PlaybackShared> shared) {
  // Zero channels would divide by zero in read(), and a rate under 200 would leave a fade of no
  // frames. At 48000 Hz the fade is 240 frames.
  if (channels == 0 || sample_rate < 200) return audio_playback_error::InvalidConfig{sample_rate, channels};
  return PlaybackReader(channels, sample_rate, std::move(buffer), std::move(shared));
}

// The fade position starts at its end, so no fade is running. The first data frame then starts one
// from the zeros in output_. Discards made before this point are already counted as seen.
PlaybackReader::PlaybackReader(uint16_t channels, uint32_t sample_rate, std::shared_ptr<PlaybackBuffer> buffer,
                               std::shared_ptr<PlaybackShared> shared)
    : buffer_(std::move(buffer)),
      shared_(std::move(shared)),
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
  shared_->reading.store(!stopped_);
  if (stopped_) return 0;
  // The device thread must not wait behind the writer. A missed lock returns 0, and the caller
  // plays a fade instead.
  std::unique_lock lock(buffer_->mutex, std::try_to_lock);
  if (!lock.owns_lock()) {
    shared_->contention.fetch_add(1);
    return 0;
  }
  auto& ring = buffer_->ring;
  const size_t cap = ring.capacity();
  wanted = std::min(wanted, scratch_.size());
  // Takes whole frames only: with 5 samples queued in stereo, 4 are taken and 1 stays for the next
  // call.
  const size_t take = channels_ * (std::min(ring.size(), wanted) / channels_);
  for (size_t i = 0; i < take; ++i) {
    scratch_[i] = ring.data[ring.read % cap];
    ring.read = (ring.read + 1) % (2 * cap);
  }
  lock.unlock();
  shared_->samples_played.fetch_add(take);
  if (const uint64_t g = buffer_->generation.load(); g != generation_seen_) {
    // The samples just taken do not follow on from the last output, so the fade starts again from
    // that output.
    last_ = output_;
    ramp_position_ = 0;
    generation_seen_ = g;
  }
  return take;
}

// Mixes the new frame with the output held in last_, the gain rising from 1/240 to 1 over a 240
// frame fade; without a frame only the fading part remains, down to zero. A frame of the wrong
// size changes no state. The returned span views output_, which the next call overwrites.
std::variant<std::span<const float>, AudioPlaybackError> PlaybackReader::next_frame(
    std::optional<std::span<const float>> frame) {
  if (frame) {
    if (frame->size() != channels_) return audio_playback_error::IncompleteFrame{frame->size(), channels_};
    if (!data_mode_) {
      // Starting from output_, not from the last input, avoids a jump when data stops or returns
      // in the middle of a fade.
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
    // If a stereo block of 960 samples gets only 600, frames 0 to 299 carry data and the rest fade
    // out.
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
  // The whole text must be a positive number that fits: "960x", "-5" and "0" all give 480, which
  // is 10 ms at 48 kHz.
  if (ec != std::errc() || ptr != text.data() + text.size() || value == 0) return 480;
  return value;
}

namespace {

using audio_device::PulseContext;

// Each stream has its own server connection and loop thread. Once started, reader_ and block_ are
// used only by the write callback on that thread.
class PulsePlaybackStream final : public PlaybackStream {
 public:
  PulsePlaybackStream(std::unique_ptr<PulseContext> server, PlaybackReader reader)
      : server_(std::move(server)), reader_(std::move(reader)) {}
  ~PulsePlaybackStream() override {
    // Stopping the loop waits for its thread, so it must be called without the loop's lock, and
    // afterwards no callback runs and the stream can be taken down unlocked.
    pa_threaded_mainloop_stop(server_->loop);
    if (stream_) {
      // The context's teardown ends the stream once more, when this object is half gone.
      pa_stream_set_state_callback(stream_, nullptr, nullptr);
      pa_stream_set_write_callback(stream_, nullptr, nullptr);
      pa_stream_disconnect(stream_);
      pa_stream_unref(stream_);
    }
  }

  bool lost() const override { return lost_.load(); }

  // PulseAudio objects may be touched from outside the loop thread only under its lock. Keeping
  // the early returns in connect() leaves a single unlock here.
  std::string start(uint32_t sample_rate, uint16_t channels, uint32_t period_frames) {
    pa_threaded_mainloop_lock(server_->loop);
    std::string error = connect(sample_rate, channels, period_frames);
    pa_threaded_mainloop_unlock(server_->loop);
    return error;
  }

 private:
  std::string connect(uint32_t sample_rate, uint16_t channels, uint32_t period_frames) {
    pa_sample_spec sample_format{PA_SAMPLE_FLOAT32LE, sample_rate, static_cast<uint8_t>(channels)};
    stream_ = pa_stream_new(server_->context, "playback", &sample_format, nullptr);
    if (!stream_) return "Failed to build output stream";
    pa_stream_set_state_callback(stream_, on_state, this);
    pa_stream_set_write_callback(stream_, on_write, this);
    pa_buffer_attr attr{};
    attr.maxlength = static_cast<uint32_t>(-1);
    // Sizes are in bytes: 480 stereo frames give a target of 7680, or 20 ms at 48 kHz, and
    // requests of at least 3840. Fields set to -1 are left to the server.
    attr.tlength = period_frames * channels * sizeof(float) * 2;
    attr.prebuf = static_cast<uint32_t>(-1);
    attr.minreq = period_frames * channels * sizeof(float);
    attr.fragsize = static_cast<uint32_t>(-1);
    const auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_ADJUST_LATENCY);
    // A null device means the server's current default sink, and the call only begins connecting;
    // the outcome arrives through on_state().
    if (pa_stream_connect_playback(stream_, nullptr, &attr, flags, nullptr, nullptr) < 0) {
      return std::string("Failed to build output stream: ") + server_->last_error();
    }
    for (;;) {
      const auto state = pa_stream_get_state(stream_);
      if (state == PA_STREAM_READY) return {};
      if (!PA_STREAM_IS_GOOD(state)) {
        return std::string("Failed to play output stream: ") + server_->last_error();
      }
      // Waiting releases the loop's lock, which lets on_state() run and signal. The state is read
      // again after each wake-up, as a signal does not by itself mean the stream is ready.
      pa_threaded_mainloop_wait(server_->loop);
    }
  }

  static void on_state(pa_stream* s, void* userdata) {
    auto* self = static_cast<PulsePlaybackStream*>(userdata);
    // Set on the loop thread and never cleared; the decoder thread reads it through lost() and
    // replaces the whole stream.
    if (!PA_STREAM_IS_GOOD(pa_stream_get_state(s))) self->lost_.store(true);
    PulseContext::signal(self->server_.get());
  }

  // The sound server asks for `bytes`: the device callback of this stream.
  static void on_write(pa_stream* s, size_t bytes, void* userdata) {
    auto* self = static_cast<PulsePlaybackStream*>(userdata);
    const size_t samples = bytes / sizeof(float);
    self->block_.resize(samples);
    fill_playback(self->reader_, self->block_);
    // The full request is answered even when the ring is empty, with fades and silence filling the
    // gap. Without a free callback PulseAudio copies the data, so block_ can be reused at once.
    pa_stream_write(s, self->block_.data(), samples * sizeof(float), nullptr, 0, PA_SEEK_RELATIVE);
  }

  std::unique_ptr<PulseContext> server_;
  pa_stream* stream_ = nullptr;
  std::atomic<bool> lost_{false};
  PlaybackReader reader_;
  std::vector<float> block_;
};

class PulseAudioDevices final : public AudioDevices {
 public:
  std::variant<OutputDevice, std::string> default_output() override {
    constexpr const char* kFailure = "Failed to get default output device";
    auto connected = PulseContext::connect(kFailure);
    if (auto* error = std::get_if<std::string>(&connected)) return *error;
    auto& server = *std::get<std::unique_ptr<PulseContext>>(connected);
    struct Query {
      PulseContext* server;
      std::optional<OutputDevice> device;
    } query{&server, std::nullopt};
    pa_threaded_mainloop_lock(server.loop);
    server.finish(pa_context_get_sink_info_by_name(
        server.context, "@DEFAULT_SINK@",
        [](pa_context*, const pa_sink_info* info, int eol, void* userdata) {
          auto* q = static_cast<Query*>(userdata);
          // PulseAudio calls this once with the sink and once more with eol set and no info, or
          // only with a negative eol on failure, so device stays empty when there is no sink. The
          // info is valid only during the call, so the name is copied.
          if (eol == 0 && info) q->device = OutputDevice{info->name, info->sample_spec.rate, info->sample_spec.channels};
          PulseContext::signal(q->server);
        },
        &query));
    pa_threaded_mainloop_unlock(server.loop);
    if (!query.device) return std::string(kFailure);
    return *query.device;
  }

  std::variant<std::unique_ptr<PlaybackStream>, std::string> open_playback(uint32_t sample_rate, uint16_t channels,
                                                                           PlaybackReader reader) override {
    auto connected = PulseContext::connect("Failed to get default output device");
    if (auto* error = std::get_if<std::string>(&connected)) return *error;
    auto stream = std::make_unique<PulsePlaybackStream>(std::move(std::get<std::unique_ptr<PulseContext>>(connected)),
                                                        std::move(reader));
    // On failure the stream's destructor stops the loop and frees whatever connect() had set up.
    if (std::string error = stream->start(sample_rate, channels, playback_period_frames()); !error.empty()) return error;
    return std::unique_ptr<PlaybackStream>(std::move(stream));
  }
};

}  // namespace

// The shared object has no data members, so decoder threads can use it at the same time without a
// lock.
std::shared_ptr<AudioDevices> pulse_audio_devices() {
  static const auto devices = std::make_shared<PulseAudioDevices>();
  return devices;
}

}  // namespace vantor::client
