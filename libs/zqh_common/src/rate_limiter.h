#pragma once

// Rate-limited reporting: the first occurrence is reported at once, later ones at most once
// per interval with the number of occurrences since the last report.

#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

namespace zqh_common {

class RateLimiter {
 public:
  using Clock = std::chrono::steady_clock;
  explicit RateLimiter(Clock::duration interval) : interval_(interval) {}

  // The count to report now, or nothing when this occurrence is only counted.
  std::optional<uint64_t> check() { return check(Clock::now()); }
  std::optional<uint64_t> check(Clock::time_point now);

  // "message" for a count of 1, "message (xN)" for more.
  static std::string with_count(const std::string& message, uint64_t count);

 private:
  std::mutex mu_;
  uint64_t count_ = 0;
  std::optional<Clock::time_point> last_report_;
  Clock::duration interval_;
};

}  // namespace zqh_common
