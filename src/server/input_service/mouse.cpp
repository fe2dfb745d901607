#include "src/server/input_service/mouse.h"

#include "src/server/input_service/held_keys.h"
#include "src/server/input_service/input_service.h"
#include "src/server/input_service/keys.h"
#include "src/server/input_service/log.h"
#include "src/server/input_service/modifiers.h"

#include "libs/base/src/wire/input_rules.h"
#include "libs/zqh_common/src/async/clock.h"

#include <algorithm>
#include <mutex>
#include <set>

namespace vantor::server::input_service {

namespace {

using base::input::MouseKind;

struct RelativeConns {
  std::mutex mutex;
  std::set<ConnId> conns;
};
RelativeConns& relative_conns() {
  static auto* r = new RelativeConns;
  return *r;
}

struct OverlaySink {
  std::mutex mutex;
  std::function<void(OverlayCursor)> sink;
};
OverlaySink& overlay_sink() {
  static auto* s = new OverlaySink;
  return *s;
}

std::optional<keyjet::MouseButton> injection_button(int32_t mask) {
  switch (mask >> 3) {
    case 1: return keyjet::MouseButton::Left;
    case 2: return keyjet::MouseButton::Right;
    case 4: return keyjet::MouseButton::Middle;
    case 8: return keyjet::MouseButton::Back;
    case 16: return keyjet::MouseButton::Forward;
    default: return std::nullopt;
  }
}

bool has_shift(const zqh::MouseEvent& event) {
  return std::find(event.modifiers().begin(), event.modifiers().end(), zqh::Shift) != event.modifiers().end();
}

}  // namespace

void handle_mouse(const MouseTask& task) {
  if (task.inject) handle_mouse_inner(task.event, task.conn);
  if (task.overlay && !is_relative_mouse_conn(task.conn) &&
      base::input::mouse_kind(task.event.mask()) != static_cast<int32_t>(MouseKind::kMoveRelative)) {
    update_whiteboard_cursor(task.event, task.conn, task.colour, task.text);
  }
}

void handle_mouse_inner(const zqh::MouseEvent& event, ConnId conn) {
  if (exiting()) return;
  const bool legacy = legacy_injection();
  injection_devices()->with_injector([&](Injector& injector) {
    injector.set_ignore_modifier_flags(!legacy);
    const int32_t x = event.x();
    const int32_t y = event.y();
    switch (static_cast<MouseKind>(base::input::mouse_kind(event.mask()))) {
      case MouseKind::kMove:
        set_relative_mouse_conn(conn, false);
        injector.move_pointer_to(x, y);
        set_latest_input({zqh_common::clock().unix_millis(), conn, x, y});
        break;
      case MouseKind::kDown: {
        fix_modifiers(event.modifiers(), injector, std::nullopt);
        injector.set_modifier_flags(modifier_flags_of(event.modifiers()));
        auto button = injection_button(event.mask());
        if (!button) break;
        if (auto error = injector.press_button(*button)) log()->debug("Failed to press the mouse button: {}", error->message);
        break;
      }
      case MouseKind::kUp:
        if (auto button = injection_button(event.mask())) injector.release_button(*button);
        break;
      case MouseKind::kWheel:
      case MouseKind::kTrackpad: {
        const bool trackpad = base::input::mouse_kind(event.mask()) == static_cast<int32_t>(MouseKind::kTrackpad);
        // On X11 every wheel click is an event of its own: a peer's amount is bounded like a relative move.
        int32_t dx = -base::input::clamp_relative(x);
        int32_t dy = -base::input::clamp_relative(y);
        if (!trackpad && has_shift(event)) {
          dx = dy;
          dy = 0;
        }
        if (dx != 0) injector.scroll_horizontal(dx, trackpad);
        if (dy != 0) injector.scroll_vertical(dy, trackpad);
        break;
      }
      case MouseKind::kMoveRelative: {
        set_relative_mouse_conn(conn, true);
        injector.move_pointer_by(base::input::clamp_relative(x), base::input::clamp_relative(y));
        const auto [px, py] = injector.pointer_location();
        set_latest_input({zqh_common::clock().unix_millis(), conn, px, py});
        break;
      }
    }
  });
}

void set_relative_mouse_conn(ConnId conn, bool on) {
  auto& r = relative_conns();
  std::lock_guard lock(r.mutex);
  if (on) {
    r.conns.insert(conn);
  } else {
    r.conns.erase(conn);
  }
}

bool is_relative_mouse_conn(ConnId conn) {
  auto& r = relative_conns();
  std::lock_guard lock(r.mutex);
  return r.conns.count(conn) != 0;
}

void set_overlay_cursor_sink(std::function<void(OverlayCursor)> sink) {
  auto& s = overlay_sink();
  std::lock_guard lock(s.mutex);
  s.sink = std::move(sink);
}

void update_whiteboard_cursor(const zqh::MouseEvent& event, ConnId conn, uint32_t colour, const std::string& text) {
  // A release of the left button alone: kind 2 with button bit 1.
  constexpr int32_t kLeftRelease = 10;
  OverlayCursor cursor{std::to_string(conn) + "-cursor", 0, 0, colour, 0, text};
  if (base::input::mouse_kind(event.mask()) == static_cast<int32_t>(MouseKind::kMove)) {
    cursor.x = static_cast<float>(event.x());
    cursor.y = static_cast<float>(event.y());
  } else if (event.mask() == kLeftRelease) {
    cursor.buttons = 1;
    if (event.x() != 0) {
      cursor.x = static_cast<float>(event.x());
      cursor.y = static_cast<float>(event.y());
    } else if (event.y() == 0) {
      const auto latest = latest_input();
      cursor.x = static_cast<float>(latest.x);
      cursor.y = static_cast<float>(latest.y);
    } else {
      cursor.y = static_cast<float>(event.y());
    }
  } else {
    return;
  }
  std::function<void(OverlayCursor)> sink;
  {
    auto& s = overlay_sink();
    std::lock_guard lock(s.mutex);
    sink = s.sink;
  }
  if (sink) sink(std::move(cursor));
}

}  // namespace vantor::server::input_service
