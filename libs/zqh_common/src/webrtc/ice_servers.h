#pragma once

// The STUN and TURN servers of every WebRTC session, from the option "ice-servers": a
// comma-separated list of "scheme:host[:port]" or "scheme://[user:pass@]host[:port]" items
// (schemes stun, stuns, turn, turns; port 3478 by default for all four). Unusable items are
// dropped, TURN items without credentials with a warning. The built-in STUN server is the
// built-in setting "stun-server" (a host name), empty by default: then no server is added
// when the list has no STUN item, and nothing is queried.

#include <string>
#include <string_view>
#include <vector>

namespace zqh_common::webrtc {

struct IceServer {
  std::vector<std::string> urls;  // one normalised "scheme:host:port"
  std::string username;
  std::string credential;

  bool operator==(const IceServer&) const = default;
};

std::vector<IceServer> parse_ice_servers(std::string_view option);
// A usable TURN server is configured in "ice-servers".
bool has_turn_server();
// The built-in STUN server as "host:3478"; empty when none is set.
std::vector<std::string> default_stun_servers();

}  // namespace zqh_common::webrtc
