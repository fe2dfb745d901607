#include "libs/grabix/src/x11/capturer.h"

#include <spdlog/spdlog.h>
#include <sys/ipc.h>
#include <sys/shm.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>
#include <set>

#include "libs/grabix/src/x11/xheaders.h"

namespace grabix {

namespace {

// Xlib reports protocol errors through one process-wide handler whose default exits the
// process. Errors on our capture connections are recorded instead; others go to the handler
// that was installed before.
std::mutex error_mutex;
std::set<::Display*> capture_connections;
std::atomic<int> last_capture_error{0};
XErrorHandler previous_handler = nullptr;

int capture_error_handler(::Display* dpy, XErrorEvent* event) {
  {
    std::lock_guard lock(error_mutex);
    if (capture_connections.count(dpy)) {
      last_capture_error = event->error_code;
      return 0;
    }
  }
  return previous_handler ? previous_handler(dpy, event) : 0;
}

void register_connection(::Display* dpy) {
  std::lock_guard lock(error_mutex);
  static bool installed = false;
  if (!installed) {
    previous_handler = XSetErrorHandler(capture_error_handler);
    installed = true;
  }
  capture_connections.insert(dpy);
}

void unregister_connection(::Display* dpy) {
  std::lock_guard lock(error_mutex);
  capture_connections.erase(dpy);
}

// One shared-memory image the server writes the monitor's pixels into.
struct ShmImage {
  XImage* image = nullptr;
  XShmSegmentInfo info{};
  bool attached = false;

  std::span<const uint8_t> bytes() const {
    return {reinterpret_cast<const uint8_t*>(image->data), static_cast<size_t>(image->bytes_per_line) * image->height};
  }
};

}  // namespace

struct Capturer::Impl {
  ::Display* dpy = nullptr;
  Window root = 0;
  std::string name;
  int32_t x = 0, y = 0;
  uint32_t width = 0, height = 0;
  int damage_event = 0;
  Damage damage = 0;
  XserverRegion parts = 0;
  ShmImage images[2];
  int front = -1;      // the image of the last delivered frame
  bool dirty = true;   // something changed on the monitor since the last grab

  ~Impl() {
    if (!dpy) return;
    for (ShmImage& shm : images) {
      if (shm.attached) XShmDetach(dpy, &shm.info);
      if (shm.image) XDestroyImage(shm.image);  // frees the XImage, not the segment
      if (shm.info.shmaddr) shmdt(shm.info.shmaddr);
    }
    if (parts) XFixesDestroyRegion(dpy, parts);
    if (damage) XDamageDestroy(dpy, damage);
    XSync(dpy, False);
    unregister_connection(dpy);
    XCloseDisplay(dpy);
  }

  Status create_image(ShmImage& shm) {
    const int screen = DefaultScreen(dpy);
    shm.image = XShmCreateImage(dpy, DefaultVisual(dpy, screen), static_cast<unsigned>(DefaultDepth(dpy, screen)),
                                ZPixmap, nullptr, &shm.info, width, height);
    if (!shm.image) return make_error("cannot create a shared-memory image");
    if (shm.image->bits_per_pixel != 32) return make_error("unsupported screen depth: 32-bit pixels are required");
    const size_t size = static_cast<size_t>(shm.image->bytes_per_line) * shm.image->height;
    shm.info.shmid = shmget(IPC_PRIVATE, size, IPC_CREAT | 0600);
    if (shm.info.shmid < 0) return make_error(std::string("shmget failed: ") + std::strerror(errno));
    void* addr = shmat(shm.info.shmid, nullptr, 0);
    if (addr == reinterpret_cast<void*>(-1)) {
      shmctl(shm.info.shmid, IPC_RMID, nullptr);
      return make_error(std::string("shmat failed: ") + std::strerror(errno));
    }
    shm.info.shmaddr = shm.image->data = static_cast<char*>(addr);
    shm.info.readOnly = False;
    last_capture_error = 0;
    const bool attached = XShmAttach(dpy, &shm.info);
    XSync(dpy, False);
    // Marked for removal now: the segment goes away with the last detach, even after a crash.
    shmctl(shm.info.shmid, IPC_RMID, nullptr);
    if (!attached || last_capture_error != 0) return make_error("XShmAttach failed");
    shm.attached = true;
    return {};
  }

