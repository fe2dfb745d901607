#pragma once

// The controlled side's start: the server record and the listeners that hand peer streams to
// the accept path: direct access and the rendezvous mediators.

#include "libs/zqh_common/src/async/runtime.h"
#include "src/server/server.h"

namespace vantor::server {

// Starts the listeners of `server` as tasks of `scope`; they run until the scope is stopped.
void start_listeners(zqh_common::TaskScope& scope, const ServerPtr& server);

}  // namespace vantor::server
