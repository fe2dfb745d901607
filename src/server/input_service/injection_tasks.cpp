#include "src/server/input_service/injection_tasks.h"

#include "src/server/input_service/keys.h"
#include "src/server/input_service/log.h"
#include "src/server/input_service/modifiers.h"
#include "src/server/input_service/mouse.h"

namespace vantor::server::input_service {

std::optional<keyjet::Key> legacy_key_of(uint64_t code) {
  if (code < KEY_CHAR_BASE) return injection_key(static_cast<int>(code));
  const uint64_t c = code - KEY_CHAR_BASE;
  const bool scalar = c <= 0x10FFFF && !(c >= 0xD800 && c <= 0xDFFF);
  return keyjet::Key::layout(scalar ? static_cast<char32_t>(c) : 0);
}

ServiceSessionInjector& service_session_injector() {
  static auto* record = new ServiceSessionInjector;
  return *record;
}

void release_pending_key(const PendingKeyRelease& key) {
  if (key.kind == PendingKeyRelease::Kind::RawKey) {
    post_raw_key_event(key.raw_code, false);
    return;
  }
  auto injection = legacy_key_of(key.code);
  if (!injection) return;
  injection_devices()->with_injector([&](Injector& injector) { injector.release_key(*injection); });
  log()->debug("Fixed {} timeout", keyjet::to_string(*injection));
}

void reset_service_injector() {
  // A press of a lock key toggles it: the peer's states are compared with the display's locks as
  // they are now, which an earlier connection or the local user may have left on.
  bool caps_lock = false;
  bool num_lock = false;
  injection_devices()->with_injector([&](Injector& injector) {
    caps_lock = injector.key_is_down(keyjet::Key::CapsLock);
    num_lock = injector.key_is_down(keyjet::Key::NumLock);
  });
  auto& record = service_session_injector();
  std::lock_guard lock(record.mutex);
  record.injector = injection_devices()->create_key_poster();
  record.caps_lock = caps_lock;
  record.num_lock = num_lock;
}

void run_mouse_task(MouseTask task) { handle_mouse(task); }

void run_key_task(zqh::KeyEvent event) { handle_key(event); }

}  // namespace vantor::server::input_service
