#pragma once

// Links and re-open events that reach a process which shows no window (the background server,
// the tray, the connection manager) are handed to the UI process over "_url", which starts a
// new instance of the application when no UI process answers. Each hand-off runs on a detached
// thread of its own: the callers are event-loop callbacks that must return at once. The C entry
// points (`handle_open_urls`, `service_should_handle_reopen`,
// `handle_applicationShouldOpenUntitledFile`) are declared in src/ui_ffi/vantor_wire.h.

#include <string_view>

namespace vantor::platform::delegate {

// Whether a re-open in a process started with this first argument (after the program path)
// goes to the UI process: "--cm", "--tray" and "--server" do; the UI process itself owns the
// windows already.
bool reopen_hands_off(std::string_view first_argument);

// A click on the application's icon, or the tray's "Open": hands an empty link to the UI process
// when this process is one of those above; only logs in any other.
void handle_reopen_from_icon();

}  // namespace vantor::platform::delegate
