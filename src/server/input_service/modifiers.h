#pragma once

// Modifier keys of injection: the flags a press carries, the repair of modifiers that injection
// left down although the peer no longer holds them, and the release of held modifiers when the
// process crashes.

#include "proto/message.pb.h"
#include "src/server/input_service/injector.h"

#include <google/protobuf/repeated_field.h>

#include <cstdint>
#include <optional>

namespace vantor::server::input_service {

using Modifiers = google::protobuf::RepeatedField<int>;

// The injection key of a control-key value of the wire (the process's control-key map); nothing
// for values that inject nothing (volume, power, CtrlAltDel, LockScreen, unknown values).
std::optional<keyjet::Key> injection_key(int control_key);

// The keyjet::flag bits of the event's modifiers.
uint64_t modifier_flags_of(const Modifiers& modifiers);

// Releases every left or right Shift, Alt, Control and Meta that injection holds down while the
// event's modifiers lack it; `own_key` (the event's own control key) is left alone.
void fix_modifiers(const Modifiers& modifiers, Injector& injector, std::optional<int> own_key);

// For the crash handler: releases held modifiers, but only when the injector's lock is free at
// once, so a crash while injecting never waits on it.
void release_modifier_keys();

// Whether an X11 keycode is a modifier key: Shift, Control, Alt, AltGr, Super and Caps Lock.
bool is_modifier_keycode(uint32_t keycode);

}  // namespace vantor::server::input_service
