// test-label: video
// Connections opened, used and closed on many threads at once; the per-thread X connection when
// its server goes away: the calls fail, the process goes on and the next call connects again,
// while connections of others keep Xlib's default.
#include "libs/grabix/src/x11/display.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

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

// Xlib's extension libraries kept corrupt lists when connections were opened, first used and
// closed on several threads together (a double free or a lost record, which the address
// sanitizer reports).
TEST(Connection, ManyThreadsOpenUseAndCloseConnectionsAtOnce) {
  XvfbServer server(64, 64);
  ASSERT_TRUE(server.running());
  constexpr int kThreads = 12;
  constexpr int kRounds = 60;
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      for (int round = 0; round < kRounds; ++round) {
        std::unique_ptr<::Display, ConnectionCloser> dpy(open_connection(server.name().c_str()));
        if (!dpy) {
          ++failures;
          continue;
        }
        int event = 0, error = 0, major = 0, minor = 0;
        const bool known = XRRQueryExtension(dpy.get(), &event, &error) &&
                           XFixesQueryExtension(dpy.get(), &event, &error) &&
                           XDamageQueryExtension(dpy.get(), &event, &error) && XShmQueryExtension(dpy.get()) &&
                           XTestQueryExtension(dpy.get(), &event, &error, &major, &minor);
        if (!known || !pointer_readable(dpy.get())) ++failures;
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(failures.load(), 0);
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
        ::Display* plain = grabix::open_connection(nullptr);
        if (!plain) std::_Exit(3);
        server.reset();
        pointer_readable(plain);
        std::_Exit(0);
      },
      // Xlib's exit status is 1; a leak check at exit may turn it into its own.
      [](int status) { return WIFEXITED(status) && WEXITSTATUS(status) != 0 && WEXITSTATUS(status) != 3; }, "");
}

// A server without RandR (a bare virtual framebuffer) has no monitors to list, but its screen
// can still be shared: the root window is the one display.
TEST(Displays, AServerWithoutRandrIsOneDisplayOfItsRootWindow) {
  XvfbServer server(320, 240, false);
  ASSERT_TRUE(server.running());
  DisplayEnv env(server.name());
  auto all = Display::all();
  ASSERT_TRUE(all) << all.error().text;
  ASSERT_EQ(all->size(), 1u);
  const Display& root = all->front();
  EXPECT_EQ(root.name(), "0");
  EXPECT_EQ(root.origin(), std::make_pair(0, 0));
  EXPECT_EQ(root.pixel_width(), 320u);
  EXPECT_EQ(root.pixel_height(), 240u);
  EXPECT_TRUE(root.is_primary());
}

}  // namespace
}  // namespace grabix
