#pragma once

// The backend that injects: every connection's events become tasks of the injection queue, so
// that all peers' input reaches this machine one event at a time in arrival order. Installed by
// the server role at its start.

#include "src/server/input_service/input_service.h"

#include <memory>

namespace vantor::server::input_service {

std::shared_ptr<Backend> make_injecting_backend();

}  // namespace vantor::server::input_service
