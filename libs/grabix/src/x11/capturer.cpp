#include "libs/grabix/src/x11/capturer.h"

#include <poll.h>
#include <sys/ipc.h>
#include <sys/shm.h>

#include <algorithm>
#include <cstring>
#include <utility>
#include <vector>

#include "libs/grabix/src/x11/connection.h"
#include "libs/grabix/src/x11/xheaders.h"

namespace grabix {

namespace {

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
  int randr_event = 0;
  Damage damage = 0;
  ShmImage images[2];
  int front = -1;  // the image of the last delivered frame
  // What changed on the monitor since the last grab, in monitor coordinates; a grab that
  // differs from the last delivered frame differs only inside these rectangles.
  std::vector<XRectangle> changed;
  bool everything_changed = true;
  // When the oldest change not yet delivered was reported.
  std::chrono::steady_clock::time_point damage_seen{};
  // The rectangles a small change was grabbed in, lent with its frame.
  std::vector<PixelArea> delivered_areas;
  // The monitor's geometry is checked when RandR reports a change, and at least once a
  // second in case a change arrives without an event.
  bool geometry_suspect = true;
  std::chrono::steady_clock::time_point geometry_checked{};

  ~Impl() {
    if (!dpy) return;
    for (ShmImage& shm : images) {
      if (shm.attached) XShmDetach(dpy, &shm.info);
      if (shm.image) XDestroyImage(shm.image);  // frees the XImage, not the segment
      if (shm.info.shmaddr) shmdt(shm.info.shmaddr);
    }
    if (damage) XDamageDestroy(dpy, damage);
    XSync(dpy, False);
    release_errors(dpy);
    close_connection(dpy);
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
    take_error(dpy);
    const bool attached = XShmAttach(dpy, &shm.info);
    XSync(dpy, False);
    // Marked for removal now: the segment goes away with the last detach, even after a crash.
    shmctl(shm.info.shmid, IPC_RMID, nullptr);
    if (take_error(dpy) != 0 || !attached) return make_error("XShmAttach failed");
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

  // Takes pending events: damage that touches this monitor goes into `changed`. Each damage
  // event carries a rectangle the damage grew by, so no request has to ask the server for the
  // damaged region. The damage is emptied right after, before the grab: whatever is drawn later
  // raises a new event, and what was drawn before the empty request either lies in a rectangle
  // taken now or still to be read, and the grab, requested after it, sees it.
  void take_events() {
    const bool nothing_changed = changed.empty();
    bool damaged = false;
    while (XPending(dpy) > 0) {
      XEvent event;
      XNextEvent(dpy, &event);
      if (event.type == damage_event + XDamageNotify) {
        damaged = true;
        add_changed(reinterpret_cast<const XDamageNotifyEvent&>(event).area);
      } else if (event.type == randr_event + RRScreenChangeNotify || event.type == randr_event + RRNotify) {
        geometry_suspect = true;
      }
    }
    if (!damaged) return;
    if (nothing_changed) damage_seen = std::chrono::steady_clock::now();
    XDamageSubtract(dpy, damage, None, None);
  }

  // Rectangles kept one by one before they merge into their bounds; as many as a small change
  // may grab one by one.
  static constexpr size_t kMaxChangedRects = 64;

  // Clips a damaged rectangle of the screen to the monitor and keeps it relative to the
  // monitor's corner.
  void add_changed(const XRectangle& r) {
    const int32_t left = std::max<int32_t>(r.x, x);
    const int32_t top = std::max<int32_t>(r.y, y);
    const int32_t right = std::min<int32_t>(r.x + r.width, x + static_cast<int32_t>(width));
    const int32_t bottom = std::min<int32_t>(r.y + r.height, y + static_cast<int32_t>(height));
    if (left >= right || top >= bottom) return;
    changed.push_back(XRectangle{static_cast<short>(left - x), static_cast<short>(top - y),
                                 static_cast<unsigned short>(right - left), static_cast<unsigned short>(bottom - top)});
    if (changed.size() <= kMaxChangedRects) return;
    int32_t l = width, t = height, rr = 0, b = 0;
    for (const XRectangle& c : changed) {
      l = std::min<int32_t>(l, c.x);
      t = std::min<int32_t>(t, c.y);
      rr = std::max<int32_t>(rr, c.x + c.width);
      b = std::max<int32_t>(b, c.y + c.height);
    }
    changed.assign(1, XRectangle{static_cast<short>(l), static_cast<short>(t), static_cast<unsigned short>(rr - l),
                                 static_cast<unsigned short>(b - t)});
  }

  // A grab fails when the screen shrank under the monitor's rectangle: that is a changed display.
  Error grab_failure() {
    if (!geometry_unchanged()) return make_error("display changed");
    return make_error("XShmGetImage failed");
  }

  bool geometry_check_due() {
    const auto now = std::chrono::steady_clock::now();
    if (!geometry_suspect && now - geometry_checked < std::chrono::seconds(1)) return false;
    geometry_suspect = false;
    geometry_checked = now;
    return true;
  }

  // Grabs one rectangle of the monitor into the spare image, rows packed (width * 4 bytes).
  bool grab_packed(const XRectangle& r, ShmImage& spare) {
    XImage part = *spare.image;
    part.width = r.width;
    part.height = r.height;
    part.bytes_per_line = r.width * 4;
    take_error(dpy);
    const bool grabbed = XShmGetImage(dpy, root, &part, x + r.x, y + r.y, AllPlanes);
    return take_error(dpy) == 0 && grabbed;
  }

  // A small change: grabs only the changed rectangles and writes those that differ into the
  // delivered frame. Nothing when every rectangle is unchanged.
  Result<bool> patch_front() {
    ShmImage& spare = images[front == 0 ? 1 : 0];
    ShmImage& last = images[front];
    const size_t stride = static_cast<size_t>(last.image->bytes_per_line);
    auto* dst = reinterpret_cast<uint8_t*>(last.image->data);
    const auto* src = reinterpret_cast<const uint8_t*>(spare.image->data);
    bool patched = false;
    for (const XRectangle& r : changed) {
      if (!grab_packed(r, spare)) return make_error("XShmGetImage failed");
      const size_t row_bytes = static_cast<size_t>(r.width) * 4;
      for (size_t row = 0; row < r.height; ++row) {
        uint8_t* target = dst + (r.y + row) * stride + static_cast<size_t>(r.x) * 4;
        const uint8_t* grabbed = src + row * row_bytes;
        if (std::memcmp(target, grabbed, row_bytes) != 0) {
          std::memcpy(target, grabbed, row_bytes);
          patched = true;
        }
      }
    }
    return patched;
  }

  // Whether the changed rectangles are few and small enough to grab one by one.
  bool small_change() const {
    if (everything_changed || front < 0 || changed.size() > kMaxChangedRects) return false;
    size_t area = 0;
    for (const XRectangle& r : changed) area += static_cast<size_t>(r.width) * r.height;
    return area * 4 < static_cast<size_t>(width) * height;
  }

  // Whether the new grab equals the last delivered frame inside the changed rectangles.
  bool same_as_front(const ShmImage& grabbed) const {
    const ShmImage& last = images[front];
    const size_t stride = static_cast<size_t>(grabbed.image->bytes_per_line);
    const auto* a = reinterpret_cast<const uint8_t*>(grabbed.image->data);
    const auto* b = reinterpret_cast<const uint8_t*>(last.image->data);
    if (everything_changed) return std::memcmp(a, b, stride * height) == 0;
    for (const XRectangle& r : changed) {
      for (size_t row = r.y; row < static_cast<size_t>(r.y) + r.height; ++row) {
        const size_t offset = row * stride + static_cast<size_t>(r.x) * 4;
        if (std::memcmp(a + offset, b + offset, static_cast<size_t>(r.width) * 4) != 0) return false;
      }
    }
    return true;
  }
};

Capturer::Capturer(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {
  width_ = impl_->width;
  height_ = impl_->height;
}

Capturer::~Capturer() = default;

Result<std::unique_ptr<Capturer>> Capturer::start(const Display& display) {
  auto impl = std::make_unique<Impl>();
  impl->dpy = open_connection();
  if (!impl->dpy) return make_error("cannot open the X display");
  keep_errors(impl->dpy);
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
  int randr_error = 0;
  if (!XRRQueryExtension(impl->dpy, &impl->randr_event, &randr_error)) {
    return make_error("the X server has no RANDR extension");
  }
  XRRSelectInput(impl->dpy, impl->root, RRScreenChangeNotifyMask | RRCrtcChangeNotifyMask | RROutputChangeNotifyMask);
  int fixes_event = 0, fixes_error = 0;
  if (!XFixesQueryExtension(impl->dpy, &fixes_event, &fixes_error)) {
    return make_error("the X server has no XFIXES extension");
  }
  for (ShmImage& shm : impl->images) {
    if (auto s = impl->create_image(shm); !s) return s.take_error();
  }
  impl->damage = XDamageCreate(impl->dpy, impl->root, XDamageReportDeltaRectangles);
  XSync(impl->dpy, False);
  return std::unique_ptr<Capturer>(new Capturer(std::move(impl)));
}

Result<CapturedFrame> Capturer::frame() {
  Impl& s = *impl_;
  s.take_events();
  if (s.geometry_check_due() && !s.geometry_unchanged()) return make_error("display changed");
  if (!s.everything_changed && s.changed.empty()) return make_error("no new frame", ErrorKind::WouldBlock);

  // Damage is taken before the grab: whatever changes during the grab raises a new event.
  if (s.small_change()) {
    // The delivered frame is brought up to date in place; it was lent only until this call.
    auto patched = s.patch_front();
    if (!patched) {
      s.everything_changed = true;
      return s.grab_failure();
    }
    s.delivered_areas.clear();
    for (const XRectangle& r : s.changed) s.delivered_areas.push_back({size_t(r.x), size_t(r.y), r.width, r.height});
    s.changed.clear();
    if (!*patched) return make_error("no new frame", ErrorKind::WouldBlock);
    const ShmImage& front = s.images[s.front];
    return CapturedFrame{front.bytes(), static_cast<size_t>(front.image->bytes_per_line), s.width, s.height,
                         s.damage_seen, s.delivered_areas};
  }

  // A large change: the whole monitor goes into the spare image, which becomes the frame.
  const int back = s.front == 0 ? 1 : 0;
  ShmImage& shm = s.images[back];
  take_error(s.dpy);
  const bool grabbed = XShmGetImage(s.dpy, s.root, shm.image, s.x, s.y, AllPlanes);
  if (take_error(s.dpy) != 0 || !grabbed) {
    s.everything_changed = true;
    return s.grab_failure();
  }
  const bool same = s.front >= 0 && s.same_as_front(shm);
  s.changed.clear();
  s.everything_changed = false;
  if (same) return make_error("no new frame", ErrorKind::WouldBlock);
  s.front = back;
  return CapturedFrame{shm.bytes(), static_cast<size_t>(shm.image->bytes_per_line), s.width, s.height,
                       s.damage_seen};
}

Result<CapturedFrame> Capturer::frame(std::chrono::milliseconds wait) {
  using Clock = std::chrono::steady_clock;
  const auto deadline = Clock::now() + wait;
  for (;;) {
    auto captured = frame();
    if (captured || captured.error().kind != ErrorKind::WouldBlock) return captured;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) return captured;
    // Events read while waiting for a reply sit in Xlib's queue, where poll cannot see them.
    if (XEventsQueued(impl_->dpy, QueuedAlready) > 0) continue;
    // Sleep until the server sends something (a damage event), at most 100 ms so that a
    // changed monitor is still noticed while the screen is idle.
    pollfd fd{ConnectionNumber(impl_->dpy), POLLIN, 0};
    ::poll(&fd, 1, static_cast<int>(std::min<int64_t>(left.count(), 100)));
  }
}

Result<FrameInput> CapturedFrame::to_input(const InputLayout& layout, std::vector<uint8_t>& buffer) const {
  if (auto s = convert_to_yuv(bgra(), layout, buffer); !s) return s.take_error();
  return FrameInput::from_yuv(buffer);
}

}  // namespace grabix
