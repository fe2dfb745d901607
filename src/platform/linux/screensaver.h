#pragma once

// Keeping the X server's own screen saver from blanking the display: desktops honour logind's
// idle inhibitor, the X server does not.

#include <memory>

struct _XDisplay;  // Xlib's Display

namespace vantor::platform {

// Held while the screen saver of $DISPLAY must not start; dropping it lets it start again. The
// suspension belongs to a connection of its own, which the server forgets when it closes.
class ScreenSaverSuspension {
 public:
  // Nothing when the X server cannot be reached or has no screen-saver extension.
  static std::unique_ptr<ScreenSaverSuspension> take();
  ~ScreenSaverSuspension();
  ScreenSaverSuspension(const ScreenSaverSuspension&) = delete;
  ScreenSaverSuspension& operator=(const ScreenSaverSuspension&) = delete;

 private:
  explicit ScreenSaverSuspension(::_XDisplay* display) : display_(display) {}
  ::_XDisplay* display_;
};

}  // namespace vantor::platform
