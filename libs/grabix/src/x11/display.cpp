#include "libs/grabix/src/x11/display.h"

#include <cmath>
#include <cstdlib>

#include <poll.h>
#include <sys/socket.h>
#include <memory>
#include <mutex>
#include <set>

#include "libs/grabix/src/x11/xheaders.h"

namespace grabix {

namespace {

constexpr size_t kMaxDisplays = 16;

std::mutex scale_mutex;
std::function<double(const std::string&)> scale_provider = [](const std::string&) { return 1.0; };

std::mutex retina_mutex;
bool retina = true;

std::mutex lookup_mutex;
std::function<std::optional<std::pair<int32_t, int32_t>>(const std::string&)> original_lookup;

struct DisplayCache {
  std::mutex mutex;
  std::vector<DisplayInfo> displays;
  bool synced = false;
};
DisplayCache& cache() {
  static DisplayCache c;
  return c;
}

// The calling thread's connection to the X server named by $DISPLAY. Opening a connection is a
// dozen round trips, so each thread keeps one and opens another only when $DISPLAY names another
// server or the old one was lost.
// Whether the server has not closed the connection: a server that went away (and perhaps came
// back under the same name) leaves the socket at its end, which a look without waiting shows.
bool server_still_there(::Display* d) {
  pollfd p{ConnectionNumber(d), POLLIN, 0};
  if (::poll(&p, 1, 0) <= 0) return true;
  if (p.revents & (POLLHUP | POLLERR)) return false;
  char byte;
  return ::recv(p.fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT) != 0;
}

struct ThreadConnection {
  ~ThreadConnection() { drop(); }
  // Closing a connection whose server is gone ends the process inside Xlib, so such a
  // connection is let go without closing it (a small, rare leak).
  void drop() {
    if (dpy && (lost || !server_still_there(dpy.get()))) (void)dpy.release();
    dpy.reset();
  }
  std::unique_ptr<::Display, ConnectionCloser> dpy;
  std::string name;
  bool lost = false;
};
thread_local ThreadConnection thread_connection_state;

}  // namespace

::Display* thread_connection() {
  auto& c = thread_connection_state;
  const char* env = std::getenv("DISPLAY");
  const std::string name = env ? env : "";
  if (c.dpy && !c.lost && c.name == name && server_still_there(c.dpy.get())) return c.dpy.get();
  c.drop();
  c.dpy.reset(open_connection());
  c.name = name;
  c.lost = false;
  if (!c.dpy) return nullptr;
  // A lost connection fails the calls on it; the next call opens a new one.
  survive_connection_loss(c.dpy.get(), [](::Display*, void*) { thread_connection_state.lost = true; }, nullptr);
  return c.dpy.get();
}

namespace {

// The connections whose loss their exit handler takes care of.
std::mutex survivors_mutex;
std::set<::Display*> survivors;
XIOErrorHandler xlib_io_error_handler = nullptr;

}  // namespace

void survive_connection_loss(::Display* dpy, void (*on_lost)(::Display*, void*), void* data) {
  // Xlib's default handler of a broken connection reports it and ends the process itself, before
  // the connection's exit handler is asked. For these connections ours only returns, so that the
  // exit handler decides; every other connection still goes to Xlib's handler.
  static std::once_flag installed;
  std::call_once(installed, [] {
    xlib_io_error_handler = XSetIOErrorHandler([](::Display* d) {
      {
        std::lock_guard lock(survivors_mutex);
        if (survivors.count(d)) return 0;
      }
      return xlib_io_error_handler ? xlib_io_error_handler(d) : 0;
    });
  });
  {
    std::lock_guard lock(survivors_mutex);
    survivors.insert(dpy);
  }
  XSetIOErrorExitHandler(dpy, on_lost, data);
}

namespace {

int32_t round_half_away(double v) { return static_cast<int32_t>(std::lround(v)); }

}  // namespace

Display Display::from_geometry(uint32_t index, std::string name, int32_t x, int32_t y, uint32_t width, uint32_t height,
                               bool primary) {
  Display d;
  d.index_ = index;
  d.name_ = std::move(name);
  d.x_ = x;
  d.y_ = y;
  d.width_ = width;
  d.height_ = height;
  d.primary_ = primary;
  return d;
}

Result<std::vector<Display>> Display::all() {
  ::Display* const x = thread_connection();
  if (!x) return make_error("cannot open the X display");
  int count = 0;
  XRRMonitorInfo* monitors = nullptr;
  // A server without RandR lists no monitors: its root window is the one display below.
  if (int event = 0, error = 0; XRRQueryExtension(x, &event, &error)) {
    monitors = XRRGetMonitors(x, DefaultRootWindow(x), True, &count);
    if (!monitors) return make_error("cannot read the RandR monitors");
  }
  std::vector<Display> displays;
  for (int i = 0; i < count && displays.size() < kMaxDisplays; ++i) {
    const XRRMonitorInfo& m = monitors[i];
    std::string name = std::to_string(i);
    if (m.name != None) {
      if (char* atom_name = XGetAtomName(x, m.name)) {
        if (atom_name[0] != '\0') name = atom_name;
        XFree(atom_name);
      }
    }
    displays.push_back(from_geometry(static_cast<uint32_t>(i), std::move(name), m.x, m.y, static_cast<uint32_t>(m.width),
                                     static_cast<uint32_t>(m.height), m.primary != 0));
  }
  if (monitors) XRRFreeMonitors(monitors);
  if (displays.empty()) {
    // A server without monitors still has its root window.
    const int screen = DefaultScreen(x);
    displays.push_back(from_geometry(0, "0", 0, 0, static_cast<uint32_t>(DisplayWidth(x, screen)),
                                     static_cast<uint32_t>(DisplayHeight(x, screen)), true));
  }
  return displays;
}

Result<Display> Display::primary() {
  auto displays = all();
  if (!displays) return displays.error();
  for (const Display& d : *displays) {
    if (d.is_primary()) return d;
  }
  return displays->front();
}

double Display::scale() const {
  double factor;
  {
    std::lock_guard lock(scale_mutex);
    factor = scale_provider(name_);
  }
  if (!(factor > 1.0)) return 1.0;
  return retina_capture() ? factor : 1.0;
}

size_t Display::width() const {
  const double s = scale();
  return s > 1.0 ? static_cast<size_t>(std::lround(s * width_)) : width_;
}

size_t Display::height() const {
  const double s = scale();
  return s > 1.0 ? static_cast<size_t>(std::lround(s * height_)) : height_;
}

void set_backing_scale_provider(std::function<double(const std::string&)> provider) {
  std::lock_guard lock(scale_mutex);
  scale_provider = std::move(provider);
}

void set_retina_capture(bool on) {
  std::lock_guard lock(retina_mutex);
  retina = on;
}

bool retina_capture() {
  std::lock_guard lock(retina_mutex);
  return retina;
}

void set_original_resolution_lookup(
    std::function<std::optional<std::pair<int32_t, int32_t>>(const std::string&)> lookup) {
  std::lock_guard lock(lookup_mutex);
  original_lookup = std::move(lookup);
}

std::vector<DisplayInfo> get_display_infos(const std::vector<Display>& displays) {
  std::vector<DisplayInfo> infos;
  for (const Display& d : displays) {
    DisplayInfo info;
    info.name = d.name();
    info.scale = d.scale();
    info.width = static_cast<int32_t>(d.width());
    info.height = static_cast<int32_t>(d.height());
    std::optional<std::pair<int32_t, int32_t>> before;
    {
      std::lock_guard lock(lookup_mutex);
      if (original_lookup) before = original_lookup(info.name);
    }
    if (before) {
      info.original_width = before->first;
      info.original_height = before->second;
    } else {
      info.original_width = round_half_away(info.width / info.scale);
      info.original_height = round_half_away(info.height / info.scale);
    }
    std::tie(info.x, info.y) = d.origin();
    info.online = d.is_online();
    info.cursor_embedded = false;
    infos.push_back(std::move(info));
  }
  DisplayCache& c = cache();
  std::lock_guard lock(c.mutex);
  if (c.displays != infos) {
    c.displays = infos;
    c.synced = false;
  }
  return infos;
}

std::vector<DisplayInfo> get_cached_displays() {
  DisplayCache& c = cache();
  std::lock_guard lock(c.mutex);
  return c.displays;
}

bool displays_synced() {
  DisplayCache& c = cache();
  std::lock_guard lock(c.mutex);
  return c.synced;
}

void set_displays_synced() {
  DisplayCache& c = cache();
  std::lock_guard lock(c.mutex);
  c.synced = true;
}

std::optional<std::vector<DisplayInfo>> take_unsynced_displays() {
  DisplayCache& c = cache();
  std::lock_guard lock(c.mutex);
  if (c.synced) return std::nullopt;
  c.synced = true;
  return c.displays;
}

void clear_displays_synced() {
  DisplayCache& c = cache();
  std::lock_guard lock(c.mutex);
  c.synced = false;
}

}  // namespace grabix
