#pragma once

// The trusted-device rules behind the IPC request handler: option, password and salt writes
// keep the grants in line, a synchronised configuration is applied under the storage lock, and
// management requests reach the grants. Installed by the server process at start.

namespace vantor::trusted_devices {

void install_ipc_rules();

}  // namespace vantor::trusted_devices
