#include "src/platform/linux/cursor.h"

#include "src/platform/linux/x_errors.h"

#include "libs/zqh_common/src/lib/log.h"
#include "libs/zqh_common/src/wire/payloads.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xlibint.h>  // XESetCloseDisplay
#include <X11/extensions/Xfixes.h>

#include <algorithm>
#include <array>
#include <memory>
#include <mutex>
#include <string>

namespace vantor::platform {
namespace {

using zqh_common::Error;


struct XFreer {
  void operator()(void* p) const { XFree(p); }
};
using CursorImagePtr = std::unique_ptr<XFixesCursorImage, XFreer>;

zqh_common::Result<::Display*> open_display() {
  ::Display* d = grabix::thread_connection();
  if (!d) return Error::other("cannot open the X display");
  return d;
}

zqh_common::Result<CursorImagePtr> cursor_image(::Display* d) {
  int event_base = 0, error_base = 0;
  if (!XFixesQueryExtension(d, &event_base, &error_base)) return Error::other("the X server has no XFixes");
  CursorImagePtr image(XFixesGetCursorImage(d));
  if (!image) return Error::other("cannot read the cursor image");
  return image;
}

// The window that has the focus: the window manager's active window, else the input focus.
Window focused_window(::Display* d) {
  const Window root = DefaultRootWindow(d);
  const Atom active = XInternAtom(d, "_NET_ACTIVE_WINDOW", True);
  if (active != None) {
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(d, root, active, 0, 1, False, XA_WINDOW, &type, &format, &count, &after, &data) ==
            Success &&
        data) {
      const Window w = (format == 32 && count == 1) ? *reinterpret_cast<Window*>(data) : None;
      XFree(data);
      if (w != None) return w;
    }
  }
  Window focus = None;
  int revert = 0;
  XGetInputFocus(d, &focus, &revert);
  if (focus == PointerRoot || focus == root) return None;
  return focus;
}

}  // namespace

std::vector<uint8_t> straight_rgba(std::span<const unsigned long> argb) {
  std::vector<uint8_t> out;
  out.reserve(argb.size() * 4);
  for (unsigned long p : argb) {
    const uint32_t a = (p >> 24) & 0xFF;
    const uint32_t channels[3] = {static_cast<uint32_t>((p >> 16) & 0xFF), static_cast<uint32_t>((p >> 8) & 0xFF),
                                  static_cast<uint32_t>(p & 0xFF)};
    for (uint32_t c : channels) {
      out.push_back(a == 0 ? 0 : static_cast<uint8_t>(std::min<uint32_t>(255, (c * 255 + a / 2) / a)));
    }
    out.push_back(static_cast<uint8_t>(a));
  }
  return out;
}

namespace {

// The cursor serial as this thread's connection last learnt it. The image is fetched once per
// connection; after that the server's cursor-change events bring each new serial, so a cursor
// that stays costs no request (the image can be a 256 KiB reply). The state belongs to one
// connection: its close hook forgets it, so a new connection (even at the same address) starts
// over. Trivially destructible, as the hook may run while the thread ends.
struct SeedWatch {
  ::Display* dpy = nullptr;
  int event_base = 0;
  unsigned long serial = 0;
};
thread_local SeedWatch seed_watch;

int forget_seed_watch(::Display* d, XExtCodes*) {
  if (seed_watch.dpy == d) seed_watch = SeedWatch{};
  return 0;
}

}  // namespace

zqh_common::Result<uint32_t> cursor_seed() {
  auto d = open_display();
  if (!d) return d.error();
  SeedWatch& w = seed_watch;
  if (w.dpy != *d) {
    int event_base = 0, error_base = 0;
    if (!XFixesQueryExtension(*d, &event_base, &error_base)) return Error::other("the X server has no XFixes");
    XExtCodes* codes = XAddExtension(*d);
    if (!codes) return Error::other("cannot watch the cursor");
    XESetCloseDisplay(*d, codes->extension, forget_seed_watch);
    // Watching first: a change between the two steps still arrives as an event.
    XFixesSelectCursorInput(*d, DefaultRootWindow(*d), XFixesDisplayCursorNotifyMask);
    auto image = cursor_image(*d);
    if (!image) return image.error();
    w = SeedWatch{*d, event_base, (*image)->cursor_serial};
    return static_cast<uint32_t>(w.serial);
  }
  // Reads what the server sent without waiting and without a request.
  XEvent event;
  while (XCheckTypedEvent(*d, w.event_base + XFixesCursorNotify, &event)) {
    w.serial = reinterpret_cast<const XFixesCursorNotifyEvent&>(event).cursor_serial;
  }
  return static_cast<uint32_t>(w.serial);
}

zqh_common::Result<zqh::CursorData> get_cursor_data(uint64_t id) {
  auto d = open_display();
  if (!d) return d.error();
  auto image = cursor_image(*d);
  if (!image) return image.error();
  const XFixesCursorImage& img = **image;
  // Any program on the display may set a cursor of any size: one that peers refuse to show is
  // not worth converting and sending.
  if (img.width < 1 || img.height < 1 || img.width > zqh_common::kMaxCursorSide ||
      img.height > zqh_common::kMaxCursorSide) {
    return Error::other("the cursor image of " + std::to_string(img.width) + "x" + std::to_string(img.height) +
                        " is not one peers take");
  }
  zqh::CursorData data;
  data.set_id(id);
  data.set_hotx(img.xhot);
  data.set_hoty(img.yhot);
  data.set_width(img.width);
  data.set_height(img.height);
  auto rgba = straight_rgba({img.pixels, static_cast<size_t>(img.width) * img.height});
  data.set_colors(std::string(rgba.begin(), rgba.end()));
  return data;
}

