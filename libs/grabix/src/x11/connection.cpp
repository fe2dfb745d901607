#include "libs/grabix/src/x11/connection.h"

#include <mutex>

#include "libs/grabix/src/x11/xheaders.h"

namespace grabix {

namespace {

// Connections are used from many threads at once, which Xlib allows only once threads are
// initialised, before any other Xlib call: when the library is loaded.
[[maybe_unused]] const int x_threads_initialised = XInitThreads();

std::mutex& connections_mutex() {
  static std::mutex m;
  return m;
}

}  // namespace

::Display* open_connection(const char* name) {
  std::lock_guard lock(connections_mutex());
  ::Display* dpy = XOpenDisplay(name);
  if (!dpy) return nullptr;
  // Each query enters the connection in its extension's list (whether the server has it or not).
  int event = 0, error = 0, major = 0, minor = 0;
  (void)XShmQueryExtension(dpy);
  (void)XShapeQueryExtension(dpy, &event, &error);
  (void)XDamageQueryExtension(dpy, &event, &error);
  (void)XFixesQueryExtension(dpy, &event, &error);
  (void)XRRQueryExtension(dpy, &event, &error);
  (void)XTestQueryExtension(dpy, &event, &error, &major, &minor);
  (void)XScreenSaverQueryExtension(dpy, &event, &error);
  XExtensionVersion* input = XGetExtensionVersion(dpy, INAME);
  if (input && input != reinterpret_cast<XExtensionVersion*>(NoSuchExtension)) XFree(input);
  return dpy;
}

void close_connection(::Display* dpy) {
  if (!dpy) return;
  std::lock_guard lock(connections_mutex());
  XCloseDisplay(dpy);
}

}  // namespace grabix
