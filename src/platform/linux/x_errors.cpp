#include "src/platform/linux/x_errors.h"

#include "libs/grabix/src/x11/connection.h"
#include "libs/zqh_common/src/lib/log.h"

#include <cstdlib>
#include <mutex>

namespace vantor::platform {
namespace {

int end_on_io_error(::Display* display) { end_for_lost_x_server(display ? DisplayString(display) : ""); }

}  // namespace

int trap_x_errors(::Display* display, const std::function<void()>& requests) {
  // Only this connection's errors are taken: a capture or another thread's request failing
  // meanwhile keeps its error, and the process's handler stays as it is.
  grabix::KeptErrors kept(display);
  (void)grabix::take_error(display);
  requests();
  XSync(display, False);
  return grabix::take_error(display);
}

void log_lost_x_server() {
  static std::once_flag installed;
  std::call_once(installed, [] { XSetIOErrorHandler(end_on_io_error); });
}

void end_for_lost_x_server(const char* display) {
  const auto log = zqh_common::log::target("vantor::platform::x11");
  log->critical("Lost the connection to the X server {}, the program ends", display ? display : "");
  log->flush();
  std::_Exit(1);
}

}  // namespace vantor::platform
