#include "src/keyboard/records.h"

#include "src/core_main/process_tables.h"

namespace vantor::keyboard {

using keytap::ListenerKey;

bool is_modifier_key(const ListenerKey& key) { return core_main::is_modifier_key(key); }

bool is_letter_row_key(const ListenerKey& key) {
  const int v = key.variant;
  return (v >= ListenerKey::KeyQ && v <= ListenerKey::Quote) || (v >= ListenerKey::KeyZ && v <= ListenerKey::Dot);
}

bool is_keypad_key(const ListenerKey& key) {
  const int v = key.variant;
  return (v >= ListenerKey::KpMinus && v <= ListenerKey::KpDecimal) || (v >= ListenerKey::Kp0 && v <= ListenerKey::Kp9);
}

bool ModifierKeyStates::is_down(const ListenerKey& key) const {
  std::lock_guard lock(mutex_);
  const auto it = down_.find(key);
  return it != down_.end() && it->second;
}

void ModifierKeyStates::set(const ListenerKey& key, bool down) {
  if (!is_modifier_key(key)) return;
  std::lock_guard lock(mutex_);
  down_[ListenerKey(key.variant)] = down;
}

ModifierFlags ModifierKeyStates::flags(ModifierFlags known) const {
  std::lock_guard lock(mutex_);
  auto down = [&](ListenerKey::Variant v) {
    const auto it = down_.find(v);
    return it != down_.end() && it->second;
  };
  known.ctrl = known.ctrl || down(ListenerKey::ControlLeft) || down(ListenerKey::ControlRight);
  known.shift = known.shift || down(ListenerKey::ShiftLeft) || down(ListenerKey::ShiftRight);
  known.command = known.command || down(ListenerKey::MetaLeft) || down(ListenerKey::MetaRight);
  known.alt = known.alt || down(ListenerKey::Alt) || down(ListenerKey::AltGr);
  return known;
}

void ModifierKeyStates::clear() {
  std::lock_guard lock(mutex_);
  down_.clear();
}

ModifierKeyStates& modifier_key_states() {
  static ModifierKeyStates states;
  return states;
}

void HeldKeys::press(const keytap::Event& event) {
  const auto key = keytap::event_key(event);
  if (!key) return;
  std::lock_guard lock(mutex_);
  keys_.insert_or_assign(*key, event);
}

void HeldKeys::release(const ListenerKey& key) {
  std::lock_guard lock(mutex_);
  keys_.erase(key);
}

std::optional<keytap::Event> HeldKeys::take(const ListenerKey& key) {
  std::lock_guard lock(mutex_);
  const auto it = keys_.find(key);
  if (it == keys_.end()) return std::nullopt;
  keytap::Event press = std::move(it->second);
  keys_.erase(it);
  return press;
}

bool HeldKeys::contains(const ListenerKey& key) const {
  std::lock_guard lock(mutex_);
  return keys_.contains(key);
}

void HeldKeys::put(const ListenerKey& key, const keytap::Event& press) {
  std::lock_guard lock(mutex_);
  keys_.insert_or_assign(key, press);
}

std::vector<std::pair<ListenerKey, keytap::Event>> HeldKeys::snapshot() const {
  std::lock_guard lock(mutex_);
  return {keys_.begin(), keys_.end()};
}

std::vector<std::pair<ListenerKey, keytap::Event>> HeldKeys::take_all() {
  std::lock_guard lock(mutex_);
  std::vector<std::pair<ListenerKey, keytap::Event>> all(keys_.begin(), keys_.end());
  keys_.clear();
  return all;
}

HeldKeys& held_keys() {
  static HeldKeys keys;
  return keys;
}

std::atomic<bool>& left_option_down() {
  static std::atomic<bool> down{false};
  return down;
}

keytap::Event release_of(const keytap::Event& press) {
  keytap::Event release = press;
  if (const auto key = keytap::event_key(press)) release.event_type = keytap::KeyRelease{*key};
  return release;
}

keytap::Event press_of(const keytap::Event& event) {
  keytap::Event press = event;
  if (const auto key = keytap::event_key(event)) press.event_type = keytap::KeyPress{*key};
  return press;
}

}  // namespace vantor::keyboard
