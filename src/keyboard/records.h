#pragma once

// The controlling side's process-wide key records, shared by the key mapping, the shortcuts and
// the grab: which modifier keys are down and which keys were sent down to a peer and not yet
// released. Each record has its own mutex, held only inside one call, so no two are ever held
// together. Any thread.

#include "libs/keytap/src/event.h"

#include <atomic>
#include <map>
#include <mutex>
#include <optional>
#include <vector>

namespace vantor::keyboard {

// Alt, AltGr and the left and right Control, Shift and Meta keys.
bool is_modifier_key(const keytap::ListenerKey& key);
// The letter rows (Q to the quote, Z to the dot), which Caps Lock affects.
bool is_letter_row_key(const keytap::ListenerKey& key);
// The keypad digits, operators and decimal point, which Num Lock affects.
bool is_keypad_key(const keytap::ListenerKey& key);

// Modifiers known to be held, by role (command: the Meta/Super keys).
struct ModifierFlags {
  bool alt = false;
  bool ctrl = false;
  bool shift = false;
  bool command = false;
  friend bool operator==(const ModifierFlags&, const ModifierFlags&) = default;
};

// Down flags of exactly the eight modifier keys; other keys are ignored.
class ModifierKeyStates {
 public:
  bool is_down(const keytap::ListenerKey& key) const;
  void set(const keytap::ListenerKey& key, bool down);
  // `known` plus every role whose left or right key is down (AltGr counts as alt).
  ModifierFlags flags(ModifierFlags known) const;
  void clear();

 private:
  mutable std::mutex mutex_;
  std::map<keytap::ListenerKey, bool> down_;
};
ModifierKeyStates& modifier_key_states();

// Keys pressed and sent to a peer, with the event of the last press.
class HeldKeys {
 public:
  void press(const keytap::Event& event);
  void release(const keytap::ListenerKey& key);
  // The same, answering the press it held.
  std::optional<keytap::Event> take(const keytap::ListenerKey& key);
  bool contains(const keytap::ListenerKey& key) const;
  void put(const keytap::ListenerKey& key, const keytap::Event& press);
  std::vector<std::pair<keytap::ListenerKey, keytap::Event>> snapshot() const;
  // Everything, leaving the record empty.
  std::vector<std::pair<keytap::ListenerKey, keytap::Event>> take_all();

 private:
  mutable std::mutex mutex_;
  std::map<keytap::ListenerKey, keytap::Event> keys_;
};
HeldKeys& held_keys();

// The left Alt key (X11 keycode 64) is down; written by the grab's callback.
std::atomic<bool>& left_option_down();

// The release event of a stored press: same fields, event type changed.
keytap::Event release_of(const keytap::Event& press);
keytap::Event press_of(const keytap::Event& press_or_release);

}  // namespace vantor::keyboard
