#pragma once

// The root service's side of the "_service" channel: configuration sync, answered by the IPC
// layer's sync handler (an ask gets the service's pair, a pushed pair is stored as received and
// confirmed, a refusal carries its error text).

namespace vantor::service {

// Makes the sync handler store pushed pairs as received (done by `run_service_ipc`).
void store_synced_pairs_as_received();

// Logs the user and serves "_service" on the calling thread until the server ends. False, after
// the error line, when the server cannot start.
bool run_service_ipc();

}  // namespace vantor::service
