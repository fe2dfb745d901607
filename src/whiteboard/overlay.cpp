// The overlay's drawing, in the module that `overlay.h`'s functions load (overlay_module.h).
#include "src/whiteboard/overlay_module.h"

#include "libs/grabix/src/x11/connection.h"
#include "libs/zqh_common/src/async/clock.h"
#include "libs/zqh_common/src/config/paths.h"
#include "libs/zqh_common/src/lib/log.h"
#include "src/whiteboard/overlay_model.h"
#include "src/whiteboard/server.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xfixes.h>
#include <X11/extensions/Xrandr.h>
#include <X11/extensions/shape.h>
#include <cairo/cairo-xlib.h>
#include <cairo/cairo.h>
#include <pango/pangocairo.h>

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace vantor::whiteboard {

namespace {

constexpr const char* kServerTarget = "vantor::whiteboard::server";
constexpr const char* kTarget = "vantor::whiteboard::x11";
// Frame interval while ripples animate (a 60 Hz display).
constexpr int kFrameMs = 16;

// The callback told of each finished frame. It has its own lock because it can be set while the
// loop is drawing.
struct Observer {
  std::mutex mutex;
  std::function<void(size_t)> observer;
};
Observer& frame_observer() {
  // Allocated once and never freed, so the observer's mutex stays valid even while static objects
  // are being destroyed at exit.
  static auto* o = new Observer;
  return *o;
}

// The loop's inbox: any thread posts, the loop drains; an eventfd wakes its poll.
class LoopProxy final : public EventProxy {
 public:
  // Non-blocking, so take() can read it on a turn where nothing was posted and return at once
  // instead of hanging the loop.
  LoopProxy() : fd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}
  ~LoopProxy() override {
    if (fd_ >= 0) ::close(fd_);
  }
  // Returns false once close() has run, and the event is then dropped. The item is queued before
  // the eventfd is written, so a loop woken by the write finds it.
  bool post(std::string key, ipc::CustomEvent event) override {
    {
      std::lock_guard lock(mutex_);
      if (closed_) return false;
      items_.emplace_back(std::move(key), std::move(event));
    }
    const uint64_t one = 1;
    [[maybe_unused]] auto n = ::write(fd_, &one, sizeof one);
    return true;
  }
  // Resets the eventfd before emptying the queue. A post landing between the two steps leaves the
  // counter set, which costs at most one wake-up with nothing to do. In the reverse order its
  // wake-up would be erased while its item stayed queued, and the poll could sleep on it.
  std::deque<std::pair<std::string, ipc::CustomEvent>> take() {
    uint64_t count = 0;
    [[maybe_unused]] auto n = ::read(fd_, &count, sizeof count);
    std::lock_guard lock(mutex_);
    return std::exchange(items_, {});
  }
  void close() {
    std::lock_guard lock(mutex_);
    closed_ = true;
  }
  int fd() const { return fd_; }

 private:
  int fd_;
  std::mutex mutex_;
  std::deque<std::pair<std::string, ipc::CustomEvent>> items_;
  bool closed_ = false;
};

// A laid-out text and its ink box in pixels, relative to the layout's origin. LabelCache owns the
// layout reference.
struct Label {
  PangoLayout* layout = nullptr;
  PangoRectangle ink{};
  int frame_height = 0;
};

// Keeps one layout for each pair of text and colour until the overlay ends, so a moving pointer
// doesn't lay its text out again on every frame. The 1x1 surface is never shown: it only supplies
// a cairo context to create layouts with.
struct LabelCache {
  explicit LabelCache() {
    surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 1, 1);
    cr = cairo_create(surface);
    font = pango_font_description_from_string("Sans");
    // An absolute size is in device units, so the text is 14 pixels whatever font resolution the
    // display reports.
    pango_font_description_set_absolute_size(font, 14 * PANGO_SCALE);
    pango_font_description_set_weight(font, PANGO_WEIGHT_NORMAL);
  }
  ~LabelCache() {
    for (auto& [k, l] : labels) g_object_unref(l.layout);
    pango_font_description_free(font);
    cairo_destroy(cr);
    cairo_surface_destroy(surface);
  }
  const Label& get(const std::string& text, uint32_t argb) {
    // A new key starts as an empty Label and is filled in below. References into a std::map
    // survive later insertions, so the returned label stays valid as the cache grows.
    auto [it, added] = labels.try_emplace({text, argb});
    if (added) {
      Label& l = it->second;
      l.layout = pango_cairo_create_layout(cr);
      pango_layout_set_font_description(l.layout, font);
      pango_layout_set_width(l.layout, -1);  // no wrapping
      pango_layout_set_text(l.layout, text.data(), static_cast<int>(text.size()));
      PangoRectangle logical{};
      pango_layout_get_pixel_extents(l.layout, &l.ink, &logical);
      l.frame_height = logical.height;
    }
    return it->second;
  }

  cairo_surface_t* surface;
  cairo_t* cr;
  PangoFontDescription* font;
  std::map<std::pair<std::string, uint32_t>, Label> labels;
};

