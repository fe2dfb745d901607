// test-label: video
// Capture under Xvfb: the pixels drawn on each RandR monitor, no frame for an unchanged
// screen, and a changed monitor noticed.
#include "libs/grabix/src/x11/capturer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "libs/grabix/src/x11/connection.h"
#include "libs/grabix/src/x11/xheaders.h"
#include "tests/fixtures/xvfb.h"

namespace grabix {
namespace {

using vantor::testkit::DisplayEnv;
using vantor::testkit::XvfbServer;

// Draws on the root window of its own connection.
class Painter {
 public:
  explicit Painter(const std::string& display) : dpy_(grabix::open_connection(display.c_str())) {
    if (dpy_) gc_ = XCreateGC(dpy_, DefaultRootWindow(dpy_), 0, nullptr);
  }
  ~Painter() {
    if (!dpy_) return;
    XFreeGC(dpy_, gc_);
    grabix::close_connection(dpy_);
  }
  bool ok() const { return dpy_ != nullptr; }
  void fill(int x, int y, unsigned w, unsigned h, unsigned long rgb) {
    XSetForeground(dpy_, gc_, rgb);
    XFillRectangle(dpy_, DefaultRootWindow(dpy_), gc_, x, y, w, h);
    XSync(dpy_, False);
  }

