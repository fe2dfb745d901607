#include "libs/grabix/src/x11/connection.h"

#include <atomic>
#include <map>
#include <mutex>
#include <utility>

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

struct ErrorRecord {
  int error = 0;
  int holders = 0;
};
std::mutex errors_mutex;
std::map<::Display*, ErrorRecord> kept_errors;  // under errors_mutex
std::atomic<XErrorHandler> handler_before{nullptr};  // set once, before any error can be kept

int keep_or_pass_on(::Display* dpy, XErrorEvent* event) {
  {
    std::lock_guard lock(errors_mutex);
    if (auto it = kept_errors.find(dpy); it != kept_errors.end()) {
      it->second.error = event->error_code;
      return 0;
    }
  }
  const XErrorHandler before = handler_before.load();
  return before ? before(dpy, event) : 0;
}

}  // namespace

void keep_errors(::Display* dpy) {
  static std::once_flag installed;
  std::call_once(installed, [] { handler_before = XSetErrorHandler(keep_or_pass_on); });
  std::lock_guard lock(errors_mutex);
  ++kept_errors[dpy].holders;
}

int take_error(::Display* dpy) {
  std::lock_guard lock(errors_mutex);
  auto it = kept_errors.find(dpy);
  return it == kept_errors.end() ? 0 : std::exchange(it->second.error, 0);
}

void release_errors(::Display* dpy) {
  std::lock_guard lock(errors_mutex);
  auto it = kept_errors.find(dpy);
  if (it != kept_errors.end() && --it->second.holders <= 0) kept_errors.erase(it);
}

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
