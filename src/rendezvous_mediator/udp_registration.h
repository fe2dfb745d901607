#pragma once

// Registration with a rendezvous server over UDP: RegisterPeer about every 15 s, RegisterPk on
// demand, the round trip recorded as the server's latency, back-off while answers stop.

#include "libs/zqh_common/src/async/runtime.h"
#include "libs/zqh_common/src/error.h"
#include "src/server/server.h"

#include <string>

namespace vantor::rendezvous_mediator {

zqh_common::Task<zqh_common::Result<void>> run_udp_registration(std::string server_text, server::ServerPtr server);

}  // namespace vantor::rendezvous_mediator