void rounded_rect(cairo_t* cr, double x0, double y0, double x1, double y1, double radius) {
  // Limits the radius to half the shorter side so that opposite corners can't overlap: a 40 by 8
  // box asked for radius 5 gets 4. The four arcs run from the top right corner round to the top
  // left, and cairo joins them with straight edges.
  const double r = std::min(radius, std::min(x1 - x0, y1 - y0) / 2);
  cairo_new_sub_path(cr);
  cairo_arc(cr, x1 - r, y0 + r, r, -M_PI / 2, 0);
  cairo_arc(cr, x1 - r, y1 - r, r, 0, M_PI / 2);
  cairo_arc(cr, x0 + r, y1 - r, r, M_PI / 2, M_PI);
  cairo_arc(cr, x0 + r, y0 + r, r, M_PI, 3 * M_PI / 2);
  cairo_close_path(cr);
}

// Draws a window's content; with `mask` only the shape of what is drawn, in opaque ink.
void paint(cairo_t* cr, const OverlayModel& model, size_t window, TimePoint now, LabelCache& labels, bool mask) {
  cairo_set_line_width(cr, 2);
  cairo_set_line_join(cr, CAIRO_LINE_JOIN_MITER);
  cairo_set_miter_limit(cr, 10);
  cairo_set_line_cap(cr, CAIRO_LINE_CAP_BUTT);
  // Ripples are drawn first, so arrows and labels lie on top of them.
  for (const auto& ripple : model.ripples(window)) {
    auto look = ripple_look(now - ripple.at);
    if (!look) continue;
    if (mask) {
      cairo_set_source_rgba(cr, 0, 0, 0, 1);
    } else {
      cairo_set_source_rgba(cr, 1, 64 / 255.0, 64 / 255.0, look->alpha / 255.0);
    }
    cairo_new_path(cr);
    cairo_arc(cr, ripple.x, ripple.y, look->radius, 0, 2 * M_PI);
    cairo_stroke(cr);
  }
  for (const auto& [key, mark] : model.marks()) {
    if (mark.window != window) continue;
    const Rgba c = rgba_of_argb(mark.argb);
    if (mask) {
      cairo_set_source_rgba(cr, 0, 0, 0, 1);
    } else {
      cairo_set_source_rgba(cr, c.r / 255.0, c.g / 255.0, c.b / 255.0, c.a / 255.0);
    }
    cairo_new_path(cr);
    bool first = true;
    for (auto [px, py] : arrow_points(mark.x, mark.y)) {
      first ? cairo_move_to(cr, px, py) : cairo_line_to(cr, px, py);
      first = false;
    }
    cairo_close_path(cr);
    cairo_fill(cr);

    // The text starts 20 pixels right of and below the mark, in a box 3 pixels larger than its ink
    // on each side. For a mark at (100, 50) with ink at (1, 4) sized 30 by 10, the text origin is
    // (120, 70) and the box runs from (118, 71) to (154, 87).
    const double lx = mark.x + 20;
    const double ly = mark.y + 20;
    const Label& label = labels.get(mark.text, mark.argb);
    const double x0 = lx + label.ink.x - 3;
    const double y0 = ly + label.ink.y - 3;
    const double x1 = lx + label.ink.x + label.ink.width + 3;
    const double y1 = ly + label.ink.y + label.ink.height + 3;
    cairo_new_path(cr);
    rounded_rect(cr, std::min(x0, x1), std::min(y0, y1), std::max(x0, x1), std::max(y0, y1), 5);
    cairo_set_source_rgba(cr, mask ? 0 : 1, mask ? 0 : 1, mask ? 0 : 1, 1);
    cairo_fill(cr);
    // The box already covers all of the text's ink, so glyphs would add nothing to the mask.
    if (mask) continue;
    cairo_set_source_rgba(cr, 0, 0, 0, 1);
    cairo_move_to(cr, lx, ly);
    // The layout was created on the cache's own context; this adapts it to the transformation and
    // font options of the one drawn on here.
    pango_cairo_update_layout(cr, label.layout);
    pango_cairo_show_layout(cr, label.layout);
  }
}

