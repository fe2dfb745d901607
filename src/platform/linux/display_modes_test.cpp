// test-label: platform
// Display modes through RandR on a private Xvfb, and the tidying of mode lists.

#include "src/platform/linux/display_modes.h"

#include "libs/grabix/src/x11/connection.h"
#include "tests/fixtures/xvfb.h"

// Before Xlib, whose macros (Bool, None) clash with its names.
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>
#include <dlfcn.h>

#include <atomic>
#include <memory>
#include <ostream>
#include <string>
#include <utility>

namespace {

// Xvfb sets any mode its output lists; a driver may still turn one down. While this is on, the
// controller request is answered as such a driver answers it, without reaching the server.
std::atomic<bool> g_driver_refuses{false};

// While this is on, the monitors come back listing an output the server no longer has, as when
// a display is unplugged between the listing and the next query.
std::atomic<bool> g_output_gone{false};
constexpr RROutput kGoneOutput = 0x1fffffff;

// While this is on, the controllers are reported turned by a quarter, as a rotated monitor's
// are (Xvfb turns none): their size is the mode's with width and height swapped. Requests to
// set a controller or the screen are then only noted, since Xvfb would refuse the turn.
std::atomic<bool> g_quarter_turn{false};
std::atomic<RRMode> g_set_mode{None};
std::atomic<int> g_set_screen_width{0}, g_set_screen_height{0};

}  // namespace

extern "C" XRRCrtcInfo* XRRGetCrtcInfo(Display* dpy, XRRScreenResources* resources, RRCrtc crtc) {
  using Real = XRRCrtcInfo* (*)(Display*, XRRScreenResources*, RRCrtc);
  static const auto real = reinterpret_cast<Real>(dlsym(RTLD_NEXT, "XRRGetCrtcInfo"));
  XRRCrtcInfo* info = real(dpy, resources, crtc);
  if (g_quarter_turn && info && info->mode != None) {
    std::swap(info->width, info->height);
    info->rotation = RR_Rotate_90;
  }
  return info;
}

extern "C" void XRRSetScreenSize(Display* dpy, Window window, int width, int height, int mm_width, int mm_height) {
  using Real = void (*)(Display*, Window, int, int, int, int);
  static const auto real = reinterpret_cast<Real>(dlsym(RTLD_NEXT, "XRRSetScreenSize"));
  if (g_quarter_turn) {
    g_set_screen_width = width;
    g_set_screen_height = height;
    return;
  }
  real(dpy, window, width, height, mm_width, mm_height);
}

extern "C" XRRMonitorInfo* XRRGetMonitors(Display* dpy, Window window, Bool get_active, int* nmonitors) {
  using Real = XRRMonitorInfo* (*)(Display*, Window, Bool, int*);
  static const auto real = reinterpret_cast<Real>(dlsym(RTLD_NEXT, "XRRGetMonitors"));
  XRRMonitorInfo* monitors = real(dpy, window, get_active, nmonitors);
  if (g_output_gone && monitors) {
    for (int i = 0; i < *nmonitors; ++i) {
      if (monitors[i].noutput > 0) monitors[i].outputs[0] = kGoneOutput;
    }
  }
  return monitors;
}

extern "C" Status XRRSetCrtcConfig(Display* dpy, XRRScreenResources* resources, RRCrtc crtc, Time timestamp, int x,
                                   int y, RRMode mode, Rotation rotation, RROutput* outputs, int noutputs) {
  using Real = Status (*)(Display*, XRRScreenResources*, RRCrtc, Time, int, int, RRMode, Rotation, RROutput*, int);
  static const auto real = reinterpret_cast<Real>(dlsym(RTLD_NEXT, "XRRSetCrtcConfig"));
  if (g_driver_refuses) return RRSetConfigFailed;
  if (g_quarter_turn) {
    g_set_mode = mode;
    return RRSetConfigSuccess;
  }
  return real(dpy, resources, crtc, timestamp, x, y, mode, rotation, outputs, noutputs);
}

