// Loggers of the reliable-UDP component.
#pragma once

#include <spdlog/spdlog.h>

#include <chrono>
#include <memory>

#include "libs/zqh_common/src/rate_limiter.h"

namespace kcp_sys {

// The named logger for a log target ("kcp_sys::endpoint"), sharing the default logger's sinks.
std::shared_ptr<spdlog::logger> logger(const char* target);

// Rate-limited log sites of this component report at most once per 5 s, prefixed "[x<count>]".
inline constexpr std::chrono::seconds LOG_EVERY{5};

}  // namespace kcp_sys
