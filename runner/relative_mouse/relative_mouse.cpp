#include "runner/relative_mouse/relative_mouse.h"

#include <QSocketNotifier>
#include <QTimer>

#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>
#include <X11/extensions/Xfixes.h>

#include <algorithm>

#include "libs/zqh_common/src/lib/log.h"
#include "libs/grabix/src/x11/connection.h"
#include "src/platform/linux/x_errors.h"

namespace vantor::runner {
namespace {

constexpr const char* kTarget = "vantor::runner";
constexpr int kRetryMs = 50;

}  // namespace

// A connection of our own that reads the mouse's raw motion (delivered whoever grabs the
// pointer) and puts the pointer back where it was.
struct RelativeMouseState::RawMotion {
  ~RawMotion() {
    if (notifier) {
      // Possibly inside its own signal.
      notifier->setEnabled(false);
      notifier.release()->deleteLater();
    }
    grabix::close_connection(dpy);
  }

  ::Display* dpy = nullptr;
  int xi_opcode = 0;
  int anchor_x = 0;
  int anchor_y = 0;
  std::unique_ptr<QSocketNotifier> notifier;

  // Connects to the display of `window` and selects raw motion; false when either fails.
  bool open(const MouseWindow& window) {
    dpy = grabix::open_connection(DisplayString(window.display));
    if (!dpy) return false;
    int event = 0, error = 0, major = 2, minor = 2;
    if (!XQueryExtension(dpy, "XInputExtension", &xi_opcode, &event, &error) ||
        XIQueryVersion(dpy, &major, &minor) != Success || (major == 2 && minor < 1)) {
      return false;
    }
    const Window root = DefaultRootWindow(dpy);
    Window root_return = 0, child = 0;
    int win_x = 0, win_y = 0;
    unsigned buttons = 0;
    if (!XQueryPointer(dpy, root, &root_return, &child, &anchor_x, &anchor_y, &win_x, &win_y, &buttons)) return false;
    unsigned char bits[XIMaskLen(XI_RawMotion)] = {};
    XISetMask(bits, XI_RawMotion);
    XIEventMask mask{XIAllMasterDevices, static_cast<int>(sizeof bits), bits};
    return platform::trap_x_errors(dpy, [&] { XISelectEvents(dpy, root, &mask, 1); }) == 0;
  }

  // The movement of one raw motion event, when it is one.
  std::optional<std::pair<double, double>> movement(XEvent& ev) {
    if (ev.type != GenericEvent || ev.xcookie.extension != xi_opcode || !XGetEventData(dpy, &ev.xcookie)) {
      return std::nullopt;
    }
    std::optional<std::pair<double, double>> out;
    const auto* raw = static_cast<const XIRawEvent*>(ev.xcookie.data);
    if (raw->evtype == XI_RawMotion) {
      double axis_value[2] = {0, 0};
      const double* value = raw->raw_values;
      for (int axis = 0; axis < std::min(raw->valuators.mask_len * 8, 2); ++axis) {
        if (XIMaskIsSet(raw->valuators.mask, axis)) axis_value[axis] = *value++;
      }
      out = std::pair{axis_value[0], axis_value[1]};
    }
    XFreeEventData(dpy, &ev.xcookie);
    return out;
  }

  void warp_back() {
    XWarpPointer(dpy, None, DefaultRootWindow(dpy), 0, 0, 0, 0, anchor_x, anchor_y);
    XFlush(dpy);
  }
};

RelativeMouseState::RelativeMouseState() = default;

RelativeMouseState::~RelativeMouseState() { disableNativeRelativeMouseMode(); }

bool RelativeMouseState::enableNativeRelativeMouseMode(const MouseWindow& window, DeltaHandler on_delta) {
  if (enabled_) {
    on_delta_ = std::move(on_delta);
    return true;
  }
  ::Display* dpy = window.display;
  int status = GrabSuccess;
  // A refused request (a window that is gone) still answers GrabSuccess: its error tells.
  int code = platform::trap_x_errors(dpy, [&] {
    status = XGrabPointer(dpy, window.window, True, PointerMotionMask | ButtonPressMask | ButtonReleaseMask,
                          GrabModeAsync, GrabModeAsync, None, None, CurrentTime);
  });
  if (status != GrabSuccess) code = status;
  if (code != 0) {
    ZLOG_ERROR(kTarget, "[Vantor] Failed to grab the pointer: {}", code);
    if (status == GrabSuccess) XUngrabPointer(dpy, CurrentTime);
    return false;
  }
  grabbed_ = window;
  int event = 0, error = 0, fixes_major = 4, fixes_minor = 0;
  cursor_hidden_ = XFixesQueryExtension(dpy, &event, &error) && XFixesQueryVersion(dpy, &fixes_major, &fixes_minor) &&
                   fixes_major >= 4 &&
                   platform::trap_x_errors(dpy, [&] { XFixesHideCursor(dpy, DefaultRootWindow(dpy)); }) == 0;
  on_delta_ = std::move(on_delta);
  accumulated_.reset();

  motion_ = std::make_unique<RawMotion>();
  if (!motion_->open(window)) {
    ZLOG_ERROR(kTarget, "[Vantor] Failed to select raw pointer motion for relative mouse mode");
    motion_.reset();
    (void)release();
    on_delta_ = nullptr;
    return false;
  }
  motion_->notifier = std::make_unique<QSocketNotifier>(ConnectionNumber(motion_->dpy), QSocketNotifier::Read);
  QObject::connect(motion_->notifier.get(), &QSocketNotifier::activated, &alive_, [this] { read_motion(); });
  enabled_ = true;
  // Events that came with the replies above are queued already: no descriptor says so.
  read_motion();
  return true;
}

void RelativeMouseState::disableNativeRelativeMouseMode() {
  if (!enabled_) return;
  enabled_ = false;
  motion_.reset();
  on_delta_ = nullptr;
  accumulated_.reset();
  const int code = release();
  if (code == 0) return;
  ZLOG_ERROR(kTarget, "[Vantor] Failed to ungrab the pointer: {}, scheduling retry...", code);
  QTimer::singleShot(kRetryMs, &alive_, [this] {
    // A switch-on in between made a grab of its own.
    if (enabled_) return;
    if (const int again = release(); again != 0) {
      ZLOG_ERROR(kTarget, "[Vantor] Retry failed to ungrab the pointer: {}. Pointer may remain grabbed.", again);
    }
  });
}

int RelativeMouseState::release() {
  ::Display* dpy = grabbed_.display;
  if (!dpy) return 0;
  const int code = platform::trap_x_errors(dpy, [&] {
    XUngrabPointer(dpy, CurrentTime);
    if (cursor_hidden_) XFixesShowCursor(dpy, DefaultRootWindow(dpy));
  });
  if (code == 0) {
    grabbed_ = {};
    cursor_hidden_ = false;
  }
  return code;
}

void RelativeMouseState::read_motion() {
  bool moved = false;
  while (enabled_ && XPending(motion_->dpy) > 0) {
    XEvent ev;
    XNextEvent(motion_->dpy, &ev);
    auto movement = motion_->movement(ev);
    if (!movement || (movement->first == 0 && movement->second == 0)) continue;
    moved = true;
    auto whole = accumulated_.add(movement->first, movement->second);
    if (!whole || !on_delta_) continue;
    // The handler may switch the mode off or hand the deltas to another window.
    DeltaHandler handler = on_delta_;
    handler(whole->dx, whole->dy);
  }
  if (enabled_ && moved) motion_->warp_back();
}

}  // namespace vantor::runner
