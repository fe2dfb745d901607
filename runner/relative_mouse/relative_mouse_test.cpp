// test-label: platform
#include "runner/relative_mouse/relative_mouse.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

#include "libs/grabix/src/x11/connection.h"
#include "tests/fixtures/config_home.h"
#include "tests/fixtures/qt_application.h"
#include "tests/fixtures/xvfb.h"
// Last: X's headers define names such as None and CursorShape.
#include <X11/Xlib.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace vantor::runner {
namespace {

using namespace std::chrono_literals;

// Runs RelativeMouseState against a private X server. The xdotool program makes the moves as a
// separate client, a Deltas recorder collects what the handler receives, and the tests compare its
// sums with the pointer position the server reports. The windows and the grab share the fixture's
// one connection, while a second, short-lived connection probes whether the pointer is held.
// Deltas and pointer changes arrive some time after a move, so the tests pump the Qt event loop
// until the expected state holds.
struct Deltas {
  std::vector<std::pair<int, int>> seen;
  // The handler keeps a pointer to this object, so the recorder must stay in place while the mode
  // can still call it. The tests declare it after the mouse, which destroys it first, and so
  // switch the mode off before they end.
  RelativeMouseState::DeltaHandler handler() {
    return [this](int dx, int dy) { seen.emplace_back(dx, dy); };
  }
  // Tests compare totals because one move need not arrive as exactly one delta.
  std::pair<int, int> sum() const {
    std::pair<int, int> total{0, 0};
    for (auto [dx, dy] : seen) total = {total.first + dx, total.second + dy};
    return total;
  }
};

// A private display with the test's own windows on it (the connection stands for the toolkit's)
// and the pointer at (200, 150).
class RelativeMouseOnX : public ::testing::Test {
 protected:
  void SetUp() override {
    testkit::qt_application();
    ASSERT_TRUE(xvfb_.running()) << "Xvfb did not start";
    dpy_ = grabix::open_connection(xvfb_.name().c_str());
    ASSERT_NE(dpy_, nullptr);
    // The tests' absolute positions, such as (200 + dx, 150 + dy), count from here.
    warp(200, 150);
  }
  void TearDown() override {
    grabix::close_connection(dpy_);
  }

  Window window(bool mapped = true) {
    XSetWindowAttributes attrs{};
    // Keeps a window manager from placing or reparenting the window: it covers the whole 640x480
    // screen, so the pointer is inside it.
    attrs.override_redirect = True;
    attrs.event_mask = PointerMotionMask | ButtonPressMask;
    Window w = XCreateWindow(dpy_, DefaultRootWindow(dpy_), 0, 0, 640, 480, 0, CopyFromParent, InputOutput,
                             CopyFromParent, CWOverrideRedirect | CWEventMask, &attrs);
    if (mapped) XMapRaised(dpy_, w);
    // The server has handled the creation and the mapping once this returns, so a grab or another
    // client's input finds the window ready.
    XSync(dpy_, False);
    return w;
  }
  MouseWindow target(Window w) { return {dpy_, w}; }

