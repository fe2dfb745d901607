#include "src/server/audio_service/audio_service.h"

#include "libs/base/src/wire/media_rules.h"
#include "libs/zqh_common/src/config/config.h"
#include "libs/zqh_common/src/lib/log.h"
#include "proto/message.pb.h"
#include "src/server/audio_service/audio_capture_encoder.h"
#include "src/server/audio_service/device_impl.h"

#include <atomic>
#include <mutex>

namespace vantor::server::audio_service {
namespace {

constexpr const char* kTarget = "vantor::server::audio_service";
constexpr const char* kDeviceTarget = "vantor::server::audio_service::device_impl";
constexpr std::chrono::milliseconds kPassInterval{33};

struct VoiceCallInput {
  std::mutex mutex;
  std::optional<std::string> device;
};

VoiceCallInput& voice_call_input() {
  static VoiceCallInput input;
  return input;
}

std::atomic<bool>& restart_flag() {
  static std::atomic<bool> flag{false};
  return flag;
}

// One running capture. Members go in reverse order: the stream stops first, then the format
// is released, then the encoder sends what is queued and ends.
struct AudioCaptureState {
  std::shared_ptr<std::atomic<bool>> stream_error;
  std::unique_ptr<AudioCaptureEncoder> encoder;
  SharedMessage format;
  std::unique_ptr<CaptureStream> stream;
};
using CaptureSlot = std::optional<AudioCaptureState>;


zqh_common::Result<AudioCaptureState> start_capture(const GenericService::Ptr& service) {
  std::string name = get_voice_call_input_device().value_or(zqh_common::config::Config::get_option("audio-input"));
  auto device = name.empty() ? get_loopback_device() : get_device(name);
  if (!device) return device.error();
  const InputConfig& input = device->config;
  const zqh::AudioFormat format = base::media::audio_format_for_device(input.channels, input.sample_rate);
  const auto rate = format.sample_rate();
  const auto channels = static_cast<uint16_t>(format.channels());
  auto [queue, producer] = AudioCaptureQueue::create(rate, channels, input.channels);
  auto encoder = new_opus_encoder(rate, channels);
  if (!encoder) return encoder.error();
  auto running_encoder = AudioCaptureEncoder::start(queue, service, std::move(*encoder), rate, channels);
  if (!running_encoder) return running_encoder.error();
  AudioCaptureState state;
  state.stream_error = std::make_shared<std::atomic<bool>>(false);
  state.encoder = std::move(*running_encoder);
  auto pipeline = AudioCapturePipeline::create(input.sample_rate, input.channels, std::move(producer), state.stream_error);
  if (!pipeline) return pipeline.error();  // the state's encoder stops here
  auto stream = build_input_stream(*device, std::move(*pipeline), state.stream_error);
  if (!stream) return stream.error();
  ZLOG_INFO(kDeviceTarget, "Audio capture start call succeeded");
  state.stream = std::move(*stream);
  auto message = std::make_shared<zqh::Message>();
  *message->mutable_misc()->mutable_audio_format() = format;
  state.format = std::move(message);
  return state;
}

ActionResult audio_pass(const GenericService::Ptr& service, CaptureSlot& capture) {
  if (capture && capture->stream_error->load()) {
    ZLOG_WARN(kDeviceTarget, "Recreating audio capture stream after an error");
    request_restart();
  }
  // Taken before the start, so that a request made while the capture starts is served next pass.
  if (restart_flag().exchange(false)) {
    capture.reset();
    (void)service->snapshot([](SnapshotView<ConnHandle>&) { return ActionResult{}; });
    auto started = start_capture(service);
    if (!started) {
      restart_flag().store(true);
      return started.error();
    }
    capture = std::move(*started);
    service->send_shared(capture->format);
    ZLOG_INFO(kDeviceTarget, "Audio capture stream recreated; replacement format sent");
    return {};
  }
  return service->snapshot([&](SnapshotView<ConnHandle>& view) -> ActionResult {
    if (!capture) {
      auto started = start_capture(service);
      if (!started) return started.error();
      capture = std::move(*started);
      // Subscribers already there came in while a start failed: they have no format yet.
      if (view.has_subscribers()) service->send_shared(capture->format);
    }
    view.send(capture->format);
    return {};
  });
}

}  // namespace

std::optional<std::string> get_voice_call_input_device() {
  auto& input = voice_call_input();
  std::lock_guard lock(input.mutex);
  return input.device;
}

void set_voice_call_input_device(std::optional<std::string> device, bool force) {
  {
    auto& input = voice_call_input();
    std::lock_guard lock(input.mutex);
    if (!force && input.device) return;
    if (input.device == device) return;
    input.device = std::move(device);
  }
  request_restart();
}

void request_restart() {
  ZLOG_INFO(kTarget, "restart the audio service, freezing now...");
  restart_flag().store(true);
}

std::shared_ptr<GenericService> new_audio_service() {
  auto service = GenericService::create("audio", true);
  service->start_periodic_worker<CaptureSlot>(kPassInterval, [] { return CaptureSlot{}; }, audio_pass);
  return service;
}

}  // namespace vantor::server::audio_service
