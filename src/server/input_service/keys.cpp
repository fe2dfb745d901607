#include "src/server/input_service/keys.h"

#include "src/server/input_service/held_keys.h"
#include "src/server/input_service/injection_tasks.h"
#include "src/server/input_service/input_service.h"
#include "src/server/input_service/lock_screen.h"
#include "src/server/input_service/log.h"

#include "libs/zqh_common/src/async/clock.h"
#include "libs/zqh_common/src/rate_limiter.h"

#include <atomic>
#include <algorithm>
#include <locale>
#include <stdexcept>
#include <string>
#include <thread>

namespace vantor::server::input_service {

namespace {

using keyjet::Key;

std::atomic<bool> g_legacy{false};

bool is_scalar_value(uint64_t c) { return c <= 0x10FFFF && !(c >= 0xD800 && c <= 0xDFFF); }

std::string utf8(char32_t c) {
  std::string out;
  keyjet::append_utf8(out, c);
  return out;
}

// Control and Meta (either side) make a character a shortcut: its layout key is pressed.
bool is_shortcut_modifier(int control_key) {
  return control_key == zqh::Control || control_key == zqh::Meta || control_key == zqh::RWin ||
         control_key == zqh::RControl;
}

void raw_key(uint16_t code, bool down) {
  // The locks follow the peer's modifiers alone: a press of their own would toggle them once more.
  if (code == kCapsLockKeycode || code == kNumLockKeycode) return;
  record_key_state(PendingKeyRelease::raw(code), down);
  post_raw_key_event(code, down);
}

void legacy_chr(Injector& injector, const zqh::KeyEvent& event) {
  const uint32_t c = event.chr();
  const bool valid = is_scalar_value(c);
  record_key_state(PendingKeyRelease::key_code(KEY_CHAR_BASE + c), event.down());
  const Key key = Key::layout(valid ? static_cast<char32_t>(c) : 0);
  for (int modifier : event.modifiers()) {
    if (!is_shortcut_modifier(modifier)) continue;
    if (!event.down()) {
      injector.release_key(key);
      return;
    }
    if (!injector.press_key(key) || !valid) return;
    const bool upper = injector.key_is_down(Key::Shift) || injector.key_is_down(Key::RightShift) ||
                       injector.key_is_down(Key::CapsLock);
    injector.type_text(utf8(upper ? upper_case(c) : c));
    return;
  }
  if (!event.down()) {
    // The layout key a shortcut pressed comes up even when Control or Meta was let go first.
    if (injector.key_is_down(key)) injector.release_key(key);
    return;
  }
  if (valid) injector.type_text(utf8(c));
}

void legacy_control_key(Injector& injector, const zqh::KeyEvent& event) {
  const int control_key = event.control_key();
  if (control_key == zqh::CtrlAltDel) return;
  if (control_key == zqh::LockScreen) {
    lock_screen_in_background();
    return;
  }
  record_key_state(PendingKeyRelease::key_code(static_cast<uint64_t>(control_key)), event.down());
  auto key = injection_key(control_key);
  if (!key) return;
  if (event.down()) {
    injector.press_key(*key);
  } else {
    injector.release_key(*key);
  }
  // The peer's own lock key toggled the lock: the poster goes on from the lock as it is now, or
  // the peer's next keys, which list the new state, would toggle it back.
  if (key->variant == Key::CapsLock || key->variant == Key::NumLock) {
    const bool on = injector.key_is_down(*key);
    auto& record = service_session_injector();
    std::lock_guard lock(record.mutex);
    (key->variant == Key::CapsLock ? record.caps_lock : record.num_lock) = on;
  }
}

void legacy_path(const zqh::KeyEvent& event) {
  set_legacy_injection(true);
  injection_devices()->with_injector([&](Injector& injector) {
    injector.set_modifier_flags(modifier_flags_of(event.modifiers()));
    if (event.down()) {
      std::optional<int> own;
      if (event.union_case() == zqh::KeyEvent::kControlKey) own = event.control_key();
      fix_modifiers(event.modifiers(), injector, own);
    }
    switch (event.union_case()) {
      case zqh::KeyEvent::kSeq:
        injector.type_text(event.seq());
        break;
      case zqh::KeyEvent::kUnicode:
        if (is_scalar_value(event.unicode())) injector.type_text(utf8(event.unicode()));
        break;
      case zqh::KeyEvent::kControlKey:
        legacy_control_key(injector, event);
        break;
      case zqh::KeyEvent::kChr:
        legacy_chr(injector, event);
        break;
      default:
        break;
    }
  });
}

}  // namespace

std::optional<PendingKeyRelease> legacy_pressed_key(const zqh::KeyEvent& event) {
  if (event.mode() == zqh::Map || event.mode() == zqh::Translate) return std::nullopt;
  if (event.union_case() == zqh::KeyEvent::kControlKey) {
    if (!injection_key(event.control_key())) return std::nullopt;
    return PendingKeyRelease::key_code(static_cast<uint64_t>(event.control_key()));
  }
  if (event.union_case() != zqh::KeyEvent::kChr) return std::nullopt;
  if (event.down() && std::none_of(event.modifiers().begin(), event.modifiers().end(), is_shortcut_modifier)) {
    return std::nullopt;
  }
  return PendingKeyRelease::key_code(KEY_CHAR_BASE + event.chr());
}

void handle_key(const zqh::KeyEvent& event) {
  if (exiting()) return;
  const auto part = event.union_case();
  if (part == zqh::KeyEvent::kControlKey || part == zqh::KeyEvent::kChr || part == zqh::KeyEvent::kUnicode ||
      part == zqh::KeyEvent::kSeq) {
    sync_caps_lock(event.modifiers());
  }
  if (is_keypad_event(event)) sync_num_lock(event.modifiers());
  switch (event.mode()) {
    case zqh::Map:
      set_legacy_injection(false);
      raw_key(part == zqh::KeyEvent::kChr ? static_cast<uint16_t>(event.chr() & 0xFFFF) : 0, event.down());
      return;
    case zqh::Translate:
      set_legacy_injection(false);
      if (part == zqh::KeyEvent::kChr) {
        raw_key(static_cast<uint16_t>(event.chr() & 0xFFFF), event.down());
      } else if (part == zqh::KeyEvent::kSeq) {
        injection_devices()->with_injector([&](Injector& injector) { injector.type_text(event.seq()); });
      } else if (part != zqh::KeyEvent::kUnicode) {
        log()->debug("Unreachable. Unexpected key event (mode={}, down={})", zqh::KeyboardMode_Name(event.mode()),
                     event.down());
      }
      return;
    default:
      legacy_path(event);
  }
}

void post_raw_key_event(uint16_t keycode, bool down) {
  static zqh_common::RateLimiter missing_log(std::chrono::seconds(5));
  auto& record = service_session_injector();
  std::lock_guard lock(record.mutex);
  if (!record.injector) {
    if (down) return;
    if (auto count = missing_log.check(zqh_common::clock().now())) {
      log()->error(zqh_common::RateLimiter::with_count(
          "Failed to inject Linux key-up: virtual input is not initialized", *count));
    }
    return;
  }
  const auto key = keytap::ListenerKey::raw(keytap::RawKeyKind::LinuxXorgKeycode, keycode);
  if (down) {
    record.injector->post(keytap::KeyPress{key});
  } else {
    record.injector->post(keytap::KeyRelease{key});
  }
}

namespace {

struct Lock {
  bool ServiceSessionInjector::*state;
  int control_key;  // in the peer's modifiers while its lock is on
  uint16_t keycode;
  Key key;
  const char* name;
};
constexpr Lock kCapsLock{&ServiceSessionInjector::caps_lock, zqh::CapsLock, kCapsLockKeycode, Key::CapsLock,
                         "Caps Lock"};
constexpr Lock kNumLock{&ServiceSessionInjector::num_lock, zqh::NumLock, kNumLockKeycode, Key::NumLock, "Num Lock"};

void sync_lock(const Lock& lock_key, const Modifiers& modifiers) {
  const bool wanted = std::find(modifiers.begin(), modifiers.end(), lock_key.control_key) != modifiers.end();
  std::chrono::steady_clock::time_point posted;
  bool release_failed = false;
  {
    auto& record = service_session_injector();
    std::lock_guard lock(record.mutex);
    if (!record.injector || record.*lock_key.state == wanted) return;
    const auto key = keytap::ListenerKey::raw(keytap::RawKeyKind::LinuxXorgKeycode, lock_key.keycode);
    posted = std::chrono::steady_clock::now();
    if (record.injector->post(keytap::KeyPress{key})) return;
    // The press toggled the lock already.
    record.*lock_key.state = wanted;
    release_failed = record.injector->post(keytap::KeyRelease{key}).has_value();
  }
  if (release_failed) {
    // The key would stay down for the local user: it comes up through the shared injector.
    log()->debug("{} release failed to post; released through the injector", lock_key.name);
    injection_devices()->with_injector([&](Injector& injector) { injector.release_key(lock_key.key); });
  }
  pace_key_input(posted);
}

}  // namespace

void sync_caps_lock(const Modifiers& modifiers) { sync_lock(kCapsLock, modifiers); }

void sync_num_lock(const Modifiers& modifiers) { sync_lock(kNumLock, modifiers); }

bool is_keypad_event(const zqh::KeyEvent& event) {
  if (auto code = mode_key_code(event)) {
    // Keypad 7 to the decimal point, Multiply and Divide.
    return (*code >= 79 && *code <= 91) || *code == 63 || *code == 106;
  }
  if (event.mode() == zqh::Map || event.mode() == zqh::Translate) return false;
  if (event.union_case() != zqh::KeyEvent::kControlKey) return false;
  switch (event.control_key()) {
    case zqh::Numpad0: case zqh::Numpad1: case zqh::Numpad2: case zqh::Numpad3: case zqh::Numpad4:
    case zqh::Numpad5: case zqh::Numpad6: case zqh::Numpad7: case zqh::Numpad8: case zqh::Numpad9:
    case zqh::Multiply: case zqh::Add: case zqh::Subtract: case zqh::Decimal: case zqh::Divide:
      return true;
    default:
      return false;
  }
}

void pace_key_input(std::chrono::steady_clock::time_point since) {
  while (std::chrono::steady_clock::now() - since < kKeyPacing) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

bool legacy_injection() { return g_legacy.load(); }

void set_legacy_injection(bool on) {
  g_legacy = on;
  injection_devices()->with_injector([on](Injector& injector) { injector.set_ignore_modifier_flags(!on); });
}

char32_t upper_case(char32_t c) {
  static const std::locale* utf8_locale = []() -> const std::locale* {
    try {
      return new std::locale("C.UTF-8");
    } catch (const std::runtime_error&) {
      return &std::locale::classic();
    }
  }();
  return static_cast<char32_t>(std::use_facet<std::ctype<wchar_t>>(*utf8_locale).toupper(static_cast<wchar_t>(c)));
}

}  // namespace vantor::server::input_service
