// test-label: platform
// The screen saver of a private Xvfb, set to start after one idle second: it starts while
// nothing holds it off, not while a suspension is held, and again once it is dropped.
#include "src/platform/linux/screensaver.h"

#include "tests/fixtures/xvfb.h"

#include <gtest/gtest.h>
// After gtest: Xlib's macros (None, Bool) clash with its names.
#include <X11/Xlib.h>
#include <X11/extensions/scrnsaver.h>

#include <thread>

namespace vantor::platform {
namespace {

using namespace std::chrono_literals;

// Whether the screen saver is on after `idle` without input, seen from a connection of its own.
bool saver_on_after(std::chrono::milliseconds idle) {
  ::Display* d = XOpenDisplay(nullptr);
  if (!d) return false;
  XResetScreenSaver(d);
  XSync(d, False);
  std::this_thread::sleep_for(idle);
  XScreenSaverInfo info{};
  XScreenSaverQueryInfo(d, DefaultRootWindow(d), &info);
  XCloseDisplay(d);
  return info.state == ScreenSaverOn;
}

TEST(ScreenSaverSuspension, HoldsTheScreenSaverOffWhileHeld) {
  testkit::XvfbServer xvfb(320, 240);
  ASSERT_TRUE(xvfb.running());
  testkit::DisplayEnv display(xvfb.name());
  ASSERT_TRUE(xvfb.run({"xset", "s", "1", "1"}));
  ASSERT_TRUE(saver_on_after(2500ms)) << "the screen saver of Xvfb never starts";
  {
    auto held = ScreenSaverSuspension::take();
    ASSERT_TRUE(held);
    EXPECT_FALSE(saver_on_after(2500ms));
  }
  EXPECT_TRUE(saver_on_after(2500ms));
}

TEST(ScreenSaverSuspension, NothingWithoutAnXDisplay) {
  testkit::DisplayEnv display(":65000");
  EXPECT_FALSE(ScreenSaverSuspension::take());
}

}  // namespace
}  // namespace vantor::platform
