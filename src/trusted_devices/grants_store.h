#pragma once

// The stored grants: the encrypted field "trusted_devices_v2" of the second configuration
// record, read from the file by every operation (never cached), so the processes sharing the
// configuration see one state. Every read-modify-write holds the storage lock from load to save.
// Failures of the store itself are of kind Unavailable: a login then goes on without trusted
// devices. Blocking (files): run on a worker thread.

#include "libs/zqh_common/src/error.h"
#include "src/trusted_devices/grants.h"

#include <mutex>
#include <optional>

namespace vantor::trusted_devices {

using StorageGuard = std::unique_lock<std::mutex>;

// The process-wide storage lock; taken before any configuration store lock.
zqh_common::Result<StorageGuard> lock_grants_storage();

// The stored grants. Unreadable stored grants are revoked (deleted, with a warning); a legacy
// list left by earlier versions is imported once or discarded.
zqh_common::Result<Grants> load_grants();
zqh_common::Result<void> save_grants(const Grants& grants);
// Whether grants or a legacy list are stored; the caller holds the storage lock.
zqh_common::Result<bool> grants_or_legacy_stored();
// A new random generation, no records, the given scope; not stored.
zqh_common::Result<void> reset_grants(Grants& grants, const std::optional<Bytes32>& scope);
// The grants of `scope`, first made when nothing was ever stored, pruned and saved as needed.
zqh_common::Result<Grants> load_grants_for_scope(const Bytes32& scope);

// At server start, after the first configuration sync: grants of other settings are revoked
// and expiries capped to the current lifetime. Errors are logged and ignored.
void reconcile_trusted_devices();

// Wraps an error as a store failure, keeping its text.
zqh_common::Error unavailable(zqh_common::Error error);

}  // namespace vantor::trusted_devices
