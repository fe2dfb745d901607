#include "libs/base/src/wire/input_rules.h"

#include <algorithm>
#include <array>

namespace base::input {

std::optional<MouseButton> mouse_button(std::int32_t mask) {
  switch ((mask >> 3) & 0x1F) {
    case 1: return MouseButton::kLeft;
    case 2: return MouseButton::kRight;
    case 4: return MouseButton::kWheel;
    case 8: return MouseButton::kBack;
    case 16: return MouseButton::kForward;
    default: return std::nullopt;
  }
}

std::int32_t swap_left_right(std::int32_t mask) {
  constexpr std::int32_t kLeft = 0x08, kRight = 0x10;
  const std::int32_t pair = mask & (kLeft | kRight);
  if (pair != kLeft && pair != kRight) return mask;
  return (mask & ~(kLeft | kRight)) | (pair ^ (kLeft | kRight));
}

zqh::ControlKey control_command_swap(zqh::ControlKey key) {
  switch (key) {
    case zqh::Control:
    case zqh::RControl:
      return zqh::Meta;
    case zqh::Meta:
    case zqh::RWin:
      return zqh::Control;
    default:
      return key;
  }
}

std::int32_t clamp_relative(std::int32_t offset) { return std::clamp(offset, -10000, 10000); }

namespace {
constexpr std::array<std::string_view, 4> kModeTexts = {"legacy", "map", "translate", "auto"};

bool on_display(Point p, const zqh::DisplayInfo& d) {
  return p.x >= d.x() && p.x < static_cast<std::int64_t>(d.x()) + d.width() && p.y >= d.y() &&
         p.y < static_cast<std::int64_t>(d.y()) + d.height();
}
}  // namespace

std::string_view keyboard_mode_text(zqh::KeyboardMode mode) {
  const auto index = static_cast<size_t>(mode);
  return index < kModeTexts.size() ? kModeTexts[index] : std::string_view{};
}

std::optional<zqh::KeyboardMode> keyboard_mode_from_text(std::string_view text) {
  for (size_t i = 0; i < kModeTexts.size(); ++i) {
    if (kModeTexts[i] == text) return static_cast<zqh::KeyboardMode>(i);
  }
  return std::nullopt;
}

Point display_to_desktop(Point p, const zqh::DisplayInfo& d) {
  if (!(d.scale() > 1) || !on_display(p, d)) return p;
  return {d.x() + static_cast<std::int32_t>((p.x - d.x()) / d.scale()),
          d.y() + static_cast<std::int32_t>((p.y - d.y()) / d.scale())};
}

Point desktop_to_display(Point p, const zqh::DisplayInfo& d) {
  if (!(d.scale() > 1) || !on_display(p, d)) return p;
  const auto dx = static_cast<std::int64_t>(d.scale() * (p.x - d.x()));
  const auto dy = static_cast<std::int64_t>(d.scale() * (p.y - d.y()));
  if (dx >= d.width() || dy >= d.height()) return p;
  return {d.x() + static_cast<std::int32_t>(dx), d.y() + static_cast<std::int32_t>(dy)};
}

}  // namespace base::input
