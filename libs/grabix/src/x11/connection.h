// Opening and closing connections to the X server.
#pragma once

struct _XDisplay;  // Xlib's Display

namespace grabix {

// Opens a connection to the X server `name` names (null: $DISPLAY); null when none can be had.
// Xlib's extension libraries keep process-wide lists of the connections they know, entered on a
// connection's first use of the extension and left when it closes, and connections opened, first
// used and closed on several threads at once corrupt them (records freed twice, records lost).
// So connections are opened, made known to every extension the program uses, and closed one at a
// time; later calls on a connection only look it up. The program opens and closes every X
// connection of its own with these two.
_XDisplay* open_connection(const char* name = nullptr);
void close_connection(_XDisplay* dpy);
struct ConnectionCloser {
  void operator()(_XDisplay* dpy) const { close_connection(dpy); }
};

}  // namespace grabix
