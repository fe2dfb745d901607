#pragma once

// One accepted and secured peer connection of the controlled side: the login challenge, the
// login checks, the event loop that serves every message until the connection ends, and the
// port-forward relay that a forward login turns the connection into.

#include "libs/zqh_common/src/async/runtime.h"
#include "libs/zqh_common/src/stream.h"
#include "proto/message.pb.h"
#include "src/server/connection/conn_handle.h"
#include "src/server/connection/unauth_registry.h"
#include "src/server/server.h"

#include <boost/asio/ip/tcp.hpp>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace vantor::server {

// What a connection asks of parts of the system that plug in later; tests install fakes.
struct ConnectionHooks {
  // The machine's displays, for the login answer of a screen session.
  std::function<std::vector<zqh::DisplayInfo>()> displays = [] { return std::vector<zqh::DisplayInfo>{}; };
  // Whether a local user can answer approval requests. Without one, a login that needs the
  // user's approval is refused at once instead of waiting forever.
  std::function<bool()> has_graphical_session = [] { return false; };
  // The machine's host name (lower-cased by the caller).
  std::function<std::string()> hostname;
};
ConnectionHooks& connection_hooks();

struct ConnectionArgs {
  boost::asio::ip::tcp::endpoint peer;
  zqh_common::StreamPtr stream;
  ConnId id = 0;
  std::weak_ptr<SharedServer> server;
  std::unique_ptr<UnauthGuard> guard;
  std::optional<uint64_t> control_permissions;
  std::string conn_audit_ref;
};

// Runs the connection to its end.
zqh_common::Task<void> run_connection(ConnectionArgs args);

// Login refusal texts sent in LoginResponse.error.
namespace login_error {
inline constexpr const char* kWrongPassword = "Wrong Password";
inline constexpr const char* kNotAllowed = "Connection not allowed";
inline constexpr const char* kOffline = "Offline";
inline constexpr const char* kIdBlocked = "Your ID is blocked by the peer";
inline constexpr const char* kIpBlocked = "Your ip is blocked by the peer";
inline constexpr const char* kNoPasswordAccess = "No Password Access";
inline constexpr const char* kNoApprover = "No Password Access: nobody is logged in here to accept the connection";
}  // namespace login_error

// The port-forward target of a login: "RDP" with port 0 is localhost:3389; an empty host is
// localhost. Returns (target text, RDP flag).
std::pair<std::string, bool> port_forward_target(const std::string& host, int32_t port);

// IPv4-mapped and IPv4-compatible IPv6 peers (not ::1) become plain IPv4, port kept.
boost::asio::ip::tcp::endpoint normalize_peer(const boost::asio::ip::tcp::endpoint& peer);

}  // namespace vantor::server
