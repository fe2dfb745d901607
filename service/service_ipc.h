#pragma once

// The root service's side of the "_service" channel. The serve loop (src/ipc/server.h) hands
// only `SyncConfig` to the handler here: an ask is answered with the service's configuration
// pair, a pair is stored and confirmed, and a refusal carries its error text. Record files are
// read and written on a worker thread; the channel's runtime only waits for them.

#include "src/ipc/server.h"

namespace vantor::service {

// Answers one `SyncConfig` on its connection; other messages get no answer.
zqh_common::Task<void> handle_service_request(ipc::IpcConnection& conn, ipc::Data data);

// Logs the user and serves "_service" on the calling thread until the server ends. False, after
// the error line, when the server cannot start.
bool run_service_ipc();

}  // namespace vantor::service
