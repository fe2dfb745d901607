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

}  // namespace kcp_sys
