#pragma once

// The controlled side's one entry for every accepted peer stream: admission into the
// unauthenticated registry, the secure handshake (raced against eviction), then the
// connection until it ends.

#include "libs/zqh_common/src/async/runtime.h"
#include "libs/zqh_common/src/error.h"
#include "libs/zqh_common/src/stream.h"
#include "src/server/connection/connection.h"
#include "src/server/server.h"

#include <boost/asio/ip/tcp.hpp>

#include <cstdint>
#include <optional>
#include <string>

namespace vantor::server {

inline constexpr uint64_t kHandshakeTimeoutMs = 18'000;

struct AcceptOptions {
  // The real peer address of a relayed connection (the relay's request names it); allow-lists
  // and failure limits use it instead of the relay's socket address.
  std::optional<boost::asio::ip::tcp::endpoint> relayed_peer;
  std::optional<uint64_t> control_permissions;
  std::string conn_audit_ref;
};

// Runs the accepted stream to its end. An error names what stopped it before the connection
// started; the caller logs it with the peer address.
zqh_common::Task<zqh_common::Result<void>> accept_peer_connection(ServerPtr server, zqh_common::StreamPtr stream,
                                                                  boost::asio::ip::tcp::endpoint peer,
                                                                  AcceptOptions options);

// The key exchange of an accepted stream: sends our signed identity and installs the session
// key the peer sealed for it. A peer that does not complete the exchange is refused: no
// session runs in clear text.
zqh_common::Task<zqh_common::Result<void>> secure_accepted_stream(zqh_common::Stream& stream);

}  // namespace vantor::server
