// Loggers of the reliable-UDP component and its rate-limited log sites.
#pragma once

#include <spdlog/spdlog.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>

namespace kcp_sys {

// The named logger for a log target ("kcp_sys::endpoint"), sharing the default logger's sinks.
std::shared_ptr<spdlog::logger> logger(const char* target);

// One rate-limited log site: at most one line per 5 s, carrying the number of occurrences
// since the previous line (the first line carries 1).
class RateLimitedLog {
 public:
  // Counts one occurrence; returns the count to report when a line is due.
  std::optional<uint64_t> hit();

 private:
  std::mutex mutex_;
  uint64_t count_ = 0;
  std::optional<std::chrono::steady_clock::time_point> last_;
};

}  // namespace kcp_sys
