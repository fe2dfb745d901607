#pragma once

// The tasks of injection proper that run on the injection queue: releasing a key that stayed
// down too long (or that the service releases at exit), renewing the service's poster of
// physical key events when a connection's input thread starts, and the carriers that run the
// mouse and key handlers. Every function here runs on the injection queue only.

#include "proto/message.pb.h"
#include "src/server/connection/conn_handle.h"
#include "src/server/input_service/injector.h"

#include "libs/keytap/src/key_codes.h"

#include <compare>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace vantor::server::input_service {

// Character keys are kept among control-key values from this offset on.
inline constexpr uint64_t KEY_CHAR_BASE = 9999;

// A key the service pressed: a physical key of the input hook, or a control-key value (up to
// 9998) or KEY_CHAR_BASE + a character of the legacy path.
struct PendingKeyRelease {
  enum class Kind : uint8_t { RawKey, KeyCode };
  Kind kind = Kind::KeyCode;
  keytap::RawKeyKind raw_kind = keytap::RawKeyKind::LinuxXorgKeycode;
  uint16_t raw_code = 0;
  uint64_t code = 0;

  static PendingKeyRelease raw(uint16_t x11_keycode) {
    return {Kind::RawKey, keytap::RawKeyKind::LinuxXorgKeycode, x11_keycode, 0};
  }
  static PendingKeyRelease key_code(uint64_t code) { return {Kind::KeyCode, {}, 0, code}; }
  friend auto operator<=>(const PendingKeyRelease&, const PendingKeyRelease&) = default;
};

// The key a control-key value or KEY_CHAR_BASE + character names; nothing for a control key
// without an injection key. A value that is no Unicode scalar value gives the character U+0000.
std::optional<keyjet::Key> legacy_key_of(uint64_t code);

// The service's poster of physical key events and the lock states set through it.
struct ServiceSessionInjector {
  std::mutex mutex;
  std::unique_ptr<KeyPoster> injector;
  bool caps_lock = false;
  bool num_lock = false;
};
ServiceSessionInjector& service_session_injector();

void release_pending_key(const PendingKeyRelease& key);
void reset_service_injector();

struct MouseTask {
  zqh::MouseEvent event;
  ConnId conn = 0;
  std::string text;
  uint32_t colour = 0;
  bool inject = false;
  bool overlay = false;
};
void run_mouse_task(MouseTask task);
void run_key_task(zqh::KeyEvent event);

}  // namespace vantor::server::input_service
