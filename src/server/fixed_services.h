#pragma once

// Constructors of the server's fixed services. Each creates its state and starts its worker
// at once. Until its capture work lands, the clipboard service admits subscribers and sends
// nothing.

#include <memory>
#include <string>

#include "src/server/service.h"

namespace vantor::server {

// "clipboard" or "file-clipboard".
std::shared_ptr<GenericService> new_clipboard_service(const std::string& name);

// The action of a service whose work is not there yet: admits pending subscribers and waits
// while anybody is subscribed.
template <class Sub>
ActionResult idle_run(const typename ServiceState<Sub>::Ptr& service) {
  while (service->is_active()) {
    service->promote_pending_subscribers();
    std::this_thread::sleep_for(kWorkerPoll);
  }
  return {};
}

}  // namespace vantor::server
