#include "libs/keytap/src/x11/convert.h"

#include "libs/keyjet/src/x11/keyjet.h"

#include <chrono>

namespace keytap::x11 {

namespace {

constexpr std::uint32_t kMaxKeycode = 255;

ListenerButton button_of(std::uint32_t number) {
  switch (number) {
    case 1: return {ListenerButton::Left, 0};
    case 2: return {ListenerButton::Middle, 0};
    case 3: return {ListenerButton::Right, 0};
    default: return {ListenerButton::Unknown, static_cast<std::uint8_t>(number)};
  }
}

// One click each; scrolling up and left count positive.
Wheel wheel_of(std::uint32_t button) {
  switch (button) {
    case 4: return {0, 1};
    case 5: return {0, -1};
    case 6: return {1, 0};
    default: return {-1, 0};
  }
}

bool is_wheel(std::uint32_t button) { return button >= kFirstWheelButton && button <= kLastWheelButton; }

}  // namespace

std::optional<Event> convert_x_event(const RawInput& input, KeyText& text) {
  Event event;
  event.time = std::chrono::system_clock::now();
  event.extra_data = input.from_xtest ? keyjet::kInjectedEventTag : 0;
  switch (input.kind) {
    case RawInput::KeyDown:
    case RawInput::KeyUp: {
      if (input.detail > kMaxKeycode) return std::nullopt;
      const ListenerKey key = xorg_keycode_to_listener_key(input.detail);
      event.platform_code = input.detail;
      if (input.kind == RawInput::KeyDown) {
        event.unicode = text.press(input.detail);
        event.event_type = KeyPress{key};
      } else {
        text.release(input.detail);
        event.event_type = KeyRelease{key};
      }
      return event;
    }
    case RawInput::ButtonDown:
      event.event_type = is_wheel(input.detail) ? ListenerEventKind{wheel_of(input.detail)}
                                                : ListenerEventKind{ButtonPress{button_of(input.detail)}};
      return event;
    case RawInput::ButtonUp:
      if (is_wheel(input.detail)) return std::nullopt;
      event.event_type = ButtonRelease{button_of(input.detail)};
      return event;
    case RawInput::Motion:
      event.event_type = MouseMove{input.x, input.y};
      return event;
  }
  return std::nullopt;
}

}  // namespace keytap::x11
