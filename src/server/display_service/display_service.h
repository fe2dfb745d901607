#pragma once

#include <memory>

#include "src/server/service.h"

namespace vantor::server {

// The "display" service: keeps each subscriber's list of displays current. Until the display
// list lands it admits subscribers and sends nothing.
std::shared_ptr<GenericService> new_display_service();

}  // namespace vantor::server
