#pragma once

// Registration with a rendezvous server over one secured TCP or WebSocket stream: the open
// connection keeps this device online; RegisterPk until the key is confirmed; the server's
// heartbeats echoed.

#include "libs/zqh_common/src/async/runtime.h"
#include "libs/zqh_common/src/error.h"
#include "src/server/server.h"

#include <string>

namespace vantor::rendezvous_mediator {

zqh_common::Task<zqh_common::Result<void>> run_tcp_registration(std::string server_text, server::ServerPtr server);

}  // namespace vantor::rendezvous_mediator