// A plain record that frees nothing when copied or dropped; X11Overlay's destructor releases the
// window and its surface.
struct Window {
  ::Window id = 0;
  MonitorArea area;
  cairo_surface_t* surface = nullptr;
  bool shaped = false;  // the bounding shape follows the drawing
};

class X11Overlay {
 public:
  // Creates one window per monitor in the order of the list. The index of a window in windows_ is
  // therefore also its number in the model and in dirty_, so these must keep the same order and
  // length.
  X11Overlay(Display* dpy, Visual* visual, Colormap colormap, std::vector<MonitorArea> monitors)
      : dpy_(dpy), visual_(visual), colormap_(colormap), model_(monitors) {
    cm_atom_ = XInternAtom(dpy_, ("_NET_WM_CM_S" + std::to_string(DefaultScreen(dpy_))).c_str(), False);
    const std::string title = std::string(zqh_common::config::kAppName) + " whiteboard";
    for (const auto& m : monitors) {
      XSetWindowAttributes attrs{};
      // Keeps the window manager from placing, framing or stacking the overlay.
      attrs.override_redirect = True;
      // The 32-bit visual usually differs from the root window's. X then refuses the window with
      // BadMatch unless both a matching colormap and a border pixel are given.
      attrs.colormap = colormap_;
      attrs.border_pixel = 0;
      attrs.background_pixel = 0;
      attrs.event_mask = ExposureMask;
      Window w;
      w.area = m;
      w.id = XCreateWindow(dpy_, DefaultRootWindow(dpy_), m.x, m.y, static_cast<unsigned>(m.width),
                           static_cast<unsigned>(m.height), 0, 32, InputOutput, visual_,
                           CWOverrideRedirect | CWColormap | CWBorderPixel | CWBackPixel | CWEventMask, &attrs);
      XStoreName(dpy_, w.id, title.c_str());
      // Click-through: no input region at all.
      XserverRegion none = XFixesCreateRegion(dpy_, nullptr, 0);
      XFixesSetWindowShapeRegion(dpy_, w.id, ShapeInput, 0, 0, none);
      XFixesDestroyRegion(dpy_, none);
      w.surface = cairo_xlib_surface_create(dpy_, w.id, visual_, m.width, m.height);
      windows_.push_back(w);
    }
    // Shapes are set before mapping, so that without a compositor no window appears as a filled
    // rectangle over its whole monitor.
    update_shapes(true);
    for (auto& w : windows_) XMapRaised(dpy_, w.id);
    XFlush(dpy_);
    // Has the first turn of run() draw every window without waiting for an Expose event.
    dirty_.assign(windows_.size(), true);
  }
  ~X11Overlay() {
    for (auto& w : windows_) {
      cairo_surface_destroy(w.surface);
      XDestroyWindow(dpy_, w.id);
    }
    XFlush(dpy_);
  }

