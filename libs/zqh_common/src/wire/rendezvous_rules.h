#pragma once
// Small rules of the rendezvous protocol that several modules share.

#include "proto/rendezvous.pb.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zqh_common {

// Online states of an OnlineResponse for `asked` ids, in the order they were asked
// (most significant bit of the first byte first). Fails with the user-facing text when
// `states` is too short; extra bytes are ignored.
struct OnlineStates {
  std::vector<bool> online;
  std::string error;
};
OnlineStates read_online_states(std::string_view states, size_t asked);

// Packs online states the same way (for servers and tests).
std::string write_online_states(const std::vector<bool>& online);

// The NAT type a PunchHoleResponse reports: UNKNOWN_NAT unless the union holds nat_type with a
// declared non-zero value.
zqh::NatType punch_hole_nat_type(const zqh::PunchHoleResponse& response);

// The text a failed punch hole is reported with: the server's own text when it sent one,
// else the text of the failure number ("other punch hole failure" for an undeclared one).
std::string punch_hole_failure_text(const zqh::PunchHoleResponse& response);

// The NAT type from the two answers of the TCP test: equal ports ASYMMETRIC, different ports
// SYMMETRIC; nothing unless both ports are above 0.
std::optional<zqh::NatType> nat_type_from_ports(std::int32_t first_port, std::int32_t second_port);

// The configuration serial sent in RegisterPeer and TestNatRequest: never below 3.
std::int32_t serial_to_send(std::int32_t stored_serial);

// A relay uuid may be used: 1 to 128 letters, digits, "-" or "_". Otherwise the error text.
std::optional<std::string> check_relay_uuid(std::string_view uuid);

// The failure text of a proxied HTTP request, or nothing when the server reports none.
std::optional<std::string> http_proxy_error(const zqh::HttpProxyResponse& response);

}  // namespace zqh_common
