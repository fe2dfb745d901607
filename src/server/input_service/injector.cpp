#include "src/server/input_service/injector.h"

#include <mutex>

namespace vantor::server::input_service {

namespace {

class KeyjetInjector final : public Injector {
 public:
  explicit KeyjetInjector(keyjet::Keyjet& k) : k_(k) {}
  std::optional<keyjet::InputError> press_key(const keyjet::Key& key) override { return k_.press_key(key); }
  void release_key(const keyjet::Key& key) override { k_.release_key(key); }
  void type_text(std::string_view text) override { k_.type_text(text); }
  bool key_is_down(const keyjet::Key& key) override { return k_.key_is_down(key); }
  void move_pointer_to(int32_t x, int32_t y) override { k_.move_pointer_to(x, y); }
  void move_pointer_by(int32_t dx, int32_t dy) override { k_.move_pointer_by(dx, dy); }
  std::optional<keyjet::InputError> press_button(keyjet::MouseButton button) override {
    return k_.press_button(button);
  }
  void release_button(keyjet::MouseButton button) override { k_.release_button(button); }
  void scroll_vertical(int32_t amount, bool precise) override { k_.scroll_vertical(amount, precise); }
  void scroll_horizontal(int32_t amount, bool precise) override { k_.scroll_horizontal(amount, precise); }
  std::pair<int32_t, int32_t> pointer_location() override { return k_.pointer_location(); }
  void set_modifier_flags(uint64_t flags) override { k_.modifier_flags = flags; }
  void set_ignore_modifier_flags(bool ignore) override { k_.ignore_modifier_flags = ignore; }

 private:
  keyjet::Keyjet& k_;
};

class SessionKeyPoster final : public KeyPoster {
 public:
  explicit SessionKeyPoster(std::unique_ptr<keytap::SessionInjector> injector) : injector_(std::move(injector)) {}
  std::optional<keytap::SimulateError> post(const keytap::ListenerEventKind& kind) override {
    return keytap::post_simulated_event(*injector_, kind);
  }

 private:
  std::unique_ptr<keytap::SessionInjector> injector_;
};

class X11Devices final : public InjectionDevices {
 public:
  void with_injector(const std::function<void(Injector&)>& fn) override {
    keyjet::with_shared_injector([&](keyjet::Keyjet& k) {
      KeyjetInjector injector(k);
      fn(injector);
    });
  }
  bool try_with_injector(const std::function<void(Injector&)>& fn) override {
    return keyjet::try_with_shared_injector([&](keyjet::Keyjet& k) {
      KeyjetInjector injector(k);
      fn(injector);
    });
  }
  std::unique_ptr<KeyPoster> create_key_poster() override {
    auto injector =
        keytap::SessionInjector::create(keytap::EventSourceState::CombinedSessionState, keytap::TapLocation::Session);
    if (!injector) return nullptr;
    return std::make_unique<SessionKeyPoster>(std::move(injector));
  }
};

struct Installed {
  std::mutex mutex;
  std::shared_ptr<InjectionDevices> devices;
};
Installed& installed() {
  static auto* i = new Installed;
  return *i;
}

}  // namespace

std::shared_ptr<InjectionDevices> injection_devices() {
  auto& i = installed();
  std::lock_guard lock(i.mutex);
  if (!i.devices) i.devices = x11_injection_devices();
  return i.devices;
}

void set_injection_devices(std::shared_ptr<InjectionDevices> devices) {
  auto& i = installed();
  std::lock_guard lock(i.mutex);
  i.devices = std::move(devices);
}

std::shared_ptr<InjectionDevices> x11_injection_devices() { return std::make_shared<X11Devices>(); }

}  // namespace vantor::server::input_service
