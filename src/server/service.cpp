#include "src/server/service.h"

#include <spdlog/spdlog.h>

#include <algorithm>

namespace vantor::server {
namespace service_detail {

// Log target of every line of the service template.
constexpr const char* kTarget = "vantor::server::service";

void log_exit(const std::string& name) { spdlog::info("[{}] Service {} exit", kTarget, name); }
void log_enter_inner_loop(const std::string& name) {
  spdlog::debug("[{}] Enter {} service inner loop", kTarget, name);
}
void log_exit_inner_loop(const std::string& name) {
  spdlog::debug("[{}] Exit {} service inner loop", kTarget, name);
}
void log_action_error(const std::string& name, const std::string& error) {
  spdlog::error("[{}] Error of {} service: {}", kTarget, name, error);
}
void log_snapshot(const std::string& name) {
  spdlog::info("[{}] Call snapshot of {} service", kTarget, name);
}
void log_join_failure(const std::string& name, const std::string& failure) {
  spdlog::error("[{}] Failed to join thread for service {}, {}", kTarget, name, failure);
}

}  // namespace service_detail

std::chrono::milliseconds next_error_timeout(std::chrono::milliseconds previous,
                                             std::chrono::steady_clock::duration ran_for) {
  if (ran_for > std::chrono::seconds(1)) return kWorkerPoll;
  return std::min(previous * 2, std::chrono::milliseconds(1000));
}

}  // namespace vantor::server
