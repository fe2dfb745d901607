#pragma once

// The local user's management of trusted devices: list them, revoke all, remove or renew
// selected ones. A device is shown under its record ID (the SHA-256 of the grant's origin, or of
// its verifier), so a legacy grant and the grant upgraded from it are one device. Each request
// holds the storage lock for its whole read-modify-write. Blocking: run on a worker thread.

#include "libs/zqh_common/src/error.h"
#include "src/trusted_devices/grants.h"

#include <string>
#include <vector>

namespace vantor::trusted_devices {

enum class ManagementKind { List, Clear, Remove, Renew };

struct ManagementRequest {
  ManagementKind kind = ManagementKind::List;
  std::vector<Bytes32> record_ids;  // Remove, Renew
};

Bytes32 record_id(const Record& record);

// The device list text for List ({"devices":[...]}, keys in byte order), empty for the others.
zqh_common::Result<std::string> handle_trusted_device_request(const ManagementRequest& request);

}  // namespace vantor::trusted_devices
