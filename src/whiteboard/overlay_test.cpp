// test-label: server
// The overlay on a private Xvfb with two RandR monitors, read back from the screen, with and
// without a compositing manager, on a manual clock: a click's ring is drawn 0.25 s after it and
// gone at 0.5 s (after which nothing more is drawn), the pointer's arrow and label land on the
// right monitor, Clear removes the mark and Exit ends the overlay with status 0.
#include "src/whiteboard/overlay.h"

#include "libs/zqh_common/src/async/clock.h"
#include "src/ipc/connection.h"
#include "tests/fixtures/child_process.h"
#include "tests/fixtures/ci.h"
#include "tests/fixtures/config_home.h"
#include "tests/fixtures/run_task.h"
#include "tests/fixtures/x_painter.h"
#include "tests/fixtures/xvfb.h"
#include "tests/fixtures/eventually.h"

#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <future>
#include <thread>

namespace vantor::whiteboard {
namespace {

using namespace std::chrono_literals;
using vantor::testing::run_task;

// Waits for `cond`, bounded generously in real time: under a loaded machine a step that takes a
using vantor::testkit::eventually;

ipc::Data whiteboard(std::string key, ipc::CustomEvent event) {
  ipc::Data d;
  d.value = ipc::Data::Whiteboard{{std::move(key), std::move(event)}};
  return d;
}
ipc::CustomEvent cursor(float x, float y, uint32_t argb, int32_t btns) {
  ipc::CustomEvent e;
  e.value = ipc::CustomEvent::Cursor{ipc::Cursor{x, y, argb, btns, "Peer"}};
  return e;
}
ipc::CustomEvent unit_event(bool exit) {
  ipc::CustomEvent e;
  if (exit) {
    e.value = ipc::CustomEvent::Exit{};
  } else {
    e.value = ipc::CustomEvent::Clear{};
  }
  return e;
}

int red(unsigned long p) { return static_cast<int>((p >> 16) & 0xff); }
int green(unsigned long p) { return static_cast<int>((p >> 8) & 0xff); }

TEST(WhiteboardOverlay, DrawsPointerAndRippleOnTheRightMonitorOnTheClock) {
  const auto xcompmgr = testkit::find_program("xcompmgr");
  for (bool composited : {false, true}) {
    SCOPED_TRACE(composited ? "with a compositing manager" : "shaped windows");
    if (composited && !xcompmgr) VANTOR_SKIP_UNLESS_CI("xcompmgr is not installed");
    testkit::TempConfigHome home;
    std::filesystem::create_directories(home.root() / "run");
    testkit::XvfbServer xvfb(1280, 480);
    ASSERT_TRUE(xvfb.running());
    ASSERT_TRUE(xvfb.add_two_monitors());
    testkit::DisplayEnv env(xvfb.name());
    std::unique_ptr<testkit::ChildProcess> compositor;
    if (composited) {
      compositor = std::make_unique<testkit::ChildProcess>(std::vector<std::string>{xcompmgr->string()},
                                                           testkit::ChildProcess::Output::Discard);
    }
    testkit::XPainter screen(xvfb.name());
    ASSERT_TRUE(screen.ok());
    if (composited) { ASSERT_TRUE(eventually([&] { return screen.has_compositor(); })); }
    zqh_common::ManualClock clock;
    zqh_common::ScopedClock use_clock(clock);

    std::atomic<int> frames{0};
    set_frame_observer([&](size_t) { ++frames; });
    auto overlay = std::async(std::launch::async, [] { return run_overlay(); });
    ASSERT_TRUE(eventually([&] { return frames > 0; })) << "no first frame";

    // The tip of the pointer, on the right monitor (root pixels).
    const int x = 900, y = 100;
    const unsigned long before_arrow = screen.pixel(x + 2, y + 8);
    const unsigned long before_ring = screen.pixel(x - 13, y);
    const unsigned long before_left = screen.pixel(x - 640 + 2, y + 8);

    boost::asio::io_context client_io;  // the connection's, for as long as it is used
    ipc::IpcConnectionPtr conn;
    ASSERT_TRUE(eventually([&] {
      auto c = run_task(client_io, ipc::connect(1000, "_whiteboard"));
      if (c) conn = std::move(*c);
      return conn != nullptr;
    }));
    ASSERT_TRUE(run_task(client_io, conn->send(whiteboard("3-cursor", cursor(x, y, 0xff00c000u, 1)))));

    // Arrow in the peer's colour, white label background at (x + 20, y + 20).
    ASSERT_TRUE(eventually([&] { return screen.pixel(x + 2, y + 8) == 0x00c000; }))
        << std::hex << screen.pixel(x + 2, y + 8) << " was " << before_arrow;
    bool white_label = false;
    for (int dy = 18; dy < 40 && !white_label; ++dy)
      for (int dx = 17; dx < 24 && !white_label; ++dx) white_label = screen.pixel(x + dx, y + dy) == 0xffffff;
    EXPECT_TRUE(white_label);
    EXPECT_EQ(screen.pixel(x - 640 + 2, y + 8), before_left) << "nothing on the left monitor";

    // At 0.25 s the ring has radius 12.5 and alpha 64 of (255, 64, 64).
    int drawn = frames;
    clock.advance(250ms);
    ASSERT_TRUE(eventually([&] { return frames > drawn + 1; }));
    // The clock stands still: the ring stays as it is until the compositor has shown it.
    ASSERT_TRUE(eventually([&] {
      const unsigned long ring = screen.pixel(x - 13, y);
      return ring != before_ring && red(ring) > green(ring);
    })) << std::hex << screen.pixel(x - 13, y) << " was " << before_ring;

    // At 0.5 s it is gone, and the overlay goes idle.
    clock.advance(250ms);
    ASSERT_TRUE(eventually([&] { return screen.pixel(x - 13, y) == before_ring; })) << std::hex << screen.pixel(x - 13, y);
    std::this_thread::sleep_for(100ms);
    drawn = frames;
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(frames, drawn) << "frames drawn without anything changing";
    EXPECT_EQ(screen.pixel(x + 2, y + 8), 0x00c000u) << "the mark stays";

    ASSERT_TRUE(run_task(client_io, conn->send(whiteboard("3-cursor", unit_event(false)))));
    EXPECT_TRUE(eventually([&] { return screen.pixel(x + 2, y + 8) == before_arrow; }));

    ASSERT_TRUE(run_task(client_io, conn->send(whiteboard("", unit_event(true)))));
    ASSERT_EQ(overlay.wait_for(10s), std::future_status::ready);
    EXPECT_EQ(overlay.get(), 0);
    set_frame_observer(nullptr);
  }
}

}  // namespace
}  // namespace vantor::whiteboard
