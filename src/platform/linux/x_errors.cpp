#include "src/platform/linux/x_errors.h"

#include "libs/grabix/src/x11/connection.h"

namespace vantor::platform {

int trap_x_errors(::Display* display, const std::function<void()>& requests) {
  // Only this connection's errors are taken: a capture or another thread's request failing
  // meanwhile keeps its error, and the process's handler stays as it is.
  grabix::KeptErrors kept(display);
  (void)grabix::take_error(display);
  requests();
  XSync(display, False);
  return grabix::take_error(display);
}

}  // namespace vantor::platform
