// test-label: platform
// Clipping the pointer on a private Xvfb: motion from a pointer device (XTest's relative
// motion, as a mouse moves) no longer moves it, our own moves still do and keep it clipped,
// and freeing it gives the mouse back.
#include "src/platform/linux/cursor.h"

#include "libs/grabix/src/x11/connection.h"
#include "tests/fixtures/eventually.h"
#include "tests/fixtures/xvfb.h"

#include <gtest/gtest.h>
// After gtest: Xlib's macros (None, Bool) clash with its names.
#include <X11/Xlib.h>
#include <X11/cursorfont.h>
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

// The cursor service asks for the seed 30 times a second: while the cursor stays, asking costs
// the X server nothing (the image is fetched only when it changed); a new cursor still gives a
// new seed, also on a connection opened anew for another display.
TEST(CursorSeed, ChangesWithTheCursorAndCostsNoRequestWhileItStays) {
  // Both servers run throughout: the switch to the second closes the first one's connection.
  testkit::XvfbServer servers[2] = {{320, 240}, {320, 240}};
  for (auto& xvfb : servers) {
    SCOPED_TRACE(&xvfb == &servers[0] ? "first display" : "a display after another");
    ASSERT_TRUE(xvfb.running());
    testkit::DisplayEnv env(xvfb.name());
    auto first = cursor_seed();
    ASSERT_TRUE(first) << first.error().message;

    ::Display* own = grabix::thread_connection();
    ASSERT_NE(own, nullptr);
    const unsigned long before = NextRequest(own);
    for (int i = 0; i < 20; ++i) {
      auto again = cursor_seed();
      ASSERT_TRUE(again);
      EXPECT_EQ(*again, *first);
    }
    EXPECT_EQ(NextRequest(own), before) << "requests sent while the cursor stayed";

    ::Display* other = grabix::open_connection(nullptr);
    ASSERT_NE(other, nullptr);
    XDefineCursor(other, DefaultRootWindow(other), XCreateFontCursor(other, XC_watch));
    XSync(other, False);
    EXPECT_TRUE(testkit::eventually([&] {
      auto now = cursor_seed();
      return now && *now != *first;
    })) << "the new cursor was not seen";
    grabix::close_connection(other);
  }
}

TEST(ClipCursor, FailsWithoutAnXDisplay) {
  testkit::DisplayEnv display(":65000");
  EXPECT_FALSE(clip_cursor(true));
}

}  // namespace
}  // namespace vantor::platform
