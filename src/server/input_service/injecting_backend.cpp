#include "src/server/input_service/injecting_backend.h"

#include "src/server/input_service/held_keys.h"
#include "src/server/input_service/injection_queue.h"
#include "src/server/input_service/injection_tasks.h"
#include "src/server/input_service/keys.h"
#include "src/server/input_service/modifiers.h"

#include "libs/keytap/src/simulate.h"

#include <chrono>

namespace vantor::server::input_service {

namespace {

class InjectingBackend final : public Backend {
 public:
  void dispatch_mouse_event(const zqh::MouseEvent& event, ConnId conn, const std::string& text, uint32_t colour,
                            bool inject, bool overlay) override {
    injection_queue().post([task = MouseTask{event, conn, text, colour, inject, overlay}]() mutable {
      run_mouse_task(std::move(task));
    });
  }
  void dispatch_key_event(const zqh::KeyEvent& event) override {
    const auto queued = std::chrono::steady_clock::now();
    injection_queue().post([event]() mutable { run_key_task(std::move(event)); });
    pace_key_input(queued);
  }
  // Touch input is not injected on this machine.
  void dispatch_pointer_event(const zqh::PointerDeviceEvent&, ConnId) override {}
  void reset_event_source() override {
    keytap::simulated_event_tag() = keyjet::kInjectedEventTag;
    injection_queue().post(reset_service_injector);
  }
  bool is_modifier_key(uint32_t key_code) override { return is_modifier_keycode(key_code); }
  // Queued behind the connection's own events, on the queue's connection: a release sent from the
  // calling thread could reach the display before a press still waiting in the queue and leave
  // the key down. The record changes there too, after that press recorded it.
  void simulate_key_release(uint32_t key_code) override {
    const auto key = PendingKeyRelease::raw(static_cast<uint16_t>(key_code));
    injection_queue().post([key] {
      record_key_state(key, false);
      release_pending_key(key);
    });
  }
  void release_held_key(const PendingKeyRelease& key) override {
    injection_queue().post([key] {
      record_key_state(key, false);
      release_pending_key(key);
    });
  }
};

}  // namespace

std::shared_ptr<Backend> make_injecting_backend() { return std::make_shared<InjectingBackend>(); }

}  // namespace vantor::server::input_service