 private:
  ::Display* dpy_ = nullptr;
  GC gc_{};
};

// The BGR bytes of a pixel of a captured frame, as 0xRRGGBB.
unsigned long pixel(const CapturedFrame& f, size_t x, size_t y) {
  const uint8_t* p = f.data.data() + y * f.stride + x * 4;
  return (static_cast<unsigned long>(p[2]) << 16) | (static_cast<unsigned long>(p[1]) << 8) | p[0];
}

// Polls until the capturer delivers a frame (damage events arrive asynchronously).
Result<CapturedFrame> next_frame(Capturer& capturer) {
  for (int i = 0; i < 100; ++i) {
    auto frame = capturer.frame();
    if (frame || frame.error().kind != ErrorKind::WouldBlock) return frame;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return make_error("no frame", ErrorKind::WouldBlock);
}

// Whether the capturer stays quiet for a while.
bool stays_idle(Capturer& capturer) {
  for (int i = 0; i < 10; ++i) {
    auto frame = capturer.frame();
    if (frame || frame.error().kind != ErrorKind::WouldBlock) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

// Defines a RandR monitor; with `claim_output` it takes over the screen's output, whose own
// automatic monitor then disappears, so two monitors split the screen.
void set_monitor(const std::string& display, const char* name, int x, int y, int w, int h, bool claim_output) {
  ::Display* dpy = grabix::open_connection(display.c_str());
  ASSERT_TRUE(dpy);
  const Window root = DefaultRootWindow(dpy);
  XRRMonitorInfo* monitor = XRRAllocateMonitor(dpy, claim_output ? 1 : 0);
  monitor->name = XInternAtom(dpy, name, False);
  int count = 0;
  XRRMonitorInfo* existing = XRRGetMonitors(dpy, root, False, &count);
  for (int i = 0; i < count; ++i) {
    if (existing[i].name == monitor->name) XRRDeleteMonitor(dpy, root, monitor->name);
  }
  XRRFreeMonitors(existing);
  monitor->x = x;
  monitor->y = y;
  monitor->width = w;
  monitor->height = h;
  monitor->mwidth = w * 254 / 960;
  monitor->mheight = h * 254 / 960;
  XRRScreenResources* resources = XRRGetScreenResources(dpy, root);
  if (claim_output) monitor->outputs[0] = resources->outputs[0];
  XRRFreeScreenResources(resources);
  XRRSetMonitor(dpy, root, monitor);
  XSync(dpy, False);
  XFree(monitor);
  grabix::close_connection(dpy);
}

const Display* by_name(const std::vector<Display>& displays, const std::string& name) {
  for (const auto& d : displays) {
    if (d.name() == name) return &d;
  }
  return nullptr;
}

class TwoMonitors : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(server_.running()) << "Xvfb did not start";
    env_ = std::make_unique<DisplayEnv>(server_.name());
    set_monitor(server_.name(), "LEFT", 0, 0, 1920, 1080, false);
    set_monitor(server_.name(), "RIGHT", 1920, 0, 1920, 1080, true);
  }

  XvfbServer server_{3840, 1080};
  std::unique_ptr<DisplayEnv> env_;
};

TEST_F(TwoMonitors, EachMonitorShowsWhatWasDrawnOnIt) {
  auto displays = Display::all();
  ASSERT_TRUE(displays) << displays.error().text;
  EXPECT_EQ(displays->size(), 2u);
  const Display* left = by_name(*displays, "LEFT");
  const Display* right = by_name(*displays, "RIGHT");
  ASSERT_TRUE(left && right);
  EXPECT_EQ(right->origin(), (std::pair<int32_t, int32_t>{1920, 0}));
  EXPECT_EQ(right->width(), 1920u);
  EXPECT_EQ(right->height(), 1080u);

  Painter painter(server_.name());
  ASSERT_TRUE(painter.ok());
  painter.fill(0, 0, 3840, 1080, 0x000000);
  painter.fill(100, 200, 300, 100, 0xff0000);         // red on the left monitor
  painter.fill(1920 + 50, 60, 200, 200, 0x0000ff);    // blue on the right one

  auto left_capture = Capturer::start(*left);
  auto right_capture = Capturer::start(*right);
  ASSERT_TRUE(left_capture) << left_capture.error().text;
  ASSERT_TRUE(right_capture) << right_capture.error().text;

  auto l = next_frame(**left_capture);
  ASSERT_TRUE(l) << l.error().text;
  EXPECT_EQ(l->width, 1920u);
  EXPECT_EQ(pixel(*l, 150, 250), 0xff0000u);
  EXPECT_EQ(pixel(*l, 99, 250), 0x000000u);
  auto r = next_frame(**right_capture);
  ASSERT_TRUE(r) << r.error().text;
  EXPECT_EQ(pixel(*r, 100, 100), 0x0000ffu);
  EXPECT_EQ(pixel(*r, 300, 300), 0x000000u);

  // Unchanged screen: no new frame on either monitor.
  EXPECT_TRUE(stays_idle(**left_capture));
  EXPECT_TRUE(stays_idle(**right_capture));

  // A change on the right monitor only.
  painter.fill(1920 + 500, 500, 10, 10, 0x00ff00);
  auto changed = next_frame(**right_capture);
  ASSERT_TRUE(changed);
  EXPECT_EQ(pixel(*changed, 505, 505), 0x00ff00u);
  EXPECT_TRUE(stays_idle(**left_capture));

  // Drawn again with the same colour: damaged, but identical, so still no new frame.
  painter.fill(100, 200, 300, 100, 0xff0000);
  EXPECT_TRUE(stays_idle(**left_capture));

  // A repaint of the whole monitor, then the same repaint again: one frame, then none.
  painter.fill(0, 0, 1920, 1080, 0x336699);
  auto repainted = next_frame(**left_capture);
  ASSERT_TRUE(repainted);
  EXPECT_EQ(pixel(*repainted, 150, 250), 0x336699u);
  EXPECT_EQ(pixel(*repainted, 1919, 1079), 0x336699u);
  EXPECT_FALSE(repainted->changed_areas);  // a whole grab may differ anywhere
  painter.fill(0, 0, 1920, 1080, 0x336699);
  EXPECT_TRUE(stays_idle(**left_capture));
  // A small change after the repaint lands in the same, up-to-date picture.
  painter.fill(700, 700, 20, 20, 0xff00ff);
  auto touched = next_frame(**left_capture);
  ASSERT_TRUE(touched);
  EXPECT_EQ(pixel(*touched, 710, 710), 0xff00ffu);
  EXPECT_EQ(pixel(*touched, 150, 250), 0x336699u);
  ASSERT_TRUE(touched->changed_areas);
  const bool covered = std::any_of(touched->changed_areas->begin(), touched->changed_areas->end(), [](const PixelArea& a) {
    return a.x <= 700 && a.y <= 700 && a.x + a.width >= 720 && a.y + a.height >= 720;
  });
  EXPECT_TRUE(covered);

  // Waiting for a change: answers as soon as something is drawn, WouldBlock when nothing is.
  auto idle = (*left_capture)->frame(std::chrono::milliseconds(50));
  ASSERT_FALSE(idle);
  EXPECT_EQ(idle.error().kind, ErrorKind::WouldBlock);
  std::thread later([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    Painter other(server_.name());
    other.fill(10, 10, 5, 5, 0xffffff);
  });
  const auto waited_from = std::chrono::steady_clock::now();
  auto woke = (*left_capture)->frame(std::chrono::milliseconds(5000));
  const auto woke_at = std::chrono::steady_clock::now();
  later.join();
  ASSERT_TRUE(woke) << woke.error().text;
  EXPECT_EQ(pixel(*woke, 12, 12), 0xffffffu);
  // The frame says when its change was reported: during this wait, not at an earlier change.
  EXPECT_GE(woke->damage_seen, waited_from + std::chrono::milliseconds(40));
  EXPECT_LE(woke->damage_seen, woke_at);
}

// Many scattered changes at once (more than are grabbed one by one), one across the monitors'
// border, and a spot drawn over twice: the picture ends up with every one of them.
TEST_F(TwoMonitors, ScatteredChangesAllReachThePicture) {
  auto displays = Display::all();
  ASSERT_TRUE(displays);
  const Display* right = by_name(*displays, "RIGHT");
  ASSERT_TRUE(right);
  Painter painter(server_.name());
  ASSERT_TRUE(painter.ok());
  painter.fill(0, 0, 3840, 1080, 0x000000);
  auto capture = Capturer::start(*right);
  ASSERT_TRUE(capture) << capture.error().text;
  ASSERT_TRUE(next_frame(**capture));
  EXPECT_TRUE(stays_idle(**capture));

  struct Spot {
    int x, y;
    unsigned long rgb;
  };
  std::vector<Spot> spots;
  for (int i = 0; i < 150; ++i) spots.push_back({37 + (i * 97) % 1800, 23 + (i * 61) % 1000, 0x010203ul * (i + 1)});
  for (const Spot& s : spots) painter.fill(1920 + s.x, s.y, 3, 3, s.rgb);
  painter.fill(1910, 500, 20, 4, 0xabcdef);  // half on each monitor
  painter.fill(1920 + 900, 900, 8, 8, 0x111111);
  painter.fill(1920 + 900, 900, 8, 8, 0xeeeeee);
  // However the events fell into frames, the last frame's picture holds everything.
  ASSERT_TRUE(next_frame(**capture));
  while (!stays_idle(**capture)) {
  }
  painter.fill(1920 + 1, 1, 1, 1, 0x424242);
  auto last = next_frame(**capture);
  ASSERT_TRUE(last);
  for (const Spot& s : spots) EXPECT_EQ(pixel(*last, s.x + 1, s.y + 1), s.rgb) << s.x << "," << s.y;
  EXPECT_EQ(pixel(*last, 5, 501), 0xabcdefu);
  EXPECT_EQ(pixel(*last, 904, 904), 0xeeeeeeu);
  EXPECT_EQ(pixel(*last, 1, 1), 0x424242u);
  EXPECT_EQ(pixel(*last, 1000, 1050), 0x000000u);
}

TEST_F(TwoMonitors, ResizedMonitorIsNoticed) {
  auto displays = Display::all();
  ASSERT_TRUE(displays);
  const auto before = get_display_infos(*displays);
  set_displays_synced();
  get_display_infos(*displays);
  EXPECT_TRUE(displays_synced());  // the same list leaves the flag as it was

  const Display* right = by_name(*displays, "RIGHT");
  ASSERT_TRUE(right);
  auto capture = Capturer::start(*right);
  ASSERT_TRUE(capture);
  ASSERT_TRUE(next_frame(**capture));

  set_monitor(server_.name(), "RIGHT", 1920, 0, 1280, 720, true);

  // Noticed within a second even when the change comes without an event.
  auto frame = (*capture)->frame(std::chrono::milliseconds(3000));
  ASSERT_FALSE(frame);
  EXPECT_EQ(frame.error().kind, ErrorKind::Other);
  EXPECT_EQ(frame.error().text, "display changed");

  auto now = Display::all();
  ASSERT_TRUE(now);
  const auto after = get_display_infos(*now);
  EXPECT_FALSE(displays_synced());
  const DisplayInfo* resized = nullptr;
  for (const auto& info : after) {
    if (info.name == "RIGHT") resized = &info;
  }
  ASSERT_TRUE(resized);
  EXPECT_EQ(resized->width, 1280);
  EXPECT_EQ(resized->height, 720);
  EXPECT_EQ(resized->original_width, 1280);
  EXPECT_EQ(get_cached_displays(), after);

  // A new capturer for the new geometry works.
  auto fresh = Capturer::start(*by_name(*now, "RIGHT"));
  ASSERT_TRUE(fresh);
  auto f = next_frame(**fresh);
  ASSERT_TRUE(f);
  EXPECT_EQ(f->width, 1280u);
  EXPECT_EQ(f->height, 720u);
}

TEST(DisplayDescription, BackingScaleAndOriginalResolution) {
  const Display d = Display::from_geometry(0, "0", -1440, 0, 1440, 900, true);
  set_backing_scale_provider([](const std::string&) { return 2.0; });
  set_retina_capture(true);
  EXPECT_EQ(d.width(), 2880u);
  EXPECT_EQ(d.height(), 1800u);
  auto infos = get_display_infos({d});
  EXPECT_EQ(infos[0].scale, 2.0);
  EXPECT_EQ(infos[0].original_width, 1440);
  EXPECT_EQ(infos[0].original_height, 900);
  EXPECT_EQ(infos[0].x, -1440);
  EXPECT_FALSE(infos[0].cursor_embedded);

  set_retina_capture(false);
  infos = get_display_infos({d});
  EXPECT_EQ(infos[0].width, 1440);
  EXPECT_EQ(infos[0].scale, 1.0);

  set_original_resolution_lookup([](const std::string& name) -> std::optional<std::pair<int32_t, int32_t>> {
    if (name == "0") return std::pair{2560, 1600};
    return std::nullopt;
  });
  infos = get_display_infos({d});
  EXPECT_EQ(infos[0].original_width, 2560);
  EXPECT_EQ(infos[0].original_height, 1600);

  set_original_resolution_lookup(nullptr);
  set_backing_scale_provider([](const std::string&) { return 1.0; });
  set_retina_capture(true);
}

}  // namespace
}  // namespace grabix
