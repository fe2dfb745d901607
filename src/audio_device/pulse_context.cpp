#include "src/audio_device/pulse_context.h"

namespace vantor::audio_device {

PulseContext::~PulseContext() {
  if (loop) pa_threaded_mainloop_stop(loop);
  if (context) {
    pa_context_disconnect(context);
    pa_context_unref(context);
  }
  if (loop) pa_threaded_mainloop_free(loop);
}

void PulseContext::signal(void* self) { pa_threaded_mainloop_signal(static_cast<PulseContext*>(self)->loop, 0); }

std::variant<std::unique_ptr<PulseContext>, std::string> PulseContext::connect(const std::string& failure) {
  auto c = std::make_unique<PulseContext>();
  c->loop = pa_threaded_mainloop_new();
  if (!c->loop) return failure;
  c->context = pa_context_new(pa_threaded_mainloop_get_api(c->loop), "Vantor");
  if (!c->context) return failure;
  pa_context_set_state_callback(c->context, [](pa_context*, void* self) { signal(self); }, c.get());
  if (pa_context_connect(c->context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
    return failure + ": " + c->last_error();
  }
  pa_threaded_mainloop_lock(c->loop);
  pa_threaded_mainloop_start(c->loop);
  std::string error;
  for (;;) {
    const auto state = pa_context_get_state(c->context);
    if (state == PA_CONTEXT_READY) break;
    if (!PA_CONTEXT_IS_GOOD(state)) {
      error = failure + ": " + c->last_error();
      break;
    }
    pa_threaded_mainloop_wait(c->loop);
  }
  pa_threaded_mainloop_unlock(c->loop);
  if (!error.empty()) return error;
  return c;
}

void PulseContext::finish(pa_operation* op) {
  if (!op) return;
  while (pa_operation_get_state(op) == PA_OPERATION_RUNNING) pa_threaded_mainloop_wait(loop);
  pa_operation_unref(op);
}

std::string PulseContext::last_error() const { return pa_strerror(pa_context_errno(context)); }

}  // namespace vantor::audio_device
