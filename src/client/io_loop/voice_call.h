#pragma once

// The controlling side's half of a voice call: the process's own "audio" service records the
// voice-call input device, and a forwarder thread hands what it sends (the AudioFormat, then
// AudioFrames) to the session loop, which sends it to the peer. Destroying the call stops the
// thread within about a millisecond and unsubscribes it; the last call of the process to end
// clears the voice-call device.

#include "src/client/session.h"

#include <atomic>
#include <memory>
#include <thread>

namespace vantor::client {

class VoiceCallCapture {
 public:
  // Chooses the default source as the voice-call device (unless one is chosen), subscribes
  // to the local "audio" service and starts the forwarder, which queues on `outgoing`.
  explicit VoiceCallCapture(std::shared_ptr<RequestQueue> outgoing);
  ~VoiceCallCapture();
  VoiceCallCapture(const VoiceCallCapture&) = delete;
  VoiceCallCapture& operator=(const VoiceCallCapture&) = delete;

 private:
  std::shared_ptr<std::atomic<bool>> stop_ = std::make_shared<std::atomic<bool>>(false);
  std::thread thread_;
};

}  // namespace vantor::client
