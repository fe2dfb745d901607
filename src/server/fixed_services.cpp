#include "src/server/fixed_services.h"

namespace vantor::server {

std::shared_ptr<GenericService> new_clipboard_service(const std::string& name) {
  auto service = GenericService::create(name, false);
  service->start_worker(idle_run<ConnHandle>);
  return service;
}

}  // namespace vantor::server
