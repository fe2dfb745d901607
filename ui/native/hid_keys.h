// The physical keys of the local keyboard as USB HID usages (usage page in the upper 16 bits:
// 0x07 keyboard, 0x0C consumer), from the X server's keycodes: an X keycode is the Linux
// input-event code plus 8. One table serves key events and the held-key map alike. Pure, any
// thread.
#pragma once

#include <cstdint>
#include <optional>

namespace vantor::ui {

inline constexpr uint32_t kHidKeyboardPage = 0x70000;
inline constexpr uint32_t kHidLeftControl = 0x700E0;
inline constexpr uint32_t kHidLeftShift = 0x700E1;
inline constexpr uint32_t kHidLeftAlt = 0x700E2;
inline constexpr uint32_t kHidLeftMeta = 0x700E3;
inline constexpr uint32_t kHidRightControl = 0x700E4;
inline constexpr uint32_t kHidRightShift = 0x700E5;
inline constexpr uint32_t kHidRightAlt = 0x700E6;
inline constexpr uint32_t kHidRightMeta = 0x700E7;

// Nothing for a code without a usage (and for codes past the table).
std::optional<uint32_t> usbHidFromEvdev(uint32_t code);
std::optional<uint32_t> usbHidFromX11Keycode(uint32_t keycode);

// Left and right Control, Shift, Alt and Meta.
inline bool isHidModifier(uint32_t usage) { return usage >= kHidLeftControl && usage <= kHidRightMeta; }

}  // namespace vantor::ui
