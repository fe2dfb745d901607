#pragma once

// The listening half of the input hook: the keyboard-tap thread owns an X connection of its own,
// turns the local keyboard's events into `Event` records (with the text a press produces, dead
// keys and compose included) and hands each one to the process-wide callback, which answers
// with the event (let it through to the local system) or nothing (swallow it). Key events are
// only taken away from the local system while the key grab is on.

#include "libs/keytap/src/event.h"

#include <functional>
#include <optional>
#include <string>

namespace keytap {

using ListenerCallback = std::function<std::optional<Event>(const Event&)>;

// Runs the keyboard tap on the calling thread with `callback` until the process ends; returns
// at once when a tap already runs in this process. A display that cannot be opened logs
// "keytap Error: " with the reason and returns; so does a tap whose display goes away, after
// an error line (a later call may start a new tap). The callback runs on this thread. Every
// event reaches it but the release of a key that is already up, which no window gets either; its
// answer only counts for key presses taken by the key grab. Events that came through XTest (from
// this program or any other client) carry the injected-event tag.
void run_event_tap(ListenerCallback callback);

// While on, every local key press goes to the callback first and reaches the local system only
// when the callback gives it back; key releases always reach it. Off at start; any thread.
void set_key_grab(bool on);

// Whether this process may watch the local keyboard (true once the display opens).
bool check_input_monitoring_access();

}  // namespace keytap
