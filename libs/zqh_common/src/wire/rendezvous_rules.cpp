#include "libs/zqh_common/src/wire/rendezvous_rules.h"

#include <algorithm>
#include <cctype>

namespace zqh_common {

OnlineStates read_online_states(std::string_view states, size_t asked) {
  OnlineStates out;
  const size_t needed = (asked + 7) / 8;
  if (states.size() < needed) {
    out.error = "Invalid online response: expected at least " + std::to_string(needed) +
                " state bytes, got " + std::to_string(states.size());
    return out;
  }
  out.online.reserve(asked);
  for (size_t i = 0; i < asked; ++i) {
    out.online.push_back((static_cast<std::uint8_t>(states[i / 8]) >> (7 - i % 8)) & 1);
  }
  return out;
}

std::string write_online_states(const std::vector<bool>& online) {
  std::string states((online.size() + 7) / 8, '\0');
  for (size_t i = 0; i < online.size(); ++i) {
    if (online[i]) states[i / 8] = static_cast<char>(states[i / 8] | (0x80 >> (i % 8)));
  }
  return states;
}

zqh::NatType punch_hole_nat_type(const zqh::PunchHoleResponse& response) {
  if (!response.has_nat_type()) return zqh::UNKNOWN_NAT;
  const int value = response.nat_type();
  return value == zqh::ASYMMETRIC || value == zqh::SYMMETRIC ? static_cast<zqh::NatType>(value)
                                                              : zqh::UNKNOWN_NAT;
}

std::string punch_hole_failure_text(const zqh::PunchHoleResponse& response) {
  if (!response.other_failure().empty()) return response.other_failure();
  switch (response.failure()) {
    case zqh::PunchHoleResponse::ID_NOT_EXIST: return "ID does not exist";
    case zqh::PunchHoleResponse::OFFLINE: return "Remote desktop is offline";
    case zqh::PunchHoleResponse::LICENSE_MISMATCH: return "Key mismatch";
    case zqh::PunchHoleResponse::LICENSE_OVERUSE: return "Key overuse";
    default: return "other punch hole failure";
  }
}

std::optional<zqh::NatType> nat_type_from_ports(std::int32_t first_port, std::int32_t second_port) {
  if (first_port <= 0 || second_port <= 0) return std::nullopt;
  return first_port == second_port ? zqh::ASYMMETRIC : zqh::SYMMETRIC;
}

std::int32_t serial_to_send(std::int32_t stored_serial) { return std::max(stored_serial, 3); }

std::optional<std::string> check_relay_uuid(std::string_view uuid) {
  const bool ok = !uuid.empty() && uuid.size() <= 128 &&
                  std::all_of(uuid.begin(), uuid.end(), [](char c) {
                    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
                  });
  if (ok) return std::nullopt;
  return "invalid relay uuid (length " + std::to_string(uuid.size()) + ")";
}

std::optional<std::string> http_proxy_error(const zqh::HttpProxyResponse& response) {
  if (response.error().empty()) return std::nullopt;
  return "TCP proxy error: " + response.error();
}

}  // namespace zqh_common
