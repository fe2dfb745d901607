#pragma once

// Requests the X server refuses (a window that went away, a mode it will not take) come back
// as error codes of our own instead of ending the process through Xlib's default handler.

#include <X11/Xlib.h>

#include <functional>

namespace vantor::platform {

// Runs `requests` on `display` with its errors recorded, waits for the server's answers and
// returns the last error code (0: none). Errors of the process's other connections meanwhile
// are theirs, not the trap's. Any thread, one trap per connection at a time.
int trap_x_errors(::Display* display, const std::function<void()>& requests);

// A connection to the X server that breaks (the server went away) ends the process inside
// Xlib, through a process-wide handler. This installs, once, a handler that ends it through
// `end_for_lost_x_server`.
void log_lost_x_server();

// Logs that the X server `display` was lost and ends the process with status 1, without static
// destructors: the process's other threads still run, and more than one of its X connections
// may notice the loss at once.
[[noreturn]] void end_for_lost_x_server(const char* display);

}  // namespace vantor::platform
