#pragma once

// A ready connection to the PulseAudio sound server with its own event thread, shared by
// playback and capture. The thread runs unlocked; callers take the loop's lock around every
// call on the context.

#include <pulse/pulseaudio.h>

#include <memory>
#include <string>
#include <variant>

namespace vantor::audio_device {

struct PulseContext {
  pa_threaded_mainloop* loop = nullptr;
  pa_context* context = nullptr;

  PulseContext() = default;
  PulseContext(const PulseContext&) = delete;
  PulseContext& operator=(const PulseContext&) = delete;
  ~PulseContext();

  // Wakes a caller waiting in pa_threaded_mainloop_wait; `self` is the PulseContext.
  static void signal(void* self);

  // Errors start with `failure`.
  static std::variant<std::unique_ptr<PulseContext>, std::string> connect(const std::string& failure);

  // Waits (holding the loop's lock) until `op` is done.
  void finish(pa_operation* op);
  // The context's last error text.
  std::string last_error() const;
};

}  // namespace vantor::audio_device