  // Whether the monitor still has the geometry this capturer was made for.
  bool geometry_unchanged() {
    int count = 0;
    XRRMonitorInfo* monitors = XRRGetMonitors(dpy, root, True, &count);
    bool same = false;
    for (int i = 0; i < count && monitors; ++i) {
      std::string monitor_name = std::to_string(i);
      if (monitors[i].name != None) {
        if (char* atom_name = XGetAtomName(dpy, monitors[i].name)) {
          if (atom_name[0] != '\0') monitor_name = atom_name;
          XFree(atom_name);
        }
      }
      if (monitor_name != name) continue;
      same = monitors[i].x == x && monitors[i].y == y && static_cast<uint32_t>(monitors[i].width) == width &&
             static_cast<uint32_t>(monitors[i].height) == height;
      break;
    }
    if (monitors) XRRFreeMonitors(monitors);
    if (count == 0) {
      // No monitors: the root window is the display.
      const int screen = DefaultScreen(dpy);
      same = x == 0 && y == 0 && static_cast<uint32_t>(DisplayWidth(dpy, screen)) == width &&
             static_cast<uint32_t>(DisplayHeight(dpy, screen)) == height;
    }
    return same;
  }

  // Takes pending damage; true when any of it touches this monitor.
  bool take_damage() {
    bool damaged = false;
    while (XPending(dpy) > 0) {
      XEvent event;
      XNextEvent(dpy, &event);
      if (event.type == damage_event + XDamageNotify) damaged = true;
    }
    if (!damaged) return false;
    XDamageSubtract(dpy, damage, None, parts);
    int count = 0;
    XRectangle bounds;
    XRectangle* rects = XFixesFetchRegionAndBounds(dpy, parts, &count, &bounds);
    bool touches = false;
    for (int i = 0; i < count && !touches; ++i) {
      const XRectangle& r = rects[i];
      touches = r.x < x + static_cast<int32_t>(width) && r.x + r.width > x && r.y < y + static_cast<int32_t>(height) &&
                r.y + r.height > y;
    }
    if (rects) XFree(rects);
    return touches;
  }
};

Capturer::Capturer(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {
  width_ = impl_->width;
  height_ = impl_->height;
}

Capturer::~Capturer() = default;

Result<std::unique_ptr<Capturer>> Capturer::start(const Display& display) {
  auto impl = std::make_unique<Impl>();
  impl->dpy = XOpenDisplay(nullptr);
  if (!impl->dpy) return make_error("cannot open the X display");
  register_connection(impl->dpy);
  impl->root = DefaultRootWindow(impl->dpy);
  impl->name = display.name();
  impl->x = display.x();
  impl->y = display.y();
  impl->width = display.pixel_width();
  impl->height = display.pixel_height();

  if (!XShmQueryExtension(impl->dpy)) return make_error("the X server has no MIT-SHM extension");
  int damage_error = 0;
  if (!XDamageQueryExtension(impl->dpy, &impl->damage_event, &damage_error)) {
    return make_error("the X server has no DAMAGE extension");
  }
  int fixes_event = 0, fixes_error = 0;
  if (!XFixesQueryExtension(impl->dpy, &fixes_event, &fixes_error)) {
    return make_error("the X server has no XFIXES extension");
  }
  for (ShmImage& shm : impl->images) {
    if (auto s = impl->create_image(shm); !s) return s.take_error();
  }
  impl->damage = XDamageCreate(impl->dpy, impl->root, XDamageReportNonEmpty);
  impl->parts = XFixesCreateRegion(impl->dpy, nullptr, 0);
  XSync(impl->dpy, False);
  return std::unique_ptr<Capturer>(new Capturer(std::move(impl)));
}

Result<CapturedFrame> Capturer::frame() {
  Impl& s = *impl_;
  // One round trip per call notices a moved or resized monitor even while nothing is drawn.
  if (!s.geometry_unchanged()) return make_error("display changed");
  if (s.take_damage()) s.dirty = true;
  if (!s.dirty) return make_error("no new frame", ErrorKind::WouldBlock);

  // Damage is taken before the grab: whatever changes during the grab raises a new event.
  s.dirty = false;
  const int back = s.front == 0 ? 1 : 0;
  ShmImage& shm = s.images[back];
  last_capture_error = 0;
  if (!XShmGetImage(s.dpy, s.root, shm.image, s.x, s.y, AllPlanes) || last_capture_error != 0) {
    s.dirty = true;
    return make_error("XShmGetImage failed");
  }
  const auto bytes = shm.bytes();
  if (s.front >= 0) {
    const auto last = s.images[s.front].bytes();
    if (bytes.size() == last.size() && std::memcmp(bytes.data(), last.data(), bytes.size()) == 0) {
      return make_error("no new frame", ErrorKind::WouldBlock);
    }
  }
  s.front = back;
  return CapturedFrame{bytes, static_cast<size_t>(shm.image->bytes_per_line), s.width, s.height};
}

Result<FrameInput> CapturedFrame::to_input(const InputLayout& layout, std::vector<uint8_t>& buffer) const {
  if (auto s = convert_to_yuv(bgra(), layout, buffer); !s) return s.take_error();
  return FrameInput::from_yuv(buffer);
}

}  // namespace grabix
