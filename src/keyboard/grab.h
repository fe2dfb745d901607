#pragma once

// The local keyboard grab ("Input source 1"): while the pointer is over a session's image the
// keyboard-tap thread takes every local key press away from the local system and sends it to
// that session; releases still reach the local system, and lock keys stay local. The user
// interface enters and leaves the grab through `set_grab_state` (API worker threads); the tap
// calls `tap_grab_callback` on its own thread. Control+G asks the user interface to leave
// relative mouse mode.

#include "libs/keytap/src/event.h"
#include "src/keyboard/session.h"

#include <atomic>
#include <optional>
#include <string>
#include <string_view>

namespace vantor::keyboard {

inline constexpr std::string_view kInputSourceTap = "Input source 1";
inline constexpr std::string_view kInputSourceUi = "Input source 2";

// The option "input-source", "Input source 1" when it is empty.
std::string get_input_source();

// Starts the keyboard-tap thread (detached) unless a tap already runs in this process; a tap
// ends only when it cannot open its display or loses it, and the next start makes a new one.
void start_event_tap_thread();

enum class GrabState { Run, Wait };
// `Run`: the session takes the keyboard; `Wait`: it gives it back (only its owner can), and
// the keys held on the peer are released in `mode_text`. Nothing while the tap input source
// is not active.
void set_grab_state(GrabState state, std::string_view mode_text, const SessionId& id);
// The session that has the grab.
std::optional<SessionId> grab_owner();

// The tap's callback: the event to give back to the local system, or nothing to swallow it.
std::optional<keytap::Event> tap_grab_callback(const keytap::Event& event);

// Input source 1 is in use.
std::atomic<bool>& tap_input_source_active();
// The grab runs: captured key presses go to the current session.
std::atomic<bool>& grab_active();
// The user interface reported relative mouse mode on.
std::atomic<bool>& relative_mouse_active();
// The leave-relative-mouse request went out for the present Control+G press.
std::atomic<bool>& exit_relative_mouse_armed();

}  // namespace vantor::keyboard
