#pragma once

// The configuration synchronisation requests, apart from the rest of the request handler so
// that the root service (which links no capture, codecs or UI) can serve "_service" with them.
// Same threading as handle.h.

#include "src/ipc/connection.h"

#include <optional>

namespace vantor::ipc {

// `SyncConfig` with no pair: answered with (the configuration in memory, the second record as
// stored), or `SecurityConfigError`. With a pair: stored through the device-trust module and
// answered with no pair, or `SecurityConfigError` with its refusal.
Task<void> handle_sync_config(IpcConnection& conn, std::optional<ConfigPair> pair);

// The handler of the "_service" channel: `SyncConfig` only (its serve loop refuses the rest).
Task<void> handle_service_request(IpcConnection& conn, Data data);

}  // namespace vantor::ipc
