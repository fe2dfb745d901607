// test-label: platform
// Clipping the pointer on a private Xvfb: motion from a pointer device (XTest's relative
// motion, as a mouse moves) no longer moves it, our own moves still do and keep it clipped,
// and freeing it gives the mouse back.
#include "src/platform/linux/cursor.h"

#include "libs/grabix/src/x11/connection.h"
#include "tests/fixtures/xvfb.h"

#include <gtest/gtest.h>
// After gtest: Xlib's macros (None, Bool) clash with its names.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

#include <cstdlib>

namespace vantor::platform {
namespace {

// A mouse on the display: relative motion through XTest, on a connection of its own.
class Mouse {
 public:
  Mouse() : display_(grabix::open_connection(nullptr)) {}
  ~Mouse() {
    grabix::close_connection(display_);
  }
  bool ready() const { return display_ != nullptr; }
  void move_by(int dx, int dy) {
    XTestFakeRelativeMotionEvent(display_, dx, dy, CurrentTime);
    XSync(display_, False);
  }

 private:
  ::Display* display_;
};

// Within one pixel: the box holding the pointer is two pixels wide.
void expect_near(std::optional<std::pair<int32_t, int32_t>> at, int x, int y) {
  ASSERT_TRUE(at);
  EXPECT_NEAR(at->first, x, 1);
  EXPECT_NEAR(at->second, y, 1);
}

TEST(ClipCursor, TheMouseStopsMovingThePointerUntilFreed) {
  testkit::XvfbServer xvfb(640, 480);
  ASSERT_TRUE(xvfb.running());
  testkit::DisplayEnv display(xvfb.name());
  Mouse mouse;
  ASSERT_TRUE(mouse.ready());
  ASSERT_TRUE(move_pointer_to(100, 100));

  ASSERT_TRUE(clip_cursor(true));
  EXPECT_TRUE(clip_cursor(true)) << "clipping twice";
  mouse.move_by(40, 30);
  mouse.move_by(-80, -60);
  expect_near(pointer_location(), 100, 100);

  // Our own move takes the clip along.
  ASSERT_TRUE(move_pointer_to(300, 200));
  EXPECT_EQ(pointer_location(), std::make_pair(300, 200));
  mouse.move_by(40, 30);
  expect_near(pointer_location(), 300, 200);

  ASSERT_TRUE(clip_cursor(false));
  EXPECT_TRUE(clip_cursor(false)) << "freeing twice";
  ASSERT_TRUE(move_pointer_to(300, 200));
  mouse.move_by(40, 30);
  EXPECT_EQ(pointer_location(), std::make_pair(340, 230));
}

TEST(ClipCursor, FailsWithoutAnXDisplay) {
  testkit::DisplayEnv display(":65000");
  EXPECT_FALSE(clip_cursor(true));
}

}  // namespace
}  // namespace vantor::platform
