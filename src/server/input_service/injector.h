#pragma once

// What the input service injects through, as one seam: the process's shared key-and-pointer
// injector (held under its lock for one request at a time) and the posters of physical key
// events that each connection's input thread renews. The X11 devices are the default; tests
// install fakes that record every call.

#include "libs/keyjet/src/key.h"
#include "libs/keyjet/src/x11/keyjet.h"
#include "libs/keytap/src/simulate.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>
#include <utility>

namespace vantor::server::input_service {

// The shared injector's requests; called only with its lock held.
class Injector {
 public:
  virtual ~Injector() = default;
  virtual std::optional<keyjet::InputError> press_key(const keyjet::Key& key) = 0;
  virtual void release_key(const keyjet::Key& key) = 0;
  virtual void type_text(std::string_view text) = 0;
  virtual bool key_is_down(const keyjet::Key& key) = 0;
  virtual void move_pointer_to(int32_t x, int32_t y) = 0;
  virtual void move_pointer_by(int32_t dx, int32_t dy) = 0;
  virtual std::optional<keyjet::InputError> press_button(keyjet::MouseButton button) = 0;
  virtual void release_button(keyjet::MouseButton button) = 0;
  virtual void scroll_vertical(int32_t amount, bool precise) = 0;
  virtual void scroll_horizontal(int32_t amount, bool precise) = 0;
  virtual std::pair<int32_t, int32_t> pointer_location() = 0;
  // The modifier flags (keyjet::flag bits) the next key or button press carries.
  virtual void set_modifier_flags(uint64_t flags) = 0;
  // Set: presses carry no modifier flags at all.
  virtual void set_ignore_modifier_flags(bool ignore) = 0;
};

// Posts physical key events of the input hook (one X connection of its own).
class KeyPoster {
 public:
  virtual ~KeyPoster() = default;
  virtual std::optional<keytap::SimulateError> post(const keytap::ListenerEventKind& kind) = 0;
};

class InjectionDevices {
 public:
  virtual ~InjectionDevices() = default;
  // Runs `fn` with the shared injector's lock held.
  virtual void with_injector(const std::function<void(Injector&)>& fn) = 0;
  // The same only when the lock is free at once; false when it was busy.
  virtual bool try_with_injector(const std::function<void(Injector&)>& fn) = 0;
  // A new poster of physical key events; nothing (reported by the devices) when it cannot be made.
  virtual std::unique_ptr<KeyPoster> create_key_poster() = 0;
};

// The installed devices (the X11 ones of $DISPLAY unless a test installed others).
std::shared_ptr<InjectionDevices> injection_devices();
// Installs `devices` (nothing: back to the X11 devices).
void set_injection_devices(std::shared_ptr<InjectionDevices> devices);

// The X11 devices: the process-wide `keyjet` injector and the input hook's session injector.
std::shared_ptr<InjectionDevices> x11_injection_devices();

}  // namespace vantor::server::input_service
