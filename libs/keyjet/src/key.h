#pragma once

// The injection library's key and mouse-button values: what the controlled side's input service
// presses, releases and asks about, and what the keyboard and mouse IPC records carry. Pure
// values and tables; the injector that acts on them lives in `x11/keyjet.h`.
//
// A key resolves to a keycode in two columns: the macOS virtual keycode (the form peers and the
// IPC records name keys in) and the X11 keycode of the evdev keyboard model (what this machine
// injects). `Raw` carries a keycode of the injecting platform, here an X11 keycode.

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

namespace keyjet {

struct Key {
  enum Variant : std::uint8_t {
    Alt, Backspace, CapsLock, Command, Control, Delete, DownArrow, End, Escape,
    F1, F10, F11, F12, F2, F3, F4, F5, F6, F7, F8, F9,
    Home, LeftArrow, Meta, Option, PageDown, PageUp, Return, RightArrow, Shift, Space, Super, Tab,
    UpArrow, Windows,
    Numpad0, Numpad1, Numpad2, Numpad3, Numpad4, Numpad5, Numpad6, Numpad7, Numpad8, Numpad9,
    Cancel, Clear, Pause, Kana, Hangul, Junja, Final, Hanja, Kanji, Convert, Select, Print, Execute,
    Snapshot, Insert, Help, Sleep, Separator, VolumeUp, VolumeDown, Mute, Scroll, NumLock, RWin,
    Apps, Multiply, Add, Subtract, Decimal, Divide, Equals, NumpadEnter, RightShift, RightControl,
    RightAlt,
    Layout,  // a character of the current keyboard layout
    Raw,     // a keycode given directly
  };
  static constexpr int kVariantCount = 82;

  Variant variant = Alt;
  char32_t character = 0;  // Layout only
  std::uint16_t code = 0;  // Raw only

  constexpr Key() = default;
  constexpr Key(Variant v) : variant(v) {}  // NOLINT: a named key is a key
  static constexpr Key layout(char32_t c) {
    Key k(Layout);
    k.character = c;
    return k;
  }
  static constexpr Key raw(std::uint16_t keycode) {
    Key k(Raw);
    k.code = keycode;
    return k;
  }
  friend constexpr bool operator==(const Key&, const Key&) = default;
  friend constexpr auto operator<=>(const Key&, const Key&) = default;
};

struct MouseButton {
  enum Variant : std::uint8_t { Left, Middle, Right, Back, Forward, ScrollUp, ScrollDown, ScrollLeft, ScrollRight };
  static constexpr int kVariantCount = 9;
  Variant variant = Left;
  constexpr MouseButton() = default;
  constexpr MouseButton(Variant v) : variant(v) {}  // NOLINT
  friend constexpr bool operator==(const MouseButton&, const MouseButton&) = default;
};

// Variant names ("Alt", "Layout", "ScrollUp"...).
std::string_view variant_name(Key::Variant v);
std::string_view variant_name(MouseButton::Variant v);
// The printed form: the variant name, `Layout` and `Raw` with their value in parentheses.
std::string to_string(const Key& key);

// The JSON forms: "Alt"; {"Layout":"a"}; {"Raw":50}; "Back". Readers throw
// nlohmann::json::exception-derived errors (or std::invalid_argument) on anything else.
// Both document kinds: the ordered one keeps the key order records are written in.
void to_json(nlohmann::json& j, const Key& key);
void to_json(nlohmann::ordered_json& j, const Key& key);
void from_json(const nlohmann::json& j, Key& key);
void from_json(const nlohmann::ordered_json& j, Key& key);
void to_json(nlohmann::json& j, const MouseButton& button);
void to_json(nlohmann::ordered_json& j, const MouseButton& button);
void from_json(const nlohmann::json& j, MouseButton& button);
void from_json(const nlohmann::ordered_json& j, MouseButton& button);

inline constexpr std::uint16_t kNoKeycode = 0xFFFF;

// macOS virtual keycode of a named key (`Raw` gives its number; `Layout` and keys without one
// give kNoKeycode: a layout character needs a keymap, see the injector).
std::uint16_t mac_keycode_for_key(const Key& key);
// macOS keycode of a character at its US position; kNoKeycode for anything without one.
std::uint16_t ansi_keycode_for_char(char32_t c);

// The same two tables in X11 keycodes (evdev keycode + 8), with the PC keys macOS lacks.
std::optional<std::uint8_t> x11_keycode_for_key(const Key& key);
std::optional<std::uint8_t> x11_keycode_for_char(char32_t c);

// UTF-8 of one scalar value (surrogates and values past U+10FFFF as U+FFFD), and the scalar
// values of a text (nothing when it is not well-formed UTF-8).
void append_utf8(std::string& out, char32_t c);
std::optional<std::u32string> decode_utf8(std::string_view text);

}  // namespace keyjet
