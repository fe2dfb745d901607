// test-label: video
// The per-thread X connection when its server goes away: the calls fail, the process goes on
// and the next call connects again, while connections of others keep Xlib's default.
#include "libs/grabix/src/x11/display.h"

#include <gtest/gtest.h>

#include <memory>

#include <sys/wait.h>

#include "libs/grabix/src/x11/xheaders.h"
#include "tests/fixtures/xvfb.h"

namespace grabix {
namespace {

using vantor::testkit::DisplayEnv;
using vantor::testkit::XvfbServer;

bool pointer_readable(::Display* dpy) {
  Window root, child;
  int x, y, wx, wy;
  unsigned mask;
  return XQueryPointer(dpy, DefaultRootWindow(dpy), &root, &child, &x, &y, &wx, &wy, &mask);
}

TEST(ThreadConnection, AServerThatGoesAwayFailsTheCallsAndTheNextCallConnectsAgain) {
  auto first = std::make_unique<XvfbServer>(64, 64);
  ASSERT_TRUE(first->running());
  auto env = std::make_unique<DisplayEnv>(first->name());
  ::Display* lost = thread_connection();
  ASSERT_NE(lost, nullptr);
  EXPECT_TRUE(pointer_readable(lost));

  first.reset();
  EXPECT_FALSE(pointer_readable(lost)) << "a call on the broken connection fails and returns";

  XvfbServer second(64, 64);
  ASSERT_TRUE(second.running());
  env.reset();
  DisplayEnv second_env(second.name());
  ::Display* again = thread_connection();
  ASSERT_NE(again, nullptr);
  EXPECT_TRUE(pointer_readable(again));
}

TEST(ThreadConnectionDeathTest, AnotherConnectionOfTheProcessStillEndsItWhenItsServerGoesAway) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        auto server = std::make_unique<XvfbServer>(64, 64);
        if (!server->running()) std::_Exit(3);
        DisplayEnv env(server->name());
        if (!thread_connection()) std::_Exit(3);  // installs our handling
        ::Display* plain = XOpenDisplay(nullptr);
        if (!plain) std::_Exit(3);
        server.reset();
        pointer_readable(plain);
        std::_Exit(0);
      },
      // Xlib's exit status is 1; a leak check at exit may turn it into its own.
      [](int status) { return WIFEXITED(status) && WEXITSTATUS(status) != 0 && WEXITSTATUS(status) != 3; }, "");
}

}  // namespace
}  // namespace grabix
