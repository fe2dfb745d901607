#include "libs/keytap/src/simulate.h"

#include "libs/grabix/src/x11/display.h"
#include "libs/zqh_common/src/async/clock.h"
#include "libs/zqh_common/src/lib/log.h"
#include "libs/zqh_common/src/rate_limiter.h"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
// X's event-type macros carry the names of the hook's event kinds; this file needs the kinds.
#undef KeyPress
#undef KeyRelease
#undef ButtonPress
#undef ButtonRelease

#include <cmath>
#include <limits>
#include <map>
#include <mutex>

namespace keytap {
namespace {

constexpr const char* kTarget = "keytap::x11::simulate";

const char* kind_name(const ListenerEventKind& kind) {
  static constexpr const char* kNames[] = {"KeyPress", "KeyRelease", "ButtonPress", "ButtonRelease", "MouseMove", "Wheel"};
  return kNames[kind.index()];
}

const char* state_name(EventSourceState s) {
  switch (s) {
    case EventSourceState::Private: return "Private";
    case EventSourceState::CombinedSessionState: return "CombinedSessionState";
    case EventSourceState::HIDSystemState: return "HIDSystemState";
  }
  return "";
}

const char* location_name(TapLocation l) {
  switch (l) {
    case TapLocation::HID: return "HID";
    case TapLocation::Session: return "Session";
    case TapLocation::AnnotatedSession: return "AnnotatedSession";
  }
  return "";
}

// Every report site counts its failures and logs at most once per 5 seconds, with the number of
// failures since its previous line. A site is named by its message.
void report_at_site(const std::string& message) {
  static std::mutex mu;
  static std::map<std::string, zqh_common::RateLimiter> sites;
  zqh_common::RateLimiter* site;
  {
    std::lock_guard lock(mu);
    site = &sites.try_emplace(message, std::chrono::seconds(5)).first->second;
  }
  if (auto count = site->check(zqh_common::clock().now())) {
    ZLOG_ERROR(kTarget, "{} failures at this log site since last report; latest error: {}", *count, message);
  }
}

// Posts one event on `dpy`; false (after reporting) when it cannot be built.
bool post(Display* dpy, const ListenerEventKind& kind) {
  if (auto* key = std::get_if<KeyPress>(&kind); key || std::holds_alternative<KeyRelease>(kind)) {
    const ListenerKey& k = key ? key->key : std::get<KeyRelease>(kind).key;
    const std::string what = kind_name(kind);
    std::optional<std::uint32_t> code;
    if (k.variant == ListenerKey::RawKey) {
      if (k.raw_kind != RawKeyKind::LinuxXorgKeycode) {
        report_at_site("Failed to convert Linux " + what + ": raw key is not a LinuxXorgKeycode");
        return false;
      }
      code = k.raw_code;
    } else {
      code = listener_key_to_xorg_keycode(k);
      if (!code) {
        report_at_site("Failed to convert Linux " + what + ": no Linux keycode mapping");
        return false;
      }
    }
    int min = 0, max = 0;
    XDisplayKeycodes(dpy, &min, &max);
    // A keycode the server does not have would be refused with an error that ends the process.
    if (*code < static_cast<std::uint32_t>(min) || *code > static_cast<std::uint32_t>(max) ||
        !XTestFakeKeyEvent(dpy, *code, key ? True : False, CurrentTime)) {
      report_at_site("Failed to create Linux " + what + ": XTestFakeKeyEvent failed");
      return false;
    }
    return true;
  }
  if (auto* press = std::get_if<ButtonPress>(&kind); press || std::holds_alternative<ButtonRelease>(kind)) {
    const ListenerButton b = press ? press->button : std::get<ButtonRelease>(kind).button;
    // Only the left and right buttons are simulated.
    if (b.variant != ListenerButton::Left && b.variant != ListenerButton::Right) return false;
    return XTestFakeButtonEvent(dpy, b.variant == ListenerButton::Left ? 1 : 3, press ? True : False, CurrentTime);
  }
  if (auto* move = std::get_if<MouseMove>(&kind)) {
    constexpr double kMin = std::numeric_limits<int>::min(), kMax = std::numeric_limits<int>::max();
    if (!(move->x >= kMin && move->x <= kMax && move->y >= kMin && move->y <= kMax)) return false;
    return XTestFakeMotionEvent(dpy, -1, static_cast<int>(move->x), static_cast<int>(move->y), CurrentTime);
  }
  const auto& wheel = std::get<Wheel>(kind);
  constexpr std::int64_t kMin = std::numeric_limits<std::int32_t>::min(), kMax = std::numeric_limits<std::int32_t>::max();
  if (wheel.delta_x < kMin || wheel.delta_x > kMax || wheel.delta_y < kMin || wheel.delta_y > kMax) return false;
  // X11 scrolls in wheel clicks: one click per axis that moves, up or left for positive deltas.
  auto click = [&](unsigned button) {
    XTestFakeButtonEvent(dpy, button, True, CurrentTime);
    XTestFakeButtonEvent(dpy, button, False, CurrentTime);
  };
  if (wheel.delta_y != 0) click(wheel.delta_y > 0 ? 4 : 5);
  if (wheel.delta_x != 0) click(wheel.delta_x > 0 ? 6 : 7);
  return true;
}

bool is_key(const ListenerEventKind& kind) {
  return std::holds_alternative<KeyPress>(kind) || std::holds_alternative<KeyRelease>(kind);
}

}  // namespace

std::atomic<std::int64_t>& simulated_event_tag() {
  static std::atomic<std::int64_t> tag{0};
  return tag;
}

std::optional<SimulateError> simulate_event_hid(const ListenerEventKind& kind) {
  // The calling thread's own connection: X11 has no per-event source to create.
  Display* dpy = grabix::thread_connection();
  if (!dpy) {
    report_at_site(std::string("Failed to create Linux input source for ") + kind_name(kind) +
                   ": XOpenDisplay returned null");
    return SimulateError{};
  }
  if (!post(dpy, kind)) return SimulateError{};
  XFlush(dpy);
  if (is_key(kind)) ZLOG_TRACE(kTarget, "Linux XTest event sent for {} at HID; delivery is unconfirmed", kind_name(kind));
  return std::nullopt;
}

struct SessionInjector::Impl {
  Display* dpy = nullptr;
  TapLocation location = TapLocation::HID;
  ~Impl() {
    grabix::close_connection(dpy);
  }
};

SessionInjector::SessionInjector(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
SessionInjector::~SessionInjector() = default;

std::unique_ptr<SessionInjector> SessionInjector::create(EventSourceState state, TapLocation location) {
  auto impl = std::make_unique<Impl>();
  impl->dpy = grabix::open_connection();
  impl->location = location;
  if (!impl->dpy) {
    report_at_site(std::string("Failed to create Linux input source ") + state_name(state) +
                   ": XOpenDisplay returned null");
    return nullptr;
  }
  return std::unique_ptr<SessionInjector>(new SessionInjector(std::move(impl)));
}

std::optional<SimulateError> post_simulated_event(SessionInjector& injector, const ListenerEventKind& kind) {
  SessionInjector::Impl& x = *injector.impl_;
  if (!post(x.dpy, kind)) return SimulateError{};
  XFlush(x.dpy);
  if (is_key(kind)) {
    ZLOG_TRACE(kTarget, "Linux XTest event sent for {} at {}; delivery is unconfirmed", kind_name(kind),
               location_name(x.location));
  }
  return std::nullopt;
}

}  // namespace keytap
