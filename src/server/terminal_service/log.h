#pragma once

#include "libs/zqh_common/src/lib/log.h"

namespace vantor::server::terminal_service {

// Log target of the terminal services, their sessions and buffers.
inline constexpr const char* kLog = "vantor::server::terminal_service";

}  // namespace vantor::server::terminal_service
