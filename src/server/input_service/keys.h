#pragma once

// The key handler of the injection queue: picks the path by the event's keyboard mode. Map
// mode (and translate mode's key codes) posts physical keys of this machine: peers send X11
// keycodes, as this side reports "Linux". Translate mode's text is typed. The legacy path
// presses injection keys with modifier flags, types characters, and presses a character's
// layout key when Control or Meta is held. Queue thread only, except where said.

#include "proto/message.pb.h"
#include "src/server/input_service/injection_tasks.h"
#include "src/server/input_service/modifiers.h"

#include <chrono>
#include <cstdint>
#include <optional>

namespace vantor::server::input_service {

// X11 keycodes of Caps Lock and Num Lock.
inline constexpr uint16_t kCapsLockKeycode = 66;
inline constexpr uint16_t kNumLockKeycode = 77;
// Key input is paced to at least this long per event.
inline constexpr std::chrono::milliseconds kKeyPacing{12};

void handle_key(const zqh::KeyEvent& event);
// Waits until kKeyPacing has passed since `since` (checking every millisecond). Any thread.
void pace_key_input(std::chrono::steady_clock::time_point since);

// Posts a press or release of an X11 keycode through the service's key poster. Without a
// poster a press is dropped and a release is reported (at most once per 5 s).
void post_raw_key_event(uint16_t keycode, bool down);

// Brings Caps Lock in line with the peer's: one press and release of the key whenever the peer's
// state differs from the one set through the poster (X11 toggles the lock on each press).
void sync_caps_lock(const Modifiers& modifiers);
// The same for Num Lock, which only keypad keys carry: called for those alone.
void sync_num_lock(const Modifiers& modifiers);
// Whether the event is a key of the keypad's digits, operators and decimal point.
bool is_keypad_event(const zqh::KeyEvent& event);

// The key a legacy-path event presses or lets up, as the held-key record names it: a control key
// with an injection key, or a character. A character's down presses a key only under Control or
// Meta (else it is typed): nothing then. Nothing for the map and translate modes and for events
// that press nothing. Any thread.
std::optional<PendingKeyRelease> legacy_pressed_key(const zqh::KeyEvent& event);

// Whether the last key event took the legacy path (mouse events then keep modifier flags).
bool legacy_injection();
void set_legacy_injection(bool on);

// The character in upper case (for the legacy path's typing under Shift or Caps Lock). Any thread.
char32_t upper_case(char32_t c);

}  // namespace vantor::server::input_service
