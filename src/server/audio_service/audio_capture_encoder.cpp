#include "src/server/audio_service/audio_capture_encoder.h"

#include "libs/zqh_common/src/lib/log.h"
#include "proto/message.pb.h"

#include <pthread.h>

#include <algorithm>

namespace vantor::server::audio_service {
namespace {

constexpr const char* kServiceTarget = "vantor::server::audio_service";
constexpr const char* kQueueTarget = "vantor::server::audio_service::audio_capture_queue";
constexpr const char* kEncoderTarget = "vantor::server::audio_service::audio_capture_queue::encoder";
constexpr auto kIdlePark = std::chrono::milliseconds(5000);
constexpr auto kReportPeriod = std::chrono::seconds(5);

struct EncoderThread {
  std::shared_ptr<AudioCaptureQueue> queue;
  std::shared_ptr<GenericService> service;
  std::shared_ptr<std::atomic<bool>> stop;
  OpusEncoderPtr encoder;
  uint32_t rate;
  uint16_t channels;

  void run() {
    base::media::SilenceGate gate;
    std::vector<float> last(channels, 0.0f);
    uint64_t expected = 0;
    const uint32_t fade_frames = rate / 200;
    std::vector<unsigned char> encoded(queue->packet_limit() * 6);
    HandoffStats stats(zqh_common::clock().now());
    for (;;) {
      stats.add(queue->take_counters());
      stats.report(false);
      std::optional<PcmPacket> packet = queue->take_oldest();
      if (!packet) {
        if (stop->load()) break;
        queue->parker().park_for(kIdlePark);
        continue;
      }
      std::vector<float>& samples = packet->samples;
      if (packet->sequence != expected) fade_in(last, samples, channels, fade_frames);
      expected = packet->sequence + 1;
      if (samples.size() >= channels) std::copy(samples.end() - channels, samples.end(), last.begin());
      if (gate.pass(samples)) {
        encode_and_send(samples, encoded);
      } else if (gate.dropping_started()) {
        ZLOG_DEBUG(kServiceTarget, "Audio Zero Gate Attack");
      }
      queue->recycle(std::move(samples));
    }
    stats.add(queue->take_counters());
    stats.report(true);
  }

  void encode_and_send(const std::vector<float>& samples, std::vector<unsigned char>& encoded) {
    const auto max_bytes = static_cast<opus_int32>(std::min(samples.size() * 6, encoded.size()));
    const int n = opus_encode_float(encoder.get(), samples.data(), static_cast<int>(samples.size() / channels),
                                    encoded.data(), max_bytes);
    if (n < 0) {
      ZLOG_WARN(kServiceTarget, "Failed to encode audio frame: {}", opus_strerror(n));
      return;
    }
    auto message = std::make_shared<zqh::Message>();
    message->mutable_audio_frame()->set_data(encoded.data(), static_cast<size_t>(n));
    service->send_shared(message);
  }
};

}  // namespace

zqh_common::Result<OpusEncoderPtr> new_opus_encoder(uint32_t rate, uint16_t channels) {
  int error = OPUS_OK;
  OpusEncoderPtr encoder(
      opus_encoder_create(static_cast<opus_int32>(rate), channels, OPUS_APPLICATION_RESTRICTED_LOWDELAY, &error));
  if (error != OPUS_OK || !encoder) return zqh_common::Error::other(opus_strerror(error));
  return encoder;
}

void fade_in(std::span<const float> last, std::span<float> packet, uint16_t channels, uint32_t fade_frames) {
  if (channels == 0 || fade_frames == 0) return;
  const size_t frames = std::min<size_t>(fade_frames, packet.size() / channels);
  for (size_t i = 1; i <= frames; ++i) {
    const float w = static_cast<float>(i) / static_cast<float>(fade_frames);
    for (size_t c = 0; c < channels; ++c) {
      float& s = packet[(i - 1) * channels + c];
      s = last[c] * (1.0f - w) + s * w;
    }
  }
}

void HandoffStats::add(const HandoffCounters& taken) {
  total_.dropped += taken.dropped;
  total_.contention_dropped += taken.contention_dropped;
  total_.oversized += taken.oversized;
  total_.recycle_failures += taken.recycle_failures;
  total_.observed_max = std::max(total_.observed_max, taken.observed_max);
}

void HandoffStats::report(bool force) {
  const HandoffCounters& t = total_;
  if (t.dropped == 0 && t.oversized == 0 && t.recycle_failures == 0 && t.observed_max == 0) return;
  const auto now = zqh_common::clock().now();
  if (!force && now - last_report_ < kReportPeriod) return;
  const HandoffCounters figures = std::exchange(total_, HandoffCounters{});
  const uint64_t queued_ms = figures.observed_max > UINT64_MAX / 10 ? UINT64_MAX : figures.observed_max * 10;
  ZLOG_TRACE(kEncoderTarget,
             "Audio capture PCM handoff stats: observed_max_queued_packets={}, approx_queued_audio_ms={}, "
             "capacity_packets={}",
             figures.observed_max, queued_ms, kHandoffPackets);
  if (figures.dropped != 0 || figures.oversized != 0 || figures.recycle_failures != 0) {
    ZLOG_WARN(kEncoderTarget,
              "Audio capture PCM handoff loss: dropped={}, contention_dropped={}, oversized={}, recycle_failures={}",
              figures.dropped, figures.contention_dropped, figures.oversized, figures.recycle_failures);
  }
  last_report_ = now;
}

zqh_common::Result<std::unique_ptr<AudioCaptureEncoder>> AudioCaptureEncoder::start(
    std::shared_ptr<AudioCaptureQueue> queue, std::shared_ptr<GenericService> service, OpusEncoderPtr encoder,
    uint32_t rate, uint16_t channels) {
  std::unique_ptr<AudioCaptureEncoder> self(new AudioCaptureEncoder());
  self->queue_ = queue;
  auto body = std::make_shared<EncoderThread>(
      EncoderThread{queue, std::move(service), self->stop_, std::move(encoder), rate, channels});
  try {
    self->thread_ = std::thread([body, failure = self->failure_] {
      pthread_setname_np(pthread_self(), "audio-encoder");
      try {
        body->run();
      } catch (const std::exception& e) {
        *failure = e.what();
      }
    });
  } catch (const std::system_error&) {
    return zqh_common::Error::other("Failed to start audio encoder thread");
  }
  if (!queue->set_wake_thread()) {
    self->stop();
    return zqh_common::Error::other("Audio capture PCM wake thread is already configured");
  }
  return self;
}

void AudioCaptureEncoder::stop() {
  if (!thread_.joinable()) return;
  stop_->store(true);
  queue_->parker().unpark();
  thread_.join();
  if (!failure_->empty()) ZLOG_ERROR(kQueueTarget, "Failed to join audio encoder thread: {}", *failure_);
}

}  // namespace vantor::server::audio_service