  // Each turn handles X events, then posted events, then ripples, draws the dirty windows and
  // sleeps until the X socket or the proxy wakes it. While ripples are alive the sleep is cut to
  // one frame; otherwise it has no time limit.
  int run(LoopProxy& proxy) {
    const int xfd = ConnectionNumber(dpy_);
    for (;;) {
      while (XPending(dpy_) > 0) {
        XEvent ev;
        XNextEvent(dpy_, &ev);
        // The server sends exposed areas as a series that counts down to 0, so a redraw is asked
        // for once, at the last of them.
        if (ev.type == Expose && ev.xexpose.count == 0) mark_dirty(ev.xexpose.window);
      }
      for (auto& [key, event] : proxy.take()) {
        // Exit ends the loop at once; events behind it in the same batch are not applied.
        if (std::holds_alternative<ipc::CustomEvent::Exit>(event.value)) return 0;
        for (size_t w : model_.apply(key, event, zqh_common::clock().now())) dirty_[w] = true;
      }
      const TimePoint now = zqh_common::clock().now();
      bool animating = false;
      for (size_t i = 0; i < windows_.size(); ++i) {
        // Read before pruning, which may remove the last ripple: then `had` is true and `live`
        // false, giving one last drawing and no further frame timer.
        const bool had = !model_.ripples(i).empty();
        const bool live = model_.prune_ripples(i, now);
        // A window whose ripples just ended is drawn once more without them.
        if (had) dirty_[i] = true;
        animating = animating || live;
      }
      if (std::find(dirty_.begin(), dirty_.end(), true) != dirty_.end()) {
        // Checked before drawing because draw() looks at `shaped`. A compositor that starts or
        // ends is thus noticed at the next drawing.
        update_shapes(false);
        for (size_t i = 0; i < windows_.size(); ++i) {
          if (!dirty_[i]) continue;
          draw(i, now);
          dirty_[i] = false;
        }
      }
      pollfd fds[2] = {{xfd, POLLIN, 0}, {proxy.fd(), POLLIN, 0}};
      // Xlib may have read events into its own queue while waiting for a reply during the drawing.
      // The socket no longer shows those as readable, so polling now could sleep on them.
      if (XPending(dpy_) > 0) continue;
      ::poll(fds, 2, animating ? kFrameMs : -1);
    }
  }

 private:
  void mark_dirty(::Window id) {
    for (size_t i = 0; i < windows_.size(); ++i)
      if (windows_[i].id == id) dirty_[i] = true;
  }

  // With a compositing manager the windows are whole (their transparent pixels blend); without
  // one each window's bounding shape is what it draws.
  void update_shapes(bool force) {
    const bool composited = XGetSelectionOwner(dpy_, cm_atom_) != None;
    for (auto& w : windows_) {
      if (composited && (w.shaped || force)) {
        XShapeCombineMask(dpy_, w.id, ShapeBounding, 0, 0, None, ShapeSet);
        w.shaped = false;
      } else if (!composited && (!w.shaped || force)) {
        // An empty list of rectangles makes the window show nothing until draw() gives it a mask.
        XShapeCombineRectangles(dpy_, w.id, ShapeBounding, 0, 0, nullptr, 0, ShapeSet, Unsorted);
        w.shaped = true;
      }
    }
  }

  void draw(size_t i, TimePoint now) {
    Window& w = windows_[i];
    cairo_t* cr = cairo_create(w.surface);
    // The frame is built off screen and then copied in one step, so a half-drawn state is never
    // shown. The copy uses SOURCE to replace old pixels along with their alpha; OVER would leave
    // earlier marks visible through the transparent parts.
    cairo_push_group(cr);
    cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
    cairo_set_source_rgba(cr, 0, 0, 0, 0);
    cairo_paint(cr);
    cairo_set_operator(cr, CAIRO_OPERATOR_OVER);
    paint(cr, model_, i, now, labels_, false);
    cairo_pop_group_to_source(cr);
    cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
    cairo_paint(cr);
    cairo_destroy(cr);
    cairo_surface_flush(w.surface);
    if (w.shaped) {
      Pixmap bits = XCreatePixmap(dpy_, w.id, static_cast<unsigned>(w.area.width),
                                  static_cast<unsigned>(w.area.height), 1);
      cairo_surface_t* s =
          cairo_xlib_surface_create_for_bitmap(dpy_, bits, DefaultScreenOfDisplay(dpy_), w.area.width, w.area.height);
      cairo_t* m = cairo_create(s);
      // A new pixmap has undefined contents, so it is cleared before the shape is painted.
      cairo_set_operator(m, CAIRO_OPERATOR_CLEAR);
      cairo_paint(m);
      cairo_set_operator(m, CAIRO_OPERATOR_SOURCE);
      // The mask has one bit per pixel and can't hold partly covered edges.
      cairo_set_antialias(m, CAIRO_ANTIALIAS_NONE);
      paint(m, model_, i, now, labels_, true);
      cairo_destroy(m);
      cairo_surface_flush(s);
      cairo_surface_destroy(s);
      XShapeCombineMask(dpy_, w.id, ShapeBounding, 0, 0, bits, ShapeSet);
      XFreePixmap(dpy_, bits);
    }
    // Repeated with each frame to bring the overlay back above windows raised since the last one.
    XRaiseWindow(dpy_, w.id);
    XFlush(dpy_);
    std::function<void(size_t)> observer;
    {
      auto& o = frame_observer();
      std::lock_guard lock(o.mutex);
      // Copied under the lock and called after it is released, so the observer may itself replace
      // the observer without a deadlock.
      observer = o.observer;
    }
    if (observer) observer(i);
  }

