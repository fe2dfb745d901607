#pragma once

// The text each local key press produces, as the keyboard tap reports it: the keymap and the
// modifier state of the X server's keyboard (xkbcommon), with dead keys and compose sequences of
// the user's locale. One instance belongs to the tap thread; it is fed every press and release
// in the order the server saw them, so its modifier and compose state follow the keyboard.

#include "libs/keytap/src/event.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct xkb_context;
struct xkb_keymap;
struct xkb_state;

namespace keytap::x11 {

// X11 keycodes whose presses never give text: both Shift keys and Delete.
inline constexpr std::uint32_t kShiftLeftKeycode = 50;
inline constexpr std::uint32_t kShiftRightKeycode = 62;
inline constexpr std::uint32_t kDeleteKeycode = 119;

class KeyText {
 public:
  // Loads the compose table of the locale that LC_ALL, LC_CTYPE or LANG names, else of
  // "en_US.UTF-8"; without either, dead keys give no text.
  explicit KeyText(xkb_context* context);
  ~KeyText();
  KeyText(const KeyText&) = delete;
  KeyText& operator=(const KeyText&) = delete;

  // Takes over the keymap and the state (the keyboard's state when the keymap was read) and
  // forgets a pending compose sequence.
  void set_keymap(xkb_keymap* keymap, xkb_state* state);
  bool has_keymap() const { return state_ != nullptr; }

  // The text of a press with the modifiers held before it, then the key goes down. Nothing for
  // the keys above, while Control or Super is held (those presses are shortcuts, not text), for
  // keys without text, for control characters and for texts longer than four UTF-16 units; `is_dead` while a compose sequence waits.
  std::optional<UnicodeInfo> press(std::uint32_t keycode);
  void release(std::uint32_t keycode);

 private:
  std::optional<UnicodeInfo> text_of(std::uint32_t keycode);

  xkb_keymap* keymap_ = nullptr;
  xkb_state* state_ = nullptr;
  struct Compose;
  std::unique_ptr<Compose> compose_;
};

// The UTF-16 units of `utf8`; nothing for invalid UTF-8.
std::optional<std::vector<std::uint16_t>> utf16_units(std::string_view utf8);

}  // namespace keytap::x11
