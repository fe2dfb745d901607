#include "src/platform/linux/screensaver.h"

#include "libs/grabix/src/x11/connection.h"
#include <X11/Xlib.h>
#include <X11/extensions/scrnsaver.h>

namespace vantor::platform {

std::unique_ptr<ScreenSaverSuspension> ScreenSaverSuspension::take() {
  ::Display* display = grabix::open_connection();
  if (!display) return nullptr;
  int event_base = 0, error_base = 0, major = 0, minor = 0;
  // Suspending came with version 1.1 of the extension.
  if (!XScreenSaverQueryExtension(display, &event_base, &error_base) ||
      !XScreenSaverQueryVersion(display, &major, &minor) || (major == 1 && minor < 1)) {
    grabix::close_connection(display);
    return nullptr;
  }
  XScreenSaverSuspend(display, True);
  XSync(display, False);
  return std::unique_ptr<ScreenSaverSuspension>(new ScreenSaverSuspension(display));
}

ScreenSaverSuspension::~ScreenSaverSuspension() { grabix::close_connection(display_); }

}  // namespace vantor::platform
