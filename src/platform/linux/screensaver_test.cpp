// test-label: platform
// The screen saver of a private Xvfb, set to start after one idle second: it starts while
// nothing holds it off, not while a suspension is held, and again once it is dropped.
#include "src/platform/linux/screensaver.h"

#include "tests/fixtures/xvfb.h"

#include <gtest/gtest.h>

namespace vantor::platform {
namespace {

using namespace std::chrono_literals;

using testkit::screen_saver_on_after;

TEST(ScreenSaverSuspension, HoldsTheScreenSaverOffWhileHeld) {
  testkit::XvfbServer xvfb(320, 240);
  ASSERT_TRUE(xvfb.running());
  testkit::DisplayEnv display(xvfb.name());
  ASSERT_TRUE(xvfb.run({"xset", "s", "1", "1"}));
  ASSERT_TRUE(screen_saver_on_after(2500ms)) << "the screen saver of Xvfb never starts";
  {
    auto held = ScreenSaverSuspension::take();
    ASSERT_TRUE(held);
    EXPECT_FALSE(screen_saver_on_after(2500ms));
  }
  EXPECT_TRUE(screen_saver_on_after(2500ms));
}

TEST(ScreenSaverSuspension, NothingWithoutAnXDisplay) {
  testkit::DisplayEnv display(":65000");
  EXPECT_FALSE(ScreenSaverSuspension::take());
}

}  // namespace
}  // namespace vantor::platform