std::optional<std::pair<int32_t, int32_t>> pointer_location() {
  auto d = open_display();
  if (!d) return std::nullopt;
  Window root_back = None, child = None;
  int root_x = 0, root_y = 0, win_x = 0, win_y = 0;
  unsigned int mask = 0;
  if (!XQueryPointer(*d, DefaultRootWindow(*d), &root_back, &child, &root_x, &root_y, &win_x, &win_y,
                     &mask)) {
    return std::nullopt;  // the pointer is on another screen
  }
  return std::make_pair(root_x, root_y);
}

namespace {

// Moves and the confinement never interleave.
std::mutex pointer_mutex;

// Four pointer barriers boxing the pointer in at one spot. Barriers last as long as the
// connection that made them, so the box has a connection of its own, whichever thread clips
// and frees. Unlike a pointer grab, barriers leave clicks and raw motion to their windows.
struct Confinement {
  ::Display* display = nullptr;
  std::array<PointerBarrier, 4> barriers{};
};
Confinement confinement;  // under pointer_mutex

// Replaces the box with one around (`x`, `y`) on `c`'s connection.
void box_in(Confinement& c, int x, int y) {
  const Window root = DefaultRootWindow(c.display);
  for (PointerBarrier b : c.barriers)
    if (b) XFixesDestroyPointerBarrier(c.display, b);
  c.barriers = {XFixesCreatePointerBarrier(c.display, root, x, y - 1, x, y + 2, 0, 0, nullptr),
                XFixesCreatePointerBarrier(c.display, root, x + 1, y - 1, x + 1, y + 2, 0, 0, nullptr),
                XFixesCreatePointerBarrier(c.display, root, x - 1, y, x + 2, y, 0, 0, nullptr),
                XFixesCreatePointerBarrier(c.display, root, x - 1, y + 1, x + 2, y + 1, 0, 0, nullptr)};
}

}  // namespace

bool move_pointer_to(int32_t x, int32_t y) {
  std::lock_guard lock(pointer_mutex);
  auto d = open_display();
  if (!d) return false;
  // A warp crosses barriers: the box moves along, or the pointer would run free.
  if (confinement.display) box_in(confinement, x, y);
  XWarpPointer(*d, None, DefaultRootWindow(*d), 0, 0, 0, 0, x, y);
  if (confinement.display) XSync(confinement.display, False);
  return XSync(*d, False) != 0;
}

bool clip_cursor(bool enable) {
  std::lock_guard lock(pointer_mutex);
  if (!enable) {
    // Closing the connection takes its barriers away.
    grabix::close_connection(confinement.display);
    confinement = {};
    return true;
  }
  if (confinement.display) return true;
  Confinement c;
  c.display = grabix::open_connection();
  const auto log = zqh_common::log::target("vantor::platform::linux");
  if (!c.display) {
    log->warn("clip_cursor({}) failed: cannot open the X display", enable);
    return false;
  }
  int event_base = 0, error_base = 0, major = 5, minor = 0;
  if (!XFixesQueryExtension(c.display, &event_base, &error_base) || !XFixesQueryVersion(c.display, &major, &minor) ||
      major < 5) {
    log->warn("clip_cursor({}) failed: the X server has no pointer barriers", enable);
    grabix::close_connection(c.display);
    return false;
  }
  Window root_back = None, child = None;
  int x = 0, y = 0, win_x = 0, win_y = 0;
  unsigned int mask = 0;
  XQueryPointer(c.display, DefaultRootWindow(c.display), &root_back, &child, &x, &y, &win_x, &win_y, &mask);
  int error = trap_x_errors(c.display, [&] { box_in(c, x, y); });
  if (error != 0) {
    log->warn("clip_cursor({}) failed: X error {}", enable, error);
    grabix::close_connection(c.display);
    return false;
  }
  confinement = c;
  return true;
}

std::optional<size_t> get_main_display_id(const std::vector<grabix::DisplayInfo>& displays) {
  auto d = open_display();
  if (!d) return std::nullopt;
  ::Display* dpy = *d;
  int cx = 0, cy = 0;
  bool found = false;
  // The focused window may be destroyed between the two requests.
  const int error = trap_x_errors(dpy, [&] {
    const Window w = focused_window(dpy);
    if (w == None) return;
    XWindowAttributes attrs;
    if (!XGetWindowAttributes(dpy, w, &attrs)) return;
    Window child = None;
    found = XTranslateCoordinates(dpy, w, DefaultRootWindow(dpy), attrs.width / 2, attrs.height / 2, &cx, &cy,
                                  &child) != 0;
  });
  if (error != 0 || !found) return std::nullopt;
  auto monitors = grabix::Display::all();
  if (!monitors) return std::nullopt;
  for (const grabix::Display& m : *monitors) {
    const bool inside = cx >= m.x() && cy >= m.y() && cx < m.x() + static_cast<int32_t>(m.pixel_width()) &&
                        cy < m.y() + static_cast<int32_t>(m.pixel_height());
    if (!inside) continue;
    for (size_t i = 0; i < displays.size(); ++i) {
      if (displays[i].name == m.name()) return i;
    }
    return std::nullopt;
  }
  return std::nullopt;
}

}  // namespace vantor::platform
