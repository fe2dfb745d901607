#pragma once

// The input hook's event record: what the keyboard grab sees of each local key, button, move or
// wheel, and what the simulating half is asked to post.

#include "libs/keytap/src/key_codes.h"

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace keytap {

struct ListenerButton {
  enum Variant : std::uint8_t { Left, Right, Middle, Unknown };
  Variant variant = Left;
  std::uint8_t code = 0;  // Unknown only: the button number
  friend bool operator==(const ListenerButton&, const ListenerButton&) = default;
};

struct KeyPress { ListenerKey key; friend bool operator==(const KeyPress&, const KeyPress&) = default; };
struct KeyRelease { ListenerKey key; friend bool operator==(const KeyRelease&, const KeyRelease&) = default; };
struct ButtonPress { ListenerButton button; friend bool operator==(const ButtonPress&, const ButtonPress&) = default; };
struct ButtonRelease { ListenerButton button; friend bool operator==(const ButtonRelease&, const ButtonRelease&) = default; };
struct MouseMove { double x = 0; double y = 0; friend bool operator==(const MouseMove&, const MouseMove&) = default; };
struct Wheel { std::int64_t delta_x = 0; std::int64_t delta_y = 0; friend bool operator==(const Wheel&, const Wheel&) = default; };

using ListenerEventKind = std::variant<KeyPress, KeyRelease, ButtonPress, ButtonRelease, MouseMove, Wheel>;

// The text a key press produces.
struct UnicodeInfo {
  std::optional<std::string> name;  // UTF-8
  std::vector<std::uint16_t> unicode;  // up to 4 UTF-16 units
  bool is_dead = false;  // a dead key is pending; its output comes with the next key
  friend bool operator==(const UnicodeInfo&, const UnicodeInfo&) = default;
};

struct Event {
  std::chrono::system_clock::time_point time{};
  std::optional<UnicodeInfo> unicode;
  ListenerEventKind event_type;
  std::uint32_t platform_code = 0;  // key events: this machine's X11 keycode
  std::uint32_t position_code = 0;
  std::uint32_t usb_hid = 0;
  std::int64_t extra_data = 0;  // the injected-event tag when this program posted the event
};

// The key of a key press or release; nothing for other kinds.
std::optional<ListenerKey> event_key(const Event& event);
inline bool is_key_press(const Event& e) { return std::holds_alternative<KeyPress>(e.event_type); }
inline bool is_key_release(const Event& e) { return std::holds_alternative<KeyRelease>(e.event_type); }

// The printed form (for logs).
std::string to_string(const Event& event);

}  // namespace keytap
