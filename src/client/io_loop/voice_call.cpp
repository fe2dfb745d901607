#include "src/client/io_loop/voice_call.h"

#include "src/client/log.h"
#include "src/server/audio_service/audio_service.h"
#include "src/server/audio_service/device_impl.h"
#include "src/server/server.h"

#include <mutex>

namespace vantor::client {
namespace {

namespace audio = server::audio_service;

// Ids of the process's own audio subscribers, one per call.
std::atomic<server::ConnId>& subscriber_count() {
  static std::atomic<server::ConnId> count{0};
  return count;
}

// The calls of this process (one per session) share the voice-call input: the first to start
// chooses it and the last to end clears it, since the others still record it.
struct RunningCalls {
  std::mutex mutex;
  int count = 0;
};

RunningCalls& running_calls() {
  static RunningCalls calls;
  return calls;
}

void choose_voice_call_input() {
  auto microphone = audio::default_input_device_name();
  auto& calls = running_calls();
  std::lock_guard lock(calls.mutex);
  ++calls.count;
  audio::set_voice_call_input_device(std::move(microphone), false);
}

void release_voice_call_input() {
  auto& calls = running_calls();
  std::lock_guard lock(calls.mutex);
  if (--calls.count == 0) audio::set_voice_call_input_device(std::nullopt, true);
}

void forward_voice_call_audio(std::shared_ptr<std::atomic<bool>> stop, server::ChannelReceiver<server::OutboundItem> audio,
                              server::ConnHandle subscriber, std::shared_ptr<RequestQueue> outgoing) {
  while (!stop->load()) {
    if (auto item = audio.try_recv()) {
      const zqh::Message& received = *item->message;
      zqh::Message copy;
      if (received.has_audio_frame()) {
        *copy.mutable_audio_frame() = received.audio_frame();
      } else if (received.has_misc()) {
        *copy.mutable_misc() = received.misc();
      } else {
        continue;
      }
      outgoing->push(request::OutgoingMessage{std::move(copy)});
      continue;
    }
    if (audio.is_finished()) loop_log()->debug("Failed to record local audio channel: channel closed");
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  loop_log()->debug("Exit voice call audio service of client");
  server::process_server()->write([&](server::Server& s) { s.subscribe("audio", subscriber, false); });
  release_voice_call_input();
}

}  // namespace

VoiceCallCapture::VoiceCallCapture(std::shared_ptr<RequestQueue> outgoing) {
  choose_voice_call_input();
  auto [sender, receiver] = server::make_channel<server::OutboundItem>();
  server::ConnHandle subscriber(++subscriber_count(), std::move(sender), std::nullopt);
  server::process_server()->write([&](server::Server& s) { s.subscribe("audio", subscriber, true); });
  thread_ = std::thread(forward_voice_call_audio, stop_, std::move(receiver), std::move(subscriber), std::move(outgoing));
}

VoiceCallCapture::~VoiceCallCapture() {
  stop_->store(true);
  thread_.join();
}

}  // namespace vantor::client
