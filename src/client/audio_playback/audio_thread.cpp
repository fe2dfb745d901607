/*
 * Runs the decoder thread of one audio session. A format message builds a complete Handler with
 * its own Opus decoder, ring and output stream, and each later frame goes through decoding, rate
 * conversion, then channel conversion into that ring, which the device callback drains. The
 * Handler belongs to the thread alone. Only its PlaybackShared is published, under a mutex in
 * current_, so that samples_played() can read the count from another thread. Frames that come
 * before a first format are ignored.
 */
#include "src/client/audio_playback/audio_thread.h"

#include "libs/zqh_common/src/async/clock.h"
#include "src/audio_resampler/audio_resampler.h"
#include "src/client/log.h"
#include "src/common/validators.h"

#include <opus/opus.h>

namespace vantor::client {

namespace {

// Held through a shared_ptr so that a reopened stream can take over the same decoder with its
// state. A copy of the struct itself would destroy the decoder twice.
struct OpusDecoderPtr {
  OpusDecoder* decoder = nullptr;
  ~OpusDecoderPtr() {
    if (decoder) opus_decoder_destroy(decoder);
  }
};

std::string describe(uint32_t sample_rate, uint16_t channels) {
  return std::to_string(sample_rate) + " Hz, " + std::to_string(channels) + (channels == 1 ? " channel" : " channels");
}

}  // namespace

// What one remote format needs to play. It is filled aside and then swapped in whole, so a failed
// open never leaves a half-built one in use. A default one has no stream and no decoder, and
// on_frame() drops what it gets. Members die in reverse order, so the stream stops its callbacks
// before the ring and the shared state are released here.
struct AudioDecoderThread::Handler {
  std::shared_ptr<OpusDecoderPtr> decoder;
  uint32_t remote_rate = 0;
  uint16_t remote_channels = 0;
  uint32_t device_rate = 0;
  uint16_t device_channels = 0;  // of the open stream
  std::optional<AudioResampler> resampler;  // when the remote and device rates differ
  std::vector<float> decoded;    // one second of the remote format
  std::vector<float> resampled;  // scratch of the rate conversion
  std::shared_ptr<PlaybackBuffer> buffer = std::make_shared<PlaybackBuffer>();
  std::shared_ptr<PlaybackShared> shared = std::make_shared<PlaybackShared>();
  std::unique_ptr<PlaybackStream> stream;
  std::optional<zqh_common::Clock::TimePoint> reopened_at;  // the last try to replace a lost stream
};

namespace {

// Opens the default device for `h`'s remote format: an error text, or empty when `h` plays.
std::string open_playback(AudioDecoderThread::Handler& h, AudioDevices& devices) {
  auto found = devices.default_output();
  if (auto* error = std::get_if<std::string>(&found)) return *error;
  const OutputDevice device = std::get<OutputDevice>(found);
  client_log()->info("Using default output device: \"{}\"", device.name);
  client_log()->info("Default output format: {}", describe(device.sample_rate, device.channels));
  client_log()->info("Remote input format: {}", describe(h.remote_rate, h.remote_channels));
  // The rate is converted before the channel count, so the resampler works on the remote layout:
  // stereo at 48000 Hz for a 44100 Hz device stays stereo here.
  if (device.sample_rate != h.remote_rate) {
    auto created = AudioResampler::create({h.remote_rate, device.sample_rate, h.remote_channels});
    if (auto* error = std::get_if<AudioResamplerError>(&created)) return vantor::to_string(*error);
    h.resampler.emplace(std::move(std::get<AudioResampler>(created)));
  }
  // A device with more channels than the peer sends may still take the peer's layout as it is.
  std::vector<uint16_t> layouts;
  // A mono peer on a stereo device tries 1 channel, then 2. A stereo peer on a mono device tries
  // only 1, and on_frame() mixes down.
  if (h.remote_channels < device.channels) layouts.push_back(h.remote_channels);
  layouts.push_back(device.channels);
  std::string error;
  for (uint16_t channels : layouts) {
    // The ring takes its size before the reader exists, because the reader sizes its scratch space
    // from the ring's capacity. Each try needs a new reader, since the last one was moved into the
    // device call.
    h.buffer->resize(device.sample_rate, channels);
    auto reader = PlaybackReader::create(channels, device.sample_rate, h.buffer, h.shared);
    if (auto* e = std::get_if<AudioPlaybackError>(&reader)) return to_string(*e);
    auto opened = devices.open_playback(device.sample_rate, channels, std::move(std::get<PlaybackReader>(reader)));
    if (auto* stream = std::get_if<std::unique_ptr<PlaybackStream>>(&opened)) {
      h.stream = std::move(*stream);
      h.device_rate = device.sample_rate;
      h.device_channels = channels;
      return {};
    }
    error = std::get<std::string>(opened);
  }
  return error;
}

// The replacement is opened while the old stream still runs. Success swaps it in; failure keeps
// the old stream if the format is unchanged, and otherwise leaves an empty Handler. A channel
// count or rate that is refused earlier returns with the current handler untouched, still playing.
void on_format(std::unique_ptr<AudioDecoderThread::Handler>& handler, const zqh::AudioFormat& format,
               AudioDevices& devices) {
  const uint32_t rate = format.sample_rate();
  const uint32_t channels = format.channels();
  client_log()->debug("recved audio format, sample rate={}", rate);
  if (channels != 1 && channels != 2) {
    client_log()->error("Unsupported audio channel count: {}", channels);
    return;
  }
  int err = 0;
  auto decoder = std::make_shared<OpusDecoderPtr>();
  // Opus takes only a few fixed rates such as 48000, so a format of 44100 Hz ends here.
  decoder->decoder = opus_decoder_create(static_cast<opus_int32>(rate), static_cast<int>(channels), &err);
  if (!decoder->decoder) {
    client_log()->error("Failed to create audio decoder: {}", opus_strerror(err));
    return;
  }
  const bool same = handler && handler->stream && handler->remote_rate == rate && handler->remote_channels == channels;
  auto next = std::make_unique<AudioDecoderThread::Handler>();
  next->decoder = decoder;
  next->remote_rate = rate;
  next->remote_channels = static_cast<uint16_t>(channels);
  next->decoded.resize(size_t{rate} * channels);
  const std::string error = open_playback(*next, devices);
  if (error.empty()) {
    handler = std::move(next);
    return;
  }
  if (same) {
    client_log()->error("Failed to replace audio playback stream; keeping the existing compatible stream: {}", error);
    // The old stream stays, but its packets now go to the new decoder, which carries nothing over
    // from the earlier ones.
    handler->decoder = decoder;
    return;
  }
  client_log()->error("Failed to start audio playback: {}", error);
  // The assignment also destroys the old Handler and so stops its stream, whose format no longer
  // matches what the peer sends.
  handler = std::make_unique<AudioDecoderThread::Handler>();
}

constexpr auto kReopenInterval = std::chrono::seconds(1);

// A stream the sound server dropped plays nothing more: a new one for the same format takes its
// place, tried at most once a second while the server is away. True when the stream was replaced.
bool reopen_lost_stream(std::unique_ptr<AudioDecoderThread::Handler>& handler, AudioDevices& devices) {
  if (!handler->stream || !handler->stream->lost()) return false;
  const auto now = zqh_common::clock().now();
  if (handler->reopened_at && now - *handler->reopened_at < kReopenInterval) return false;
  // Warns once per loss: later tries find reopened_at set, and the Handler that replaces this one
  // starts without it.
  if (!handler->reopened_at) client_log()->warn("Audio playback stream lost; reopening it");
  handler->reopened_at = now;
  auto next = std::make_unique<AudioDecoderThread::Handler>();
  // The peer's packets go on without a break, so the decoder keeps its state. The ring is new, and
  // samples still queued in the old one are not played.
  next->decoder = handler->decoder;
  next->remote_rate = handler->remote_rate;
  next->remote_channels = handler->remote_channels;
  next->decoded.resize(handler->decoded.size());
  if (const std::string error = open_playback(*next, devices); !error.empty()) {
    client_log()->warn("Failed to reopen audio playback: {}", error);
    return false;
  }
  handler = std::move(next);
  return true;
}

void on_frame(AudioDecoderThread::Handler& h, const zqh::AudioFrame& frame) {
  if (h.shared->contention.load() != 0 && h.shared->contention_reports.check(zqh_common::clock().now())) {
    // The exchange reads and clears in one step, so a callback that counts in between is kept for
    // this report or the next.
    audio_log()->debug("Audio playback PCM buffer contention: callbacks={}", h.shared->contention.exchange(0));
  }
  if (h.shared->poisoned.exchange(false)) audio_log()->error("Audio playback stopped reading a poisoned PCM buffer");
  if (!h.stream || !h.shared->reading.load() || !h.decoder) return;
  const auto& data = frame.data();
  // Opus takes no data for a lost packet and would conceal it with a whole buffer (one second).
  if (data.empty()) return;
  // Opus counts samples per channel both in the space given and in the result: stereo at 48 kHz
  // offers 96000 / 2 = 48000, and a 20 ms packet returns 960, which makes 1920 floats. The last
  // argument leaves in-band error correction off.
  const int n = opus_decode_float(h.decoder->decoder, reinterpret_cast<const unsigned char*>(data.data()),
                                  static_cast<opus_int32>(data.size()), h.decoded.data(),
                                  static_cast<int>(h.decoded.size() / h.remote_channels), 0);
  if (n < 0) {
    client_log()->warn("Failed to decode audio frame: {}", opus_strerror(n));
    return;
  }
  std::span<const float> pcm(h.decoded.data(), size_t(n) * h.remote_channels);
  if (h.resampler) {
    h.resampled.clear();
    if (auto error = h.resampler->process(pcm, h.resampled)) {
      client_log()->error("Failed to resample decoded audio: {}", vantor::to_string(*error));
      return;
    }
    pcm = h.resampled;
  }
  if (h.remote_channels != h.device_channels) {
    // The samples are at the device rate by now, so both rates are the same and only the channel
    // count changes.
    const auto converted = common::audio_resample(pcm, h.device_rate, h.device_rate, h.remote_channels, h.device_channels);
    h.buffer->write(converted, process_playback_pacing());
  } else {
    h.buffer->write(pcm, process_playback_pacing());
  }
}

}  // namespace

AudioDecoderThread::AudioDecoderThread(std::shared_ptr<AudioDevices> devices)
    : channel_(std::make_shared<BlockingChannel<DecoderMessage>>()), current_(std::make_shared<Current>()) {
  // The lambda holds its own references to the channel, the published state and the devices, and
  // never touches the object itself. An empty recv() ends the loop.
  thread_ = std::thread([channel = channel_, current = current_, devices = std::move(devices)] {
    std::unique_ptr<Handler> handler;
    while (auto message = channel->recv()) {
      if (auto* f = std::get_if<decoder_message::AudioFormat>(&*message)) {
        on_format(handler, f->format, *devices);
        // Taken only after the slow work of opening a stream, so samples_played() never waits for
        // the sound server.
        std::lock_guard lock(current->mutex);
        current->shared = handler ? handler->shared : nullptr;
      } else if (auto* a = std::get_if<decoder_message::AudioFrame>(&*message)) {
        if (!handler) continue;
        if (reopen_lost_stream(handler, *devices)) {
          std::lock_guard lock(current->mutex);
          current->shared = handler->shared;
        }
        on_frame(*handler, a->frame);
      }
    }
    client_log()->info("Audio decoder loop exits");
  });
}

void AudioDecoderThread::send(DecoderMessage message) {
  // Only this sender adds: the backlog it sees can only shrink before its own send.
  if (channel_->size() >= kAudioBacklog) {
    // With 512 messages waiting, a frame is dropped but a format must get through, or later frames
    // would meet a decoder of the wrong format. What waits before it belongs to older formats and
    // can go.
    if (!std::holds_alternative<decoder_message::AudioFormat>(message)) {
      if (auto count = backlog_reports_.check(zqh_common::clock().now())) {
        audio_log()->warn("Audio decoding is {} messages behind: dropped {} audio frame(s)", kAudioBacklog, *count);
      }
      return;
    }
    audio_log()->warn("Audio decoding is {} messages behind: a new format drops them", kAudioBacklog);
    channel_->discard_queued();
  }
  channel_->send(std::move(message));
}

AudioDecoderThread::~AudioDecoderThread() {
  // What the peer sent and the thread has not taken yet is dropped: a session that ends plays
  // nothing more, and a backlog of formats does not open stream after stream before the join.
  channel_->close_and_discard();
  // A message already being handled is finished first. The Handler lives on the thread, so its
  // stream has stopped by the time the join returns.
  if (thread_.joinable()) thread_.join();
}

// The count belongs to one Handler: it starts again at 0 after a new format opens or a lost stream
// is replaced.
uint64_t AudioDecoderThread::samples_played() const {
  std::lock_guard lock(current_->mutex);
  return current_->shared ? current_->shared->samples_played.load() : 0;
}

}  // namespace vantor::client
