// Native relative mouse mode on X11: while it is on, the pointer stays where it was, hidden, and
// the mouse's raw movement goes to one handler as whole-point deltas. One instance serves every
// window of the process; switching it on from another window only moves the deltas there.
// Main (Qt) thread only.
#pragma once

#include <QObject>

#include <functional>
#include <memory>
#include <optional>
#include <utility>

#include "ui/utils/relative_mouse_accumulator.h"

struct _XDisplay;

namespace vantor::runner {

// An X window and the connection of the program that owns it: the grab is made on that
// connection, so the window's own events keep coming to it.
struct MouseWindow {
  _XDisplay* display = nullptr;
  unsigned long window = 0;
};

class RelativeMouseState {
 public:
  using DeltaHandler = std::function<void(int dx, int dy)>;

  RelativeMouseState();
  ~RelativeMouseState();
  RelativeMouseState(const RelativeMouseState&) = delete;
  RelativeMouseState& operator=(const RelativeMouseState&) = delete;

  // Switches the mode on for `window` with `on_delta` receiving the deltas; when it is on
  // already, only `on_delta` changes. False when the pointer cannot be grabbed (another client
  // holds it, the window is not viewable) or raw motion cannot be read.
  bool enableNativeRelativeMouseMode(const MouseWindow& window, DeltaHandler on_delta);
  // Switches the mode off; nothing when it is off.
  void disableNativeRelativeMouseMode();
  bool enabled() const { return enabled_; }

 private:
  struct RawMotion;

  // Ungrabs and shows the cursor again: the X error code, 0 on success (or nothing grabbed).
  int release();
  void read_motion();

  bool enabled_ = false;
  MouseWindow grabbed_;  // until the ungrab succeeds
  bool cursor_hidden_ = false;
  DeltaHandler on_delta_;
  ui::RelativeMouseAccumulator accumulated_ = ui::RelativeMouseAccumulator::unclamped();
  std::unique_ptr<RawMotion> motion_;
  // Guards the retry of a failed ungrab against the instance going away first.
  QObject alive_;
};

}  // namespace vantor::runner
