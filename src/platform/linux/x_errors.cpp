#include "src/platform/linux/x_errors.h"

#include <mutex>

namespace vantor::platform {
namespace {

std::mutex trap_mutex;
int last_error = 0;

int record_x_error(::Display*, XErrorEvent* e) {
  last_error = e->error_code;
  return 0;
}

}  // namespace

int trap_x_errors(::Display* display, const std::function<void()>& requests) {
  std::lock_guard lock(trap_mutex);
  last_error = 0;
  auto previous = XSetErrorHandler(record_x_error);
  requests();
  XSync(display, False);
  XSetErrorHandler(previous);
  return last_error;
}

}  // namespace vantor::platform
