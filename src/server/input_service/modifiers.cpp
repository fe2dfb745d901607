#include "src/server/input_service/modifiers.h"

#include "src/core_main/process_tables.h"
#include "src/server/input_service/log.h"

#include <algorithm>
#include <array>
#include <set>
#include <utility>

namespace vantor::server::input_service {

namespace {

using keyjet::Key;

bool has(const Modifiers& modifiers, int control_key) {
  return std::find(modifiers.begin(), modifiers.end(), control_key) != modifiers.end();
}

struct ModifierCheck {
  Key released;
  Key twin;
  int required;  // the control key the event must hold for the key to stay down
  int own;       // the control key of this side
};
constexpr std::array<ModifierCheck, 8> kModifierChecks{{
    {Key::Shift, Key::RightShift, zqh::Shift, zqh::Shift},
    {Key::RightShift, Key::Shift, zqh::Shift, zqh::RShift},
    {Key::Alt, Key::RightAlt, zqh::Alt, zqh::Alt},
    {Key::RightAlt, Key::Alt, zqh::Alt, zqh::RAlt},
    {Key::Control, Key::RightControl, zqh::Control, zqh::Control},
    {Key::RightControl, Key::Control, zqh::Control, zqh::RControl},
    {Key::Meta, Key::RWin, zqh::Meta, zqh::Meta},
    {Key::RWin, Key::Meta, zqh::Meta, zqh::RWin},
}};

}  // namespace

std::optional<keyjet::Key> injection_key(int control_key) {
  if (!zqh::ControlKey_IsValid(control_key)) return std::nullopt;
  return core_main::control_key_to_key(static_cast<zqh::ControlKey>(control_key));
}

uint64_t modifier_flags_of(const Modifiers& modifiers) {
  uint64_t flags = 0;
  for (int control_key : modifiers) {
    auto key = injection_key(control_key);
    if (!key) continue;
    switch (key->variant) {
      case Key::Alt: flags |= keyjet::flag::kAlt; break;
      case Key::CapsLock: flags |= keyjet::flag::kCapsLock; break;
      case Key::Control: flags |= keyjet::flag::kControl; break;
      case Key::Meta: flags |= keyjet::flag::kMeta; break;
      case Key::Shift: flags |= keyjet::flag::kShift; break;
      case Key::NumLock: flags |= keyjet::flag::kNumLock; break;
      default: break;
    }
  }
  return flags;
}

void fix_modifiers(const Modifiers& modifiers, Injector& injector, std::optional<int> own_key) {
  // The states before any release: a side is released when either side was down, so both
  // sides go even though releasing the first changes what the second check would see.
  std::set<Key> down;
  for (const auto& check : kModifierChecks) {
    if (injector.key_is_down(check.released)) down.insert(check.released);
  }
  for (const auto& check : kModifierChecks) {
    if (own_key == check.own) continue;
    if (has(modifiers, check.required)) continue;
    if (!down.count(check.released) && !down.count(check.twin)) continue;
    injector.release_key(check.released);
    log()->debug("Fixed {}", keyjet::to_string(check.released));
  }
}

void release_modifier_keys() {
  static constexpr std::array<std::pair<Key::Variant, Key::Variant>, 8> kPairs{{
      {Key::Shift, Key::RightShift},
      {Key::Control, Key::RightControl},
      {Key::Alt, Key::RightAlt},
      {Key::Meta, Key::RWin},
      {Key::RightShift, Key::Shift},
      {Key::RightControl, Key::Control},
      {Key::RightAlt, Key::Alt},
      {Key::RWin, Key::Meta},
  }};
  injection_devices()->try_with_injector([](Injector& injector) {
    for (const auto& [first, second] : kPairs) {
      if (injector.key_is_down(first) || injector.key_is_down(second)) injector.release_key(first);
    }
  });
}

bool is_modifier_keycode(uint32_t keycode) {
  // Shift 50/62, Control 37/105, Alt 64, AltGr 108, Super 133/134, Caps Lock 66.
  static constexpr std::array<uint32_t, 9> kModifierKeycodes{50, 62, 37, 105, 64, 108, 133, 134, 66};
  return std::find(kModifierKeycodes.begin(), kModifierKeycodes.end(), keycode) != kModifierKeycodes.end();
}

}  // namespace vantor::server::input_service