  Display* dpy_;
  Visual* visual_;
  Colormap colormap_;
  Atom cm_atom_;
  OverlayModel model_;
  LabelCache labels_;
  std::vector<Window> windows_;
  std::vector<bool> dirty_;
};

// Never returns an empty list: if no active monitor is reported, the whole screen counts as one.
std::vector<MonitorArea> list_monitors(Display* dpy) {
  std::vector<MonitorArea> areas;
  int count = 0;
  if (XRRMonitorInfo* monitors = XRRGetMonitors(dpy, DefaultRootWindow(dpy), True, &count)) {
    for (int i = 0; i < count; ++i) areas.push_back({monitors[i].x, monitors[i].y, monitors[i].width, monitors[i].height});
    XRRFreeMonitors(monitors);
  }
  if (areas.empty()) {
    const int s = DefaultScreen(dpy);
    areas.push_back({0, 0, DisplayWidth(dpy, s), DisplayHeight(dpy, s)});
  }
  return areas;
}

}  // namespace

// An empty function turns the reports off. A frame that has already copied the old observer may
// still call it once after this returns.
void set_frame_observer_here(std::function<void(size_t window)> observer) {
  auto& o = frame_observer();
  std::lock_guard lock(o.mutex);
  o.observer = std::move(observer);
}

// Runs the overlay on the calling thread until an Exit event, with the IPC thread beside it. Each
// way out stops that thread first, and a display that can't be used is logged and also returns 0.
int run_overlay_here() {
  IpcStop stop;
  start_ipc_thread(stop);
  auto end_ipc = [&] {
    stop.signal();
    stop.wait_ended(2000);
  };
  Display* dpy = grabix::open_connection();
  if (!dpy) {
    ZLOG_ERROR(kServerTarget, "Failed to create event loop: cannot open the X display");
    end_ipc();
    return 0;
  }
  XVisualInfo info{};
  int shape_event = 0, shape_error = 0, fixes_event = 0, fixes_error = 0;
  std::string failure;
  if (!XMatchVisualInfo(dpy, DefaultScreen(dpy), 32, TrueColor, &info)) {
    failure = "no 32-bit TrueColor visual";
  } else if (!XShapeQueryExtension(dpy, &shape_event, &shape_error) ||
             !XFixesQueryExtension(dpy, &fixes_event, &fixes_error)) {
    failure = "the X server lacks the SHAPE or XFIXES extension";
  }
  if (!failure.empty()) {
    ZLOG_ERROR(kServerTarget, "Failed to create event loop: {}", failure);
    grabix::close_connection(dpy);
    end_ipc();
    return 0;
  }
  int code = 0;
  {
    // The nested scopes fix the order of teardown: the overlay destroys its windows while the
    // connection is open, then the colormap goes, then the connection.
    Colormap colormap = XCreateColormap(dpy, DefaultRootWindow(dpy), info.visual, AllocNone);
    auto proxy = std::make_shared<LoopProxy>();
    {
      X11Overlay overlay(dpy, info.visual, colormap, list_monitors(dpy));
      // Published only once the windows exist. Events posted before run() starts wait in the queue
      // and are handled on its first turn.
      set_event_proxy(proxy);
      ZLOG_DEBUG(kTarget, "overlay windows ready");
      code = overlay.run(*proxy);
      // Withdrawn first and closed second, so a thread that still holds the proxy gets false from
      // post() instead of queueing for a loop that has ended.
      set_event_proxy(nullptr);
      proxy->close();
    }
    XFreeColormap(dpy, colormap);
  }
  grabix::close_connection(dpy);
  end_ipc();
  return code;
}

}  // namespace vantor::whiteboard

// C linkage and default visibility keep the symbol's name plain and exported, so it can be looked
// up by name in the loaded module. The table is static, so the pointer holds for as long as the
// module stays loaded.
extern "C" __attribute__((visibility("default"))) const vantor::whiteboard::OverlayModule* vantor_whiteboard_overlay() {
  static constexpr vantor::whiteboard::OverlayModule kModule{vantor::whiteboard::run_overlay_here,
                                                             vantor::whiteboard::set_frame_observer_here};
  return &kModule;
}
