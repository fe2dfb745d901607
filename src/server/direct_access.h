#pragma once

// Direct access: controlling peers that dial this machine's TCP port straight (no rendezvous
// server). Every accepted socket runs the same accept path as any other connection, key
// exchange included.

#include "libs/zqh_common/src/async/runtime.h"
#include "src/server/server.h"

#include <boost/asio/ip/tcp.hpp>

#include <cstdint>

namespace vantor::server {

inline constexpr int32_t kDefaultDirectAccessPort = 21118;

// The port of option "direct-access-port"; 21118 when empty, unparsable or not positive.
int32_t configured_direct_access_port();

// Accepts on an open listener until it is closed or the task is cancelled; each connection
// runs in its own task.
zqh_common::Task<void> serve_direct_access_listener(ServerPtr server, boost::asio::ip::tcp::acceptor& listener);

// Keeps a listener open while "direct-server" is on and "stop-service" is off, on the
// configured port (dual-stack when it can), re-opening it when the port changes. Never returns,
// except at once in an extra instance (an instance slot), which has no direct access.
zqh_common::Task<void> run_direct_access_server(ServerPtr server);

// Serves one accepted socket: the framed TCP stream, then the accept path.
zqh_common::Task<void> serve_direct_access_connection(ServerPtr server, boost::asio::ip::tcp::socket socket);

}  // namespace vantor::server
