// What the local keyboard reports beyond key events: its lock states and the keys held right
// now. The X11 source reads the XKB indicators "Caps Lock", "Num Lock" and "Scroll Lock" and
// `XQueryKeymap` of its own connection to $DISPLAY; without a display nothing is locked or held.
// A window uses the source registered in its registry (tests put a fake there), else the X11 one.
// GUI thread.
#pragma once

#include <QString>

#include <cstdint>
#include <memory>
#include <vector>

struct _XDisplay;

namespace vantor::ui {

class WindowContext;

struct LockStates {
  bool capsLock = false;
  bool numLock = false;
  bool scrollLock = false;
};

class KeyboardState {
 public:
  virtual ~KeyboardState() = default;
  virtual LockStates lockStates() = 0;
  // USB HID usages of the held keys, in keycode order; keys without a usage are left out.
  virtual std::vector<uint32_t> pressedKeys() = 0;

  // The window's source, the X11 one made on first use unless one was registered.
  static KeyboardState& of(WindowContext& window);
};

class X11KeyboardState final : public KeyboardState {
 public:
  X11KeyboardState();
  ~X11KeyboardState() override;
  X11KeyboardState(const X11KeyboardState&) = delete;
  X11KeyboardState& operator=(const X11KeyboardState&) = delete;

  LockStates lockStates() override;
  std::vector<uint32_t> pressedKeys() override;

 private:
  bool indicator(const char* name);
  _XDisplay* display_ = nullptr;
};

}  // namespace vantor::ui
