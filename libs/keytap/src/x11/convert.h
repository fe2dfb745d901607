#pragma once

// Turns what the X server reports of the local keyboard and mouse (XInput2 raw events, read by
// the keyboard tap) into the input hook's `Event` records. Pure apart from the key text, whose
// modifier and compose state every key event advances.

#include "libs/keytap/src/event.h"
#include "libs/keytap/src/x11/key_text.h"

#include <cstdint>
#include <optional>

namespace keytap::x11 {

// One raw input event as the tap reads it.
struct RawInput {
  enum Kind : std::uint8_t { KeyDown, KeyUp, ButtonDown, ButtonUp, Motion };
  Kind kind = KeyDown;
  std::uint32_t detail = 0;  // the X11 keycode or button number
  bool from_xtest = false;   // posted through XTest (by this program or another client)
  double x = 0;              // Motion: the pointer on the root window
  double y = 0;
};

// X buttons 4 to 7 are the wheel: up, down, left and right by one click.
inline constexpr std::uint32_t kFirstWheelButton = 4;
inline constexpr std::uint32_t kLastWheelButton = 7;

// Nothing for wheel-button releases (a wheel click is one `Wheel`) and for keycodes outside the
// X11 range. Presses take their text from `text`; releases only update it. XTest events carry
// the injected-event tag in `extra_data` (X cannot tell this program's posts from another
// client's).
std::optional<Event> convert_x_event(const RawInput& input, KeyText& text);

}  // namespace keytap::x11
