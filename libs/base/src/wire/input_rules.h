#pragma once
// Pointer and key rules that both sides of a session share: the MouseEvent mask, the
// control-command swap, relative moves, keyboard-mode texts, and the conversion between
// desktop coordinates and the coordinates of a scaled display.

#include "proto/message.pb.h"

#include <cstdint>
#include <optional>
#include <string_view>

namespace base::input {

// Bits 0-2 of MouseEvent.mask.
enum class MouseKind : std::int32_t { kMove = 0, kDown = 1, kUp = 2, kWheel = 3, kTrackpad = 4, kMoveRelative = 5 };
// Bits 3-7 of MouseEvent.mask, one set.
enum class MouseButton : std::int32_t { kLeft = 1, kRight = 2, kWheel = 4, kBack = 8, kForward = 16 };

inline std::int32_t mouse_mask(MouseKind kind, std::optional<MouseButton> button = std::nullopt) {
  return static_cast<std::int32_t>(kind) + (button ? static_cast<std::int32_t>(*button) * 8 : 0);
}
inline std::int32_t mouse_kind(std::int32_t mask) { return mask & 7; }
// The button of a mask; nothing unless bits 3-7 hold exactly one of the five buttons.
std::optional<MouseButton> mouse_button(std::int32_t mask);
// Left becomes right and right left when exactly one of the two is set.
std::int32_t swap_left_right(std::int32_t mask);

// Control and RControl become Meta, Meta and RWin become Control, other keys stay.
zqh::ControlKey control_command_swap(zqh::ControlKey key);

// A relative move is limited to ±10000 on each axis.
std::int32_t clamp_relative(std::int32_t offset);

// "legacy", "map", "translate", "auto" and back; nothing for any other text.
std::string_view keyboard_mode_text(zqh::KeyboardMode mode);
std::optional<zqh::KeyboardMode> keyboard_mode_from_text(std::string_view text);

struct Point {
  std::int32_t x = 0;
  std::int32_t y = 0;
  bool operator==(const Point&) const = default;
};

// Controlled side, pointer input: a position in the peer's display coordinates becomes a
// desktop position when the display's scale is above 1 and the position lies on it.
Point display_to_desktop(Point p, const zqh::DisplayInfo& display);
// Controlled side, pointer position sent to a peer: the inverse, kept unchanged when the
// scaled offsets would leave the display.
Point desktop_to_display(Point p, const zqh::DisplayInfo& display);

}  // namespace base::input
