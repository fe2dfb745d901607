#include "libs/base/src/wire/port_forward_rules.h"

namespace base::port_forward {

Target normalize_target(std::string_view host, std::int32_t port) {
  if (host == "RDP" && port == 0) return {"localhost", static_cast<std::int32_t>(kRdpPort), true};
  return {host.empty() ? std::string("localhost") : std::string(host), port, false};
}

std::string target_text(const Target& target) {
  return target.host + ":" + std::to_string(target.port);
}

std::string failed_to_access_text(const Target& target) {
  return "Failed to access remote " + (target.rdp ? std::string("RDP") : target_text(target)) +
         ". Please make sure it is reachable/open.";
}

OpenDecision decide_open(bool id_is_live, size_t live_channels, const Target& requested,
                         const Target& tunnel_target) {
  if (id_is_live) return {OpenDecision::kIgnore, {}};
  if (live_channels >= kMaxChannels) return {OpenDecision::kRefuse, kTooManyChannels};
  if (target_text(requested) != target_text(tunnel_target)) {
    return {OpenDecision::kRefuse, kTargetNotAuthorized};
  }
  return {OpenDecision::kAccept, {}};
}

}  // namespace base::port_forward
