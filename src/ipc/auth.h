#pragma once

// Who may talk to the root service. The service-scoped channels ("_service", "_uinput_*") are
// reachable by every local user (folder 0711, socket 0666), so their server checks each
// accepted peer by the kernel's credentials before reading anything: the peer runs as root or
// as the console user, and runs this same executable, or, on "_service" only, a sibling in the
// same folder named like the application or "service" (the server's own name must be one of
// the two). The other direction: `connect_root_service` insists that "_service" is served by
// root.
//
// Synchronous checks that the accept loop runs between two accepts; the refusal log limiter is
// process-wide and thread-safe.

#include "libs/zqh_common/src/async/clock.h"
#include "libs/zqh_common/src/rate_limiter.h"
#include "src/ipc/connection.h"

#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string_view>

namespace vantor::ipc {

// A connection to "_service" whose server runs as root, or "Trusted-device system service is
// not an authenticated root peer".
Task<Result<IpcConnectionPtr>> connect_root_service(uint64_t timeout_ms);
// The check behind it, for a connection made some other way.
Result<IpcConnectionPtr> require_root_peer(IpcConnectionPtr conn);

namespace ipc_auth {

// The kernel's credentials of a local-socket peer, taken at connect time.
struct PeerCredentials {
  std::optional<uid_t> uid;
  std::optional<pid_t> pid;  // absent when 0 or less
};
PeerCredentials peer_credentials(int fd);
std::optional<uid_t> peer_uid(IpcConnection& conn);

// What the decision reads besides the credentials; tests replace them.
struct Sources {
  std::function<std::optional<uid_t>()> console_uid;
  std::function<Result<std::filesystem::path>(uint32_t)> peer_exe;
  // The canonical path of this process's executable.
  std::function<Result<std::filesystem::path>()> current_exe;
  std::string app_name;
};
Sources system_sources();

// True: serve the peer; false: close it. Refusals by uid are logged at most once per 5 s of
// `now` by `limiter`, with their count; refusals by executable every time.
bool authorize(const PeerCredentials& peer, std::string_view postfix, const Sources& sources,
               zqh_common::RateLimiter& limiter, zqh_common::Clock::TimePoint now);

// `authorize` with the system's sources, the process-wide limiter and the process clock.
bool authorize_peer(IpcConnection& conn, std::string_view postfix);

}  // namespace ipc_auth
}  // namespace vantor::ipc
