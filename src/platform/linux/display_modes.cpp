#include "src/platform/linux/display_modes.h"

#include "libs/grabix/src/x11/connection.h"
#include "libs/zqh_common/src/lib/log.h"
#include "src/platform/linux/x_errors.h"

#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>

#include <algorithm>
#include <mutex>
#include <optional>

namespace vantor::platform {

namespace {

using zqh_common::Error;

using XDisplayPtr = std::unique_ptr<::Display, grabix::ConnectionCloser>;

template <class T, auto Free>
struct XFreer {
  void operator()(T* p) const {
    if (p) Free(p);
  }
};
using ResourcesPtr = std::unique_ptr<XRRScreenResources, XFreer<XRRScreenResources, XRRFreeScreenResources>>;
using OutputInfoPtr = std::unique_ptr<XRROutputInfo, XFreer<XRROutputInfo, XRRFreeOutputInfo>>;
using CrtcInfoPtr = std::unique_ptr<XRRCrtcInfo, XFreer<XRRCrtcInfo, XRRFreeCrtcInfo>>;

// The first output of the monitor a display name stands for: the RandR monitor of that name,
// or of that index for unnamed monitors (the names the display list gives).
std::optional<RROutput> monitor_output(::Display* dpy, const std::string& name) {
  int count = 0;
  XRRMonitorInfo* monitors = XRRGetMonitors(dpy, DefaultRootWindow(dpy), True, &count);
  if (!monitors) return std::nullopt;
  std::optional<RROutput> found;
  for (int i = 0; i < count && !found; ++i) {
    std::string monitor_name = std::to_string(i);
    if (monitors[i].name != None) {
      if (char* atom = XGetAtomName(dpy, monitors[i].name)) {
        if (atom[0] != '\0') monitor_name = atom;
        XFree(atom);
      }
    }
    if (monitor_name == name && monitors[i].noutput > 0) found = monitors[i].outputs[0];
  }
  XRRFreeMonitors(monitors);
  return found;
}

const XRRModeInfo* mode_info(const XRRScreenResources& res, RRMode id) {
  for (int i = 0; i < res.nmode; ++i) {
    if (res.modes[i].id == id) return &res.modes[i];
  }
  return nullptr;
}

// A mode's size as the display shows it: a controller turned by a quarter shows the mode's
// width as its height.
ModeSize shown_size(const XRRModeInfo& mode, Rotation rotation) {
  const auto w = static_cast<int32_t>(mode.width), h = static_cast<int32_t>(mode.height);
  return (rotation & (RR_Rotate_90 | RR_Rotate_270)) ? ModeSize{h, w} : ModeSize{w, h};
}

class RandrModes final : public DisplayModes {
 public:
  std::vector<ModeSize> display_resolutions(const std::string& name) override {
    XDisplayPtr dpy(grabix::open_connection());
    if (!dpy) return {};
    // An output or controller that goes away between the listing and the query (a display
    // unplugged) makes that query fail instead of ending the process.
    grabix::KeptErrors kept(dpy.get());
    auto output = monitor_output(dpy.get(), name);
    if (!output) return {};
    ResourcesPtr res(XRRGetScreenResourcesCurrent(dpy.get(), DefaultRootWindow(dpy.get())));
    if (!res) return {};
    OutputInfoPtr info(XRRGetOutputInfo(dpy.get(), res.get(), *output));
    if (!info) return {};
    Rotation rotation = RR_Rotate_0;
    if (info->crtc != None) {
      if (CrtcInfoPtr crtc{XRRGetCrtcInfo(dpy.get(), res.get(), info->crtc)}) rotation = crtc->rotation;
    }
    std::vector<ModeSize> sizes;
    for (int i = 0; i < info->nmode; ++i) {
      if (const auto* m = mode_info(*res, info->modes[i])) sizes.push_back(shown_size(*m, rotation));
    }
    return tidy_resolutions(std::move(sizes));
  }

