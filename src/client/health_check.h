#pragma once

// While a controlling connection runs, a small secured connection to the rendezvous server
// tells the server the session is alive: one HealthCheck with the session's token, then the
// server's keep-alive frames answered and its silence watched. It ends with its handle.

#include "libs/zqh_common/src/async/runtime.h"
#include "libs/zqh_common/src/error.h"
#include "src/client/stop_signal.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace vantor::client {

inline constexpr uint64_t kHealthCheckDefaultKeepAliveMs = 60'000;

// Dropping the last copy of the handle ends the health-check connection.
using HealthCheckStop = StopSender;

// Starts nothing (and returns nothing) without feedback, server or token.
std::optional<std::shared_ptr<HealthCheckStop>> start_health_check(zqh_common::Executor ex, int32_t feedback,
                                                                  std::string server, std::string token);

// The connection's task body; ends without error when `stop` is set.
zqh_common::Task<zqh_common::Result<void>> health_check_connection(std::string server, std::string token,
                                                                   std::shared_ptr<StopSignal> stop);

}  // namespace vantor::client
