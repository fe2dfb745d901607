#include "src/audio_device/record_probe.h"

#include <memory>
#include <variant>

#include "src/audio_device/pulse_context.h"

namespace vantor::audio_device {

bool can_record_from_default_source() {
  auto connected = PulseContext::connect("Failed to reach the sound server");
  auto* server = std::get_if<std::unique_ptr<PulseContext>>(&connected);
  if (!server) return false;
  PulseContext& pulse = **server;
  const pa_sample_spec format{PA_SAMPLE_S16LE, 48000, 1};
  pa_threaded_mainloop_lock(pulse.loop);
  pa_stream* stream = pa_stream_new(pulse.context, "record check", &format, nullptr);
  bool opened = false;
  if (stream) {
    pa_stream_set_state_callback(stream, [](pa_stream*, void* self) { PulseContext::signal(self); }, &pulse);
    if (pa_stream_connect_record(stream, nullptr, nullptr, PA_STREAM_NOFLAGS) == 0) {
      for (;;) {
        const auto state = pa_stream_get_state(stream);
        if (state == PA_STREAM_READY) opened = true;
        if (state == PA_STREAM_READY || !PA_STREAM_IS_GOOD(state)) break;
        pa_threaded_mainloop_wait(pulse.loop);
      }
      pa_stream_disconnect(stream);
    }
    pa_stream_set_state_callback(stream, nullptr, nullptr);
    pa_stream_unref(stream);
  }
  pa_threaded_mainloop_unlock(pulse.loop);
  return opened;
}

}  // namespace vantor::audio_device
