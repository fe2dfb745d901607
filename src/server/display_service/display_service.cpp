#include "src/server/display_service/display_service.h"

#include "src/server/fixed_services.h"

namespace vantor::server {

std::shared_ptr<GenericService> new_display_service() {
  auto service = GenericService::create("display", true);
  service->start_worker(idle_run<ConnHandle>);
  return service;
}

}  // namespace vantor::server
