#include "libs/zqh_common/src/rate_limiter.h"

namespace zqh_common {

std::optional<uint64_t> RateLimiter::check(Clock::time_point now) {
  std::lock_guard lock(mu_);
  ++count_;
  if (last_report_ && now - *last_report_ < interval_) return std::nullopt;
  last_report_ = now;
  uint64_t n = count_;
  count_ = 0;
  return n;
}

std::string RateLimiter::with_count(const std::string& message, uint64_t count) {
  if (count < 2) return message;
  return message + " (x" + std::to_string(count) + ")";
}

}  // namespace zqh_common