namespace vantor::platform {
namespace {

using XDisplayPtr = std::unique_ptr<::Display, grabix::ConnectionCloser>;

// Offers a mode of width x height on the first output; the mode lives as long as `dpy`.
bool add_output_mode(::Display* dpy, unsigned width, unsigned height) {
  const Window root = DefaultRootWindow(dpy);
  XRRScreenResources* res = XRRGetScreenResourcesCurrent(dpy, root);
  if (!res || res->noutput < 1) return false;
  std::string name = std::to_string(width) + "x" + std::to_string(height) + "_added";
  XRRModeInfo info{};
  info.width = width;
  info.height = height;
  info.dotClock = 60ul * (width + 160) * (height + 40);
  info.hTotal = width + 160;
  info.vTotal = height + 40;
  info.name = name.data();
  info.nameLength = static_cast<unsigned>(name.size());
  const RRMode mode = XRRCreateMode(dpy, root, &info);
  XRRAddOutputMode(dpy, res->outputs[0], mode);
  XRRFreeScreenResources(res);
  XSync(dpy, False);
  return mode != None;
}

struct Sizes {
  ModeSize screen, crtc;
  bool operator==(const Sizes&) const = default;
};
std::ostream& operator<<(std::ostream& os, const Sizes& s) {
  return os << "screen " << s.screen.width << "x" << s.screen.height << ", crtc " << s.crtc.width << "x"
            << s.crtc.height;
}

// The size of the X screen and of the first output's controller, as the server has them now.
Sizes sizes_of(::Display* dpy) {
  Sizes sizes;
  const Window root = DefaultRootWindow(dpy);
  Window ignored_root;
  int x = 0, y = 0;
  unsigned w = 0, h = 0, border = 0, depth = 0;
  XGetGeometry(dpy, root, &ignored_root, &x, &y, &w, &h, &border, &depth);
  sizes.screen = {static_cast<int32_t>(w), static_cast<int32_t>(h)};
  if (XRRScreenResources* res = XRRGetScreenResourcesCurrent(dpy, root)) {
    if (res->ncrtc > 0) {
      if (XRRCrtcInfo* crtc = XRRGetCrtcInfo(dpy, res, res->crtcs[0])) {
        sizes.crtc = {static_cast<int32_t>(crtc->width), static_cast<int32_t>(crtc->height)};
        XRRFreeCrtcInfo(crtc);
      }
    }
    XRRFreeScreenResources(res);
  }
  return sizes;
}

std::vector<ModeSize> sizes_from(int count, int narrow) {
  std::vector<ModeSize> sizes;
  for (int i = 0; i < count; ++i) sizes.push_back({i < narrow ? 640 + i : 1000 + i * 10, 600 + i});
  return sizes;
}

TEST(DisplayModes, TidyListsLargestFirstWithoutRepeatsAndDropsNarrowOnesFromLongLists) {
  auto tidy = tidy_resolutions({{1280, 720}, {1920, 1080}, {1280, 1024}, {1920, 1080}, {640, 480}});
  EXPECT_EQ(tidy, (std::vector<ModeSize>{{1920, 1080}, {1280, 1024}, {1280, 720}, {640, 480}}));
  struct Case {
    int count, narrow;
    size_t kept;
  };
  for (const Case& c : {Case{20, 5, 15}, Case{15, 5, 15}, Case{16, 1, 15}}) {
    SCOPED_TRACE(c.count);
    auto kept = tidy_resolutions(sizes_from(c.count, c.narrow));
    EXPECT_EQ(kept.size(), c.kept);
    EXPECT_GE(kept.front().width, kept.back().width);
  }
}

TEST(DisplayModes, RandrOutputOfAnXvfbScreen) {
  testkit::XvfbServer xvfb(1024, 768);
  ASSERT_TRUE(xvfb.running());
  testkit::DisplayEnv env(xvfb.name());
  auto modes = display_modes();
  // Xvfb names its one monitor after its output, "screen", and offers only its own size.
  EXPECT_EQ(modes->display_resolutions("screen"), (std::vector<ModeSize>{{1024, 768}}));
  EXPECT_TRUE(modes->display_resolutions("no-such-display").empty());
  EXPECT_TRUE(modes->change_resolution("screen", 1024, 768)) << "the current size changes nothing";
  auto missing = modes->change_resolution("screen", 800, 600);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message, "no mode of 800x600");
  EXPECT_FALSE(modes->change_resolution("no-such-display", 800, 600));
}

TEST(DisplayModes, AnOutputThatWentAwayIsReportedNotFatal) {
  testkit::XvfbServer xvfb(1024, 768);
  ASSERT_TRUE(xvfb.running());
  testkit::DisplayEnv env(xvfb.name());
  auto modes = display_modes();
  g_output_gone = true;
  const auto sizes = modes->display_resolutions("screen");
  const auto changed = modes->change_resolution("screen", 800, 600);
  g_output_gone = false;
  EXPECT_TRUE(sizes.empty());
  ASSERT_FALSE(changed);
  EXPECT_EQ(changed.error().message, "display screen is not active");
  // The connection's errors were its own: the next queries go as before.
  EXPECT_EQ(modes->display_resolutions("screen"), (std::vector<ModeSize>{{1024, 768}}));
}

TEST(DisplayModes, ScreenFollowsTheModeAndARefusedModeLeavesItAsItWas) {
  testkit::XvfbServer xvfb(1600, 1200);
  ASSERT_TRUE(xvfb.running());
  testkit::DisplayEnv env(xvfb.name());
  XDisplayPtr own(grabix::open_connection());
  ASSERT_TRUE(own);
  ASSERT_TRUE(add_output_mode(own.get(), 1024, 768));
  auto modes = display_modes();

  ASSERT_TRUE(modes->change_resolution("screen", 1024, 768));
  EXPECT_EQ(sizes_of(own.get()), (Sizes{{1024, 768}, {1024, 768}})) << "the screen shrinks with the mode";

  g_driver_refuses = true;
  auto refused = modes->change_resolution("screen", 1600, 1200);
  g_driver_refuses = false;
  EXPECT_FALSE(refused);
  EXPECT_EQ(sizes_of(own.get()), (Sizes{{1024, 768}, {1024, 768}})) << "the screen grown for the mode shrinks back";

  ASSERT_TRUE(modes->change_resolution("screen", 1600, 1200));
  EXPECT_EQ(sizes_of(own.get()), (Sizes{{1600, 1200}, {1600, 1200}})) << "the screen grows with the mode";
}

// A monitor turned by a quarter shows its modes with width and height swapped: its list says
// so, and a size picked from that list sets the mode it stands for, on a screen that fits it.
TEST(DisplayModes, ATurnedMonitorListsAndSetsItsModesAsItShowsThem) {
  testkit::XvfbServer xvfb(1600, 1200);
  ASSERT_TRUE(xvfb.running());
  testkit::DisplayEnv env(xvfb.name());
  XDisplayPtr own(grabix::open_connection());
  ASSERT_TRUE(own);
  ASSERT_TRUE(add_output_mode(own.get(), 1024, 768));
  RRMode added = None;
  if (XRRScreenResources* res = XRRGetScreenResourcesCurrent(own.get(), DefaultRootWindow(own.get()))) {
    for (int i = 0; i < res->nmode; ++i) {
      if (res->modes[i].width == 1024 && res->modes[i].height == 768) added = res->modes[i].id;
    }
    XRRFreeScreenResources(res);
  }
  ASSERT_NE(added, static_cast<RRMode>(None));
  auto modes = display_modes();

  g_quarter_turn = true;
  const auto listed = modes->display_resolutions("screen");
  const auto unchanged = modes->change_resolution("screen", 1200, 1600);
  const RRMode after_unchanged = g_set_mode.exchange(None);
  const auto picked = modes->change_resolution("screen", 768, 1024);
  const RRMode after_picked = g_set_mode.exchange(None);
  const auto unturned = modes->change_resolution("screen", 1024, 768);
  g_quarter_turn = false;

  EXPECT_EQ(listed, (std::vector<ModeSize>{{1200, 1600}, {768, 1024}}));
  EXPECT_TRUE(unchanged) << "the size it shows now changes nothing";
  EXPECT_EQ(after_unchanged, static_cast<RRMode>(None));
  ASSERT_TRUE(picked) << picked.error().message;
  EXPECT_EQ(after_picked, added);
  EXPECT_EQ(std::pair(g_set_screen_width.load(), g_set_screen_height.load()), std::pair(768, 1024));
  ASSERT_FALSE(unturned);
  EXPECT_EQ(unturned.error().message, "no mode of 1024x768");
}

}  // namespace
}  // namespace vantor::platform
