#pragma once

// One accepted and secured peer connection of the controlled side: the login challenge, the
// login checks, the event loop that serves every message until the connection ends, and the
// port-forward relay that a forward login turns the connection into.

#include "libs/zqh_common/src/async/runtime.h"
#include "libs/zqh_common/src/stream.h"
#include "proto/message.pb.h"
#include "src/server/connection/cm_link.h"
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
  // Whether a local user can answer approval requests. Without one (or without a connection
  // manager), a login that needs the user's approval is refused at once instead of waiting forever.
  std::function<bool()> has_graphical_session = [] { return false; };
  // Opens a connection's link to the connection manager: takes the sender the manager answers
  // through, returns where the connection's notices go. Unset: no manager runs here.
  std::function<ToCmSink(ConnId, FromCmSender)> open_cm_link;
  // The machine's host name (lower-cased by the caller).
  std::function<std::string()> hostname;
  // This program's executable, started again to switch sides.
  std::function<std::string()> program_path = [] { return std::string("/proc/self/exe"); };
};
ConnectionHooks& connection_hooks();

// Incoming frames before login are capped here; a multiplexed tunnel keeps the cap after it.
inline constexpr uint64_t kUnauthenticatedFrameCap = 131'072;
// After login every stream kind is held to the WebSocket kind's message cap.
inline constexpr uint64_t kAuthenticatedFrameCap = 67'108'864;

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

// The refusal sent when a login needs the local user's approval and nobody is logged in here
// to give it.
inline constexpr const char* kNoApproverText =
    "No Password Access: nobody is logged in here to accept the connection";

// The refusal of a screen login while another session holds privacy mode.
inline constexpr std::string_view kPrivacyModeTakenText = "Someone turns on privacy mode, exit";

// Refusals of a trusted-device login; the host's own reason is only logged.
inline constexpr std::string_view kTrustedDeviceAuthFailedText = "Trusted-device authentication failed";
inline constexpr std::string_view kTrustedDeviceEnrollFailedText = "Trusted-device enrollment failed";

// IPv4-mapped and IPv4-compatible IPv6 peers (not ::1) become plain IPv4, port kept.
boost::asio::ip::tcp::endpoint normalize_peer(const boost::asio::ip::tcp::endpoint& peer);

}  // namespace vantor::server
