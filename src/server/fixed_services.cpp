#include "src/server/fixed_services.h"

#include <chrono>

namespace vantor::server {
namespace {

constexpr std::chrono::milliseconds kPeriodicInterval{33};

// A periodic pass of a service whose work is not there yet.
template <class Sub>
std::shared_ptr<ServiceState<Sub>> periodic_placeholder(std::string name, bool needs_snapshot) {
  auto service = ServiceState<Sub>::create(std::move(name), needs_snapshot);
  service->template start_periodic_worker<int>(
      kPeriodicInterval, [] { return 0; },
      [](const typename ServiceState<Sub>::Ptr& s, int&) {
        s->promote_pending_subscribers();
        return ActionResult{};
      });
  return service;
}

}  // namespace

std::shared_ptr<GenericService> new_audio_service() {
  return periodic_placeholder<ConnHandle>("audio", true);
}

std::shared_ptr<GenericService> new_clipboard_service(const std::string& name) {
  auto service = GenericService::create(name, false);
  service->start_worker(idle_run<ConnHandle>);
  return service;
}

std::shared_ptr<CursorService> new_cursor_service() {
  return periodic_placeholder<CursorSubscriber>("mouse_cursor", true);
}

std::shared_ptr<GenericService> new_pos_service() {
  return periodic_placeholder<ConnHandle>("mouse_pos", false);
}

std::shared_ptr<GenericService> new_window_focus_service() {
  return periodic_placeholder<ConnHandle>("window_focus", false);
}

}  // namespace vantor::server
