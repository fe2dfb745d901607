#pragma once

// What the controlled side may do on this desktop, and proving that the user can act as an
// administrator. X11 asks for no per-application grant: a process that reaches the X server
// sees the screen and synthesises input when the server has the extensions for it, so each
// permission is the presence of those extensions on $DISPLAY. A Wayland session shows an X
// client only its own windows and drops its synthetic input: there every answer is false.
// `prompt` asks for nothing here (X11 has nothing to ask). Blocking; any thread (each uses its
// thread's X connection).

#include <string>

namespace vantor::platform {

// XDG_SESSION_TYPE is "wayland", or a Wayland display is named.
bool is_wayland_session();

// Synthesised keys and pointer events reach other applications (XTEST).
bool is_process_trusted(bool prompt);
// The screen can be captured as the capturer does it (MIT-SHM, DAMAGE, XFIXES).
bool is_can_screen_recording(bool prompt);
// The local keyboard and mouse can be listened to (XInputExtension 2.2 or later).
bool check_input_monitoring_access(bool prompt);

// Asks polkit, through "pkcheck", whether this process may act as an administrator, letting it
// ask the user for the password. "Failed to create AuthorizationRef" on standard output when
// pkcheck cannot run, "Failed to authorize" when the answer is no.
bool request_admin_authorization();

// The polkit action whose rule `request_admin_authorization` checks: the one that runs
// programs as root, which asks for an administrator's password.
inline constexpr const char* kAdminAction = "org.freedesktop.policykit.exec";

// The program run as "pkcheck" ("pkcheck" on PATH until replaced). For tests.
void set_pkcheck_program(std::string program);

}  // namespace vantor::platform