  zqh_common::Result<void> change_resolution(const std::string& name, int32_t width, int32_t height) override {
    XDisplayPtr dpy(grabix::open_connection());
    if (!dpy) return Error::other("cannot open the X display");
    ::Display* d = dpy.get();
    grabix::KeptErrors kept(d);
    const Window root = DefaultRootWindow(d);
    auto output = monitor_output(d, name);
    if (!output) return Error::other("no output for display " + name);
    ResourcesPtr res(XRRGetScreenResourcesCurrent(d, root));
    if (!res) return Error::other("cannot read the RandR resources");
    OutputInfoPtr out(XRRGetOutputInfo(d, res.get(), *output));
    if (!out || out->crtc == None) return Error::other("display " + name + " is not active");
    CrtcInfoPtr crtc(XRRGetCrtcInfo(d, res.get(), out->crtc));
    if (!crtc) return Error::other("cannot read the display's controller");
    if (static_cast<int32_t>(crtc->width) == width && static_cast<int32_t>(crtc->height) == height) return {};

    std::optional<RRMode> mode;
    for (int i = 0; i < out->nmode && !mode; ++i) {
      const auto* m = mode_info(*res, out->modes[i]);
      if (m && shown_size(*m, crtc->rotation) == ModeSize{width, height}) mode = m->id;
    }
    if (!mode) return Error::other("no mode of " + std::to_string(width) + "x" + std::to_string(height));
    zqh_common::log::target("vantor::platform")
        ->warn("Change resolution of '{}' to ({},{})", name, width, height);

    // The screen must hold every controller: it grows before the change and shrinks after it.
    int min_w = 0, min_h = 0, max_w = 0, max_h = 0;
    XRRGetScreenSizeRange(d, root, &min_w, &min_h, &max_w, &max_h);
    int need_w = crtc->x + width, need_h = crtc->y + height;
    for (int i = 0; i < res->ncrtc; ++i) {
      if (res->crtcs[i] == out->crtc) continue;
      CrtcInfoPtr other(XRRGetCrtcInfo(d, res.get(), res->crtcs[i]));
      if (other && other->mode != None) {
        need_w = std::max<int>(need_w, other->x + static_cast<int>(other->width));
        need_h = std::max<int>(need_h, other->y + static_cast<int>(other->height));
      }
    }
    if (need_w > max_w || need_h > max_h) return Error::other("the screen cannot hold the new size");
    const int screen = DefaultScreen(d);
    const int cur_w = DisplayWidth(d, screen), cur_h = DisplayHeight(d, screen);
    const double mm_per_px_w = cur_w ? static_cast<double>(DisplayWidthMM(d, screen)) / cur_w : 0.26;
    const double mm_per_px_h = cur_h ? static_cast<double>(DisplayHeightMM(d, screen)) / cur_h : 0.26;
    auto set_screen = [&](int w, int h) {
      XRRSetScreenSize(d, root, w, h, static_cast<int>(w * mm_per_px_w), static_cast<int>(h * mm_per_px_h));
    };

    int set = RRSetConfigFailed;
    const int error = trap_x_errors(d, [&] {
      XGrabServer(d);
      const bool grown = need_w > cur_w || need_h > cur_h;
      if (grown) set_screen(std::max(need_w, cur_w), std::max(need_h, cur_h));
      set = XRRSetCrtcConfig(d, res.get(), out->crtc, CurrentTime, crtc->x, crtc->y, *mode, crtc->rotation,
                             crtc->outputs, crtc->noutput);
      if (set == RRSetConfigSuccess) {
        if (need_w != cur_w || need_h != cur_h) set_screen(need_w, need_h);
      } else if (grown) {
        set_screen(cur_w, cur_h);  // a refused mode leaves the screen as it was
      }
      XUngrabServer(d);
    });
    if (set != RRSetConfigSuccess || error != 0) {
      return Error::other("the X server refused the mode (error " + std::to_string(error) + ")");
    }
    return {};
  }
};

std::mutex g_mutex;
std::shared_ptr<DisplayModes> g_installed;

}  // namespace

std::vector<ModeSize> tidy_resolutions(std::vector<ModeSize> sizes) {
  std::sort(sizes.begin(), sizes.end(), [](const ModeSize& a, const ModeSize& b) {
    return a.width != b.width ? a.width > b.width : a.height > b.height;
  });
  sizes.erase(std::unique(sizes.begin(), sizes.end()), sizes.end());
  if (sizes.size() >= 16) std::erase_if(sizes, [](const ModeSize& s) { return s.width < 800; });
  return sizes;
}

std::shared_ptr<DisplayModes> display_modes() {
  std::lock_guard lock(g_mutex);
  if (!g_installed) g_installed = std::make_shared<RandrModes>();
  return g_installed;
}

void set_display_modes(std::shared_ptr<DisplayModes> modes) {
  std::lock_guard lock(g_mutex);
  g_installed = std::move(modes);
}

}  // namespace vantor::platform
