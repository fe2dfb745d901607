#include "src/platform/linux/permissions.h"

#include "libs/grabix/src/x11/display.h"
#include "src/platform/linux/script_runner.h"

#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>
#include <X11/extensions/XShm.h>
#include <X11/extensions/Xdamage.h>
#include <X11/extensions/Xfixes.h>
#include <X11/extensions/XTest.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <iostream>
#include <mutex>
#include <sstream>
#include <string_view>
#include <vector>

namespace vantor::platform {
namespace {

// The answer of `check` on this thread's connection to $DISPLAY; false without one.
bool on_x11_display(const std::function<bool(::Display*)>& check) {
  if (is_wayland_session()) return false;
  ::Display* display = grabix::thread_connection();
  return display && check(display);
}

std::mutex pkcheck_mutex;
std::string pkcheck_program = "pkcheck";

std::string pkcheck() {
  std::lock_guard lock(pkcheck_mutex);
  return pkcheck_program;
}

// polkit's subject "pid,start-time,uid": the start time keeps a later process that reuses the
// pid from passing for this one.
std::string process_subject() {
  std::ifstream stat("/proc/self/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  // Field 22; the fields after the command name, which may hold spaces, start after its ")".
  std::istringstream fields(text.substr(text.rfind(')') + 2));
  std::string field;
  for (int i = 3; i <= 22 && fields >> field; ++i) {
  }
  return std::to_string(::getpid()) + "," + field + "," + std::to_string(::getuid());
}

}  // namespace

bool is_wayland_session() {
  const char* type = std::getenv("XDG_SESSION_TYPE");
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  return (type && std::string_view(type) == "wayland") || (wayland && *wayland);
}

bool is_process_trusted(bool) {
  return on_x11_display([](::Display* d) {
    int event_base, error_base, major, minor;
    return XTestQueryExtension(d, &event_base, &error_base, &major, &minor) == True;
  });
}

bool is_can_screen_recording(bool) {
  return on_x11_display([](::Display* d) {
    int event_base, error_base;
    return XShmQueryExtension(d) == True && XDamageQueryExtension(d, &event_base, &error_base) == True &&
           XFixesQueryExtension(d, &event_base, &error_base) == True;
  });
}

bool check_input_monitoring_access(bool) {
  return on_x11_display([](::Display* d) {
    int opcode, event_base, error_base;
    if (!XQueryExtension(d, "XInputExtension", &opcode, &event_base, &error_base)) return false;
    // The version the keyboard listener asks for.
    int major = 2, minor = 2;
    return XIQueryVersion(d, &major, &minor) == Success && (major > 2 || (major == 2 && minor >= 2));
  });
}

bool request_admin_authorization() {
  const auto run =
      run_program({pkcheck(), "--action-id", kAdminAction, "--process", process_subject(), "--allow-user-interaction"});
  if (!run) {
    std::cout << "Failed to create AuthorizationRef" << std::endl;
    return false;
  }
  if (run->status != 0) {
    std::cout << "Failed to authorize" << std::endl;
    return false;
  }
  return true;
}

void set_pkcheck_program(std::string program) {
  std::lock_guard lock(pkcheck_mutex);
  pkcheck_program = std::move(program);
}

}  // namespace vantor::platform
