#include "libs/kcp_sys/src/log.h"

namespace kcp_sys {

std::shared_ptr<spdlog::logger> logger(const char* target) {
  static std::mutex mutex;
  std::lock_guard lock(mutex);
  if (auto existing = spdlog::get(target)) return existing;
  auto created = spdlog::default_logger()->clone(target);
  spdlog::register_logger(created);
  return created;
}

std::optional<uint64_t> RateLimitedLog::hit() {
  std::lock_guard lock(mutex_);
  ++count_;
  auto now = std::chrono::steady_clock::now();
  if (last_ && now - *last_ < std::chrono::seconds(5)) return std::nullopt;
  uint64_t count = count_;
  count_ = 0;
  last_ = now;
  return count;
}

}  // namespace kcp_sys
