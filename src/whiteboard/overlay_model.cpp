/*
 * Turns pointer events into per-monitor drawing state and computes how a click looks at a given
 * age. A pointer event is placed on a monitor, stored in that monitor's own coordinates, and
 * answered with the indexes of the windows to redraw. Marks stay until cleared or replaced, while
 * ripples go only by pruning or when a window's list is full. Nothing here locks, so calls on one
 * model must not overlap.
 */
#include "src/whiteboard/overlay_model.h"

#include <algorithm>
#include <chrono>
#include <cmath>

namespace vantor::whiteboard {

namespace {
constexpr auto kRippleLife = std::chrono::milliseconds(500);
}

std::optional<RippleLook> ripple_look(zqh_common::Clock::Duration age) {
  if (age >= kRippleLife) return std::nullopt;
  // A clock reading before the click counts as age zero. At 250 ms t is 0.25 and p is 0.5, so the
  // radius is 12.5 and the alpha 0.25 * 255 = 63.75, rounded to 64.
  const double t = std::chrono::duration<double>(std::max(age, zqh_common::Clock::Duration::zero())).count();
  const double p = std::min(2 * t, 1.0);
  const double alpha = std::clamp((1 - p) * 0.5, 0.0, 1.0);
  return RippleLook{25 * p, static_cast<uint8_t>(std::lround(alpha * 255))};
}

Rgba rgba_of_argb(uint32_t argb) {
  return Rgba{static_cast<uint8_t>(argb >> 16), static_cast<uint8_t>(argb >> 8), static_cast<uint8_t>(argb),
              static_cast<uint8_t>(argb >> 24)};
}

std::vector<std::pair<double, double>> arrow_points(double x, double y) {
  return {{x, y}, {x, y + 16}, {x + 4, y + 13}, {x + 7, y + 20}, {x + 9, y + 19}, {x + 6, y + 12}, {x + 11, y + 12}};
}

std::optional<size_t> OverlayModel::window_at(float x, float y) const {
  for (size_t i = 0; i < monitors_.size(); ++i) {
    const auto& m = monitors_[i];
    if (m.x <= x && x <= m.x + m.width && m.y <= y && y <= m.y + m.height) return i;
  }
  return std::nullopt;
}

std::vector<size_t> OverlayModel::apply(const std::string& key, const ipc::CustomEvent& event, TimePoint now) {
  if (std::holds_alternative<ipc::CustomEvent::Clear>(event.value)) {
    auto it = marks_.find(key);
    if (it == marks_.end()) return {};
    const size_t window = it->second.window;
    marks_.erase(it);
    return {window};
  }
  auto* cursor = std::get_if<ipc::CustomEvent::Cursor>(&event.value);
  if (!cursor) return {};
  const auto& c = cursor->value;
  auto window = window_at(c.x, c.y);
  if (!window) return {};
  const auto& m = monitors_[*window];
  const float rx = c.x - static_cast<float>(m.x);
  const float ry = c.y - static_cast<float>(m.y);
  if (c.btns != 0) {
    auto& ripples = ripples_[*window];
    if (ripples.size() >= kMaxRipplesPerWindow) ripples.erase(ripples.begin());
    ripples.push_back(ClickRipple{rx, ry, now});
  }
  std::vector<size_t> redraw{*window};
  auto [it, added] = marks_.try_emplace(key);
  // The old window is read before the assignment below overwrites it. A new entry holds the
  // default window 0, which was never drawn for this key, hence the test of `added`.
  if (!added && it->second.window != *window) redraw.push_back(it->second.window);
  it->second = CursorMark{c.text, c.argb, rx, ry, c.btns, *window};
  return redraw;
}

bool OverlayModel::prune_ripples(size_t window, TimePoint now) {
  auto it = ripples_.find(window);
  if (it == ripples_.end()) return false;
  std::erase_if(it->second, [&](const ClickRipple& r) { return now - r.at >= kRippleLife; });
  // Emptied lists are removed so that has_ripples can test the map alone.
  if (it->second.empty()) {
    ripples_.erase(it);
    return false;
  }
  return true;
}

bool OverlayModel::has_ripples() const { return !ripples_.empty(); }

const std::vector<ClickRipple>& OverlayModel::ripples(size_t window) const {
  // A shared empty list allows returning a reference without inserting an entry, which would make
  // has_ripples true.
  static const std::vector<ClickRipple> none;
  auto it = ripples_.find(window);
  return it == ripples_.end() ? none : it->second;
}

}  // namespace vantor::whiteboard
