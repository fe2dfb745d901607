#include "ui/native/key_repeat.h"

#include <QGuiApplication>

// After Qt's headers: Xlib defines Bool and Status.
#include <X11/XKBlib.h>
#include <X11/Xlib.h>

namespace vantor::ui {

bool setDetectableKeyRepeat(bool on) {
  auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
  Display* display = x11 ? x11->display() : nullptr;
  if (!display) return false;
  Bool supported = False;
  XkbSetDetectableAutoRepeat(display, on ? True : False, &supported);
  return supported;
}

}  // namespace vantor::ui