  void warp(int x, int y) {
    XWarpPointer(dpy_, None, DefaultRootWindow(dpy_), 0, 0, 0, 0, x, y);
    XSync(dpy_, False);
  }
  std::pair<int, int> pointer() {
    Window root = 0, child = 0;
    int x = 0, y = 0, wx = 0, wy = 0;
    unsigned buttons = 0;
    XQueryPointer(dpy_, DefaultRootWindow(dpy_), &root, &child, &x, &y, &wx, &wy, &buttons);
    return {x, y};
  }
  void move_by(int dx, int dy) {
    // The "--" keeps a negative distance from being read as an option. A failed assertion here
    // leaves only this helper; the calling test goes on.
    ASSERT_TRUE(xvfb_.run({"xdotool", "mousemove_relative", "--", std::to_string(dx), std::to_string(dy)}));
  }
  // Runs the event loop until `done` holds; false after a generous deadline.
  static bool wait_until(const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (!done()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      // The 20 ms limit keeps a steady stream of events from putting off the next look at the
      // condition and the deadline.
      QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
  }
  static int grab_pointer(::Display* client) {
    // The root window is always viewable, so the status depends on other clients' grabs and not on
    // the state of a test window.
    return XGrabPointer(client, DefaultRootWindow(client), False, 0, GrabModeAsync, GrabModeAsync, None, None,
                        CurrentTime);
  }
  // Whether another client can grab the pointer now.
  bool pointer_free() {
    ::Display* other = grabix::open_connection(xvfb_.name().c_str());
    const int status = grab_pointer(other);
    // Closing the connection also drops the trial grab, so the check does not itself keep the
    // pointer held.
    grabix::close_connection(other);
    return status == GrabSuccess;
  }
  // Nothing holds the pointer: it moves from (200, 150) by the given amount and no deltas come.
  void expect_released(int dx, int dy, const Deltas& deltas) {
    EXPECT_TRUE(pointer_free());
    move_by(dx, dy);
    EXPECT_TRUE(wait_until([&] { return pointer() == std::pair{200 + dx, 150 + dy}; }));
    // One more pass after the pointer has arrived lets a delta still waiting in the event loop
    // show up before the list is checked.
    QCoreApplication::processEvents();
    EXPECT_TRUE(deltas.seen.empty());
  }
  // Which of the window's events came so far, by type.
  std::vector<int> events_of(Window w) {
    // Brings the events the server has already sent into the local queue. The loop below removes
    // them, so each call returns only what came since the last one.
    XSync(dpy_, False);
    std::vector<int> types;
    XEvent ev;
    while (XCheckWindowEvent(dpy_, w, PointerMotionMask | ButtonPressMask, &ev)) types.push_back(ev.type);
    return types;
  }

  testkit::XvfbServer xvfb_{640, 480};
  ::Display* dpy_ = nullptr;
};

TEST_F(RelativeMouseOnX, ReportsTheMovesWhileThePointerStaysAndTheWindowStillGetsItsEvents) {
  Window w = window();
  RelativeMouseState mouse;
  Deltas deltas;
  ASSERT_TRUE(mouse.enableNativeRelativeMouseMode(target(w), deltas.handler()));
  EXPECT_TRUE(mouse.enabled());
  EXPECT_FALSE(pointer_free());
  (void)events_of(w);

  move_by(7, -3);
  move_by(5, 4);
  move_by(-20, 0);
  // The three moves add up: 7 + 5 - 20 = -8 and -3 + 4 + 0 = 1.
  ASSERT_TRUE(wait_until([&] { return deltas.sum() == std::pair{-8, 1}; }))
      << deltas.sum().first << "," << deltas.sum().second;
  EXPECT_TRUE(wait_until([&] { return pointer() == std::pair{200, 150}; }));

  ASSERT_TRUE(xvfb_.run({"xdotool", "click", "1"}));
  std::vector<int> types;
  ASSERT_TRUE(wait_until([&] {
    // Types are gathered across calls because events_of empties the queue; the motion events come
    // out before or together with the button press and are checked afterwards.
    for (int type : events_of(w)) types.push_back(type);
    return std::find(types.begin(), types.end(), ButtonPress) != types.end();
  }));
  EXPECT_NE(std::find(types.begin(), types.end(), MotionNotify), types.end());
  mouse.disableNativeRelativeMouseMode();
}

TEST_F(RelativeMouseOnX, ASecondWindowTakesTheDeltasWithoutGrabbingAgain) {
  Window first = window();
  // Unmapped: a grab on it would fail, so a true answer shows no second grab was made.
  Window second = window(false);
  RelativeMouseState mouse;
  Deltas to_first, to_second;
  ASSERT_TRUE(mouse.enableNativeRelativeMouseMode(target(first), to_first.handler()));
  move_by(3, 2);
  ASSERT_TRUE(wait_until([&] { return to_first.sum() == std::pair{3, 2}; }));

  EXPECT_TRUE(mouse.enableNativeRelativeMouseMode(target(second), to_second.handler()));
  move_by(-4, 6);
  ASSERT_TRUE(wait_until([&] { return to_second.sum() == std::pair{-4, 6}; }));
  // The first recorder still has only its own (3, 2): the second call replaced the handler and did
  // not add one.
  EXPECT_EQ(to_first.sum(), (std::pair{3, 2}));
  EXPECT_TRUE(wait_until([&] { return pointer() == std::pair{200, 150}; }));
  EXPECT_FALSE(pointer_free());
  mouse.disableNativeRelativeMouseMode();
}

TEST_F(RelativeMouseOnX, DisablingTwiceIsHarmlessAndThePointerMovesAgain) {
  Window w = window();
  RelativeMouseState mouse;
  Deltas deltas;
  mouse.disableNativeRelativeMouseMode();  // never on
  ASSERT_TRUE(mouse.enableNativeRelativeMouseMode(target(w), deltas.handler()));
  mouse.disableNativeRelativeMouseMode();
  mouse.disableNativeRelativeMouseMode();
  EXPECT_FALSE(mouse.enabled());
  expect_released(10, 5, deltas);

  // And it can be switched on again.
  ASSERT_TRUE(mouse.enableNativeRelativeMouseMode(target(w), deltas.handler()));
  move_by(-1, -1);
  EXPECT_TRUE(wait_until([&] { return deltas.sum() == std::pair{-1, -1}; }));
  // The pointer is held where it was when the mode came on, now (210, 155) after the free move by
  // (10, 5), and not at the first grab's position.
  EXPECT_TRUE(wait_until([&] { return pointer() == std::pair{210, 155}; }));
  mouse.disableNativeRelativeMouseMode();
}

TEST_F(RelativeMouseOnX, AGrabItCannotMakeLeavesTheModeOff) {
  Window w = window();
  RelativeMouseState mouse;
  Deltas deltas;
  testkit::LogCapture log;

  ::Display* other = grabix::open_connection(xvfb_.name().c_str());
  ASSERT_EQ(grab_pointer(other), GrabSuccess);
  EXPECT_FALSE(mouse.enableNativeRelativeMouseMode(target(w), deltas.handler()));
  EXPECT_FALSE(mouse.enabled());
  grabix::close_connection(other);
  EXPECT_EQ(log.count("[Vantor] Failed to grab the pointer: 1"), 1u);  // AlreadyGrabbed

  Window gone = window();
  // The id stays a plain number after the window is gone, so the grab attempt reaches the server
  // and is refused there.
  XDestroyWindow(dpy_, gone);
  EXPECT_FALSE(mouse.enableNativeRelativeMouseMode(target(gone), deltas.handler()));
  EXPECT_FALSE(mouse.enableNativeRelativeMouseMode(target(window(false)), deltas.handler()));
  EXPECT_FALSE(mouse.enabled());
  // Two different failures share the number 3: BadWindow is an X error code, GrabNotViewable a
  // grab status. Hence one message counted twice.
  EXPECT_EQ(log.count("[Vantor] Failed to grab the pointer: 3"), 2u);  // BadWindow, GrabNotViewable
  // Nothing of the failed attempts stays.
  expect_released(4, 4, deltas);
  // The same instance and window that were refused at first now succeed, so a failed attempt does
  // not block a later one.
  EXPECT_TRUE(mouse.enableNativeRelativeMouseMode(target(w), deltas.handler()));
  mouse.disableNativeRelativeMouseMode();
}

}  // namespace
}  // namespace vantor::runner
