#pragma once

// The injector: turns key, text, pointer, button and wheel requests into XTest events on the X
// display named by $DISPLAY, through one X connection of its own. It has no lock: the owner
// serialises every call (the process-wide holder below does, one request at a time) and writes
// `modifier_flags` and `ignore_modifier_flags` under the same lock just before the call they
// affect. X11 events carry no modifier flags, so a key or button press whose flags count is
// bracketed by presses and releases of the modifiers that are missing.

#include "libs/keyjet/src/key.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace keyjet {

// Modifier flag bits of `Keyjet::modifier_flags` (the values the peers' modifier masks use).
namespace flag {
inline constexpr std::uint64_t kCapsLock = 0x10000;
inline constexpr std::uint64_t kShift = 0x20000;
inline constexpr std::uint64_t kControl = 0x40000;
inline constexpr std::uint64_t kAlt = 0x80000;
inline constexpr std::uint64_t kMeta = 0x100000;
inline constexpr std::uint64_t kNumLock = 0x200000;
}  // namespace flag

// Written into every event this program injects, so its own keyboard listener can tell them
// from the local user's.
inline constexpr std::int64_t kInjectedEventTag = 100;

// An error of `press_key`: the key has no keycode (the message is empty).
struct InputError {
  std::string message;
};

class Keyjet {
 public:
  // Opens the display; an injector whose display cannot be opened injects nothing (and says so
  // through the rate-limited reports of text and key-up requests).
  static std::unique_ptr<Keyjet> create();
  ~Keyjet();
  Keyjet(const Keyjet&) = delete;
  Keyjet& operator=(const Keyjet&) = delete;

  std::optional<InputError> press_key(const Key& key);
  void release_key(const Key& key);
  // Types UTF-8 text grapheme by grapheme; characters without a key borrow a spare keycode.
  void type_text(std::string_view text);
  // For Caps Lock and Num Lock: whether the lock is on.
  bool key_is_down(const Key& key);
  // Global desktop coordinates, origin at the top-left of the desktop.
  void move_pointer_to(std::int32_t x, std::int32_t y);
  void move_pointer_by(std::int32_t dx, std::int32_t dy);
  std::optional<InputError> press_button(MouseButton button);
  void release_button(MouseButton button);
  void scroll_vertical(std::int32_t amount, bool precise);
  void scroll_horizontal(std::int32_t amount, bool precise);
  // The pointer position (top-left origin).
  std::pair<std::int32_t, std::int32_t> pointer_location();
  // The number of the last button press in its series (2: double click); X11 events carry no
  // click count, so the series is only counted.
  std::int64_t click_count() const;

  std::uint64_t modifier_flags = 0;
  bool ignore_modifier_flags = false;

 private:
  Keyjet();
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// For a process that is ending: text being typed stops at its next character, its borrowed
// keycodes given back, and later text is not typed. Any thread.
void stop_typing();

// The process-wide injector, created on first use; `fn` runs with its lock held for one request.
void with_shared_injector(const std::function<void(Keyjet&)>& fn);
// The same lock taken only when it is free at once (for a crash handler, which must not wait);
// false when it was busy.
bool try_with_shared_injector(const std::function<void(Keyjet&)>& fn);

}  // namespace keyjet
