#pragma once

// The controlled side's "audio" service: while anybody is subscribed it records one PulseAudio
// source (the voice-call input device, else the "audio-input" option, else the system's sound),
// brings it to an Opus rate and at most two channels, and sends every subscriber the
// AudioFormat and then one AudioFrame per 10 ms. A stream error, a changed voice-call device or
// request_restart() rebuilds the capture on the next pass and sends the new format to everybody.
//
// The voice-call input device and the restart request are process-wide; any thread may use
// the functions below.

#include "src/server/service.h"

#include <memory>
#include <optional>
#include <string>

namespace vantor::server::audio_service {

// The input device chosen for voice calls; nothing when none is chosen.
std::optional<std::string> get_voice_call_input_device();

// Chooses the voice-call input device (nothing clears the choice). Without `force` a device
// already chosen is kept and `device` is dropped. A change asks the service to restart.
void set_voice_call_input_device(std::optional<std::string> device, bool force);

// Asks the running service to rebuild its capture on its next pass: for whoever sees the
// "audio-input" option change.
void request_restart();

// Creates the "audio" service with its worker running.
std::shared_ptr<GenericService> new_audio_service();

}  // namespace vantor::server::audio_service
