#pragma once

namespace vantor::server {

// The peer's request to restart this computer, carried out only with the restart permission.
void restart_remote_device(bool permitted);

}  // namespace vantor::server
