#include "src/server/connection/remote_restart.h"

#include "src/platform/linux/system_restart.h"
#include "src/server/connection/log.h"

namespace vantor::server {

void restart_remote_device(bool permitted) {
  if (!permitted) return;
  auto restarted = platform::system_restart()->restart();
  if (restarted) {
    conn_log()->info("Restart by the peer");
  } else {
    conn_log()->error("Failed to restart: {}", restarted.error().message);
  }
}

}  // namespace vantor::server
