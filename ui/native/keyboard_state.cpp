#include "ui/native/keyboard_state.h"

#include "libs/grabix/src/x11/connection.h"
#include "ui/models/native_model/window_context.h"
#include "ui/native/hid_keys.h"

// After Qt's headers: Xlib defines Bool and Status.
#include <X11/XKBlib.h>
#include <X11/Xlib.h>

namespace vantor::ui {

KeyboardState& KeyboardState::of(WindowContext& window) {
  return *window.registry().findOrPut<KeyboardState>(
      [] { return std::shared_ptr<KeyboardState>(std::make_shared<X11KeyboardState>()); });
}

X11KeyboardState::X11KeyboardState() : display_(grabix::open_connection()) {}

X11KeyboardState::~X11KeyboardState() { grabix::close_connection(display_); }

bool X11KeyboardState::indicator(const char* name) {
  Bool on = False;
  const Atom atom = XInternAtom(display_, name, False);
  return XkbGetNamedIndicator(display_, atom, nullptr, &on, nullptr, nullptr) && on;
}

LockStates X11KeyboardState::lockStates() {
  if (!display_) return {};
  return {indicator("Caps Lock"), indicator("Num Lock"), indicator("Scroll Lock")};
}

std::vector<uint32_t> X11KeyboardState::pressedKeys() {
  std::vector<uint32_t> keys;
  if (!display_) return keys;
  char map[32] = {};
  XQueryKeymap(display_, map);
  for (uint32_t keycode = 8; keycode < 256; ++keycode) {
    if (!(map[keycode / 8] & (1 << (keycode % 8)))) continue;
    if (std::optional<uint32_t> usage = usbHidFromX11Keycode(keycode)) keys.push_back(*usage);
  }
  return keys;
}

}  // namespace vantor::ui
