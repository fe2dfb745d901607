#pragma once

// IPC servers. `start` runs a channel's server on the calling thread (a single-thread runtime
// shared by the accept loop and every connection task) until the process ends; `start_async`
// is the same on the caller's runtime. Servers with their own accept loop ("_cm", "_url",
// "_whiteboard") use only `bind_listener`.
//
// Set-up: the socket folder is checked (fs.h); a channel whose server still answers is left
// alone and the bind fails; otherwise a stale socket is removed (and the folder scrubbed when
// it had to be repaired), the socket is bound with mode 0666 (service-scoped) or 0600, and the
// pid file written. From the check for a live server to the pid file the set-up holds an
// exclusive lock on `<socket>.lock` beside the socket, so two servers starting at once take
// turns and the second finds the first listening. Peers of service-scoped channels are authorised before anything is read
// (auth.h). On "_service" only `SyncConfig` is served: anything else, or a frame that is not a
// message, ends the connection. Messages of one connection are handled one after another.

#include "src/ipc/connection.h"

#include <boost/asio/local/stream_protocol.hpp>

#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace vantor::ipc {

using Listener = boost::asio::local::stream_protocol::acceptor;
// Answers one message on its connection (the request handler).
using Handler = std::function<Task<void>(IpcConnection&, Data)>;
// Whether an accepted peer of a service-scoped channel is served (ipc_auth::authorize_peer).
using Authorizer = std::function<bool(IpcConnection&, std::string_view postfix)>;

// The bound listener of `postfix` for this process's user, on the caller's executor.
Task<Result<std::unique_ptr<Listener>>> bind_listener(std::string postfix);

// Serves `postfix` for as long as the runtime runs; returns only the error of a failed set-up.
Task<Result<void>> start_async(std::string postfix, Handler handler, Authorizer authorize = {});
// `start_async` on a runtime of the calling thread, which it blocks.
Result<void> start(std::string postfix, Handler handler);

// Reads and handles the messages of one accepted connection until it ends.
Task<void> serve_connection(IpcConnectionPtr conn, std::string postfix, Handler handler);

namespace ipc_fs {
// Whether a server answers on `postfix`: it accepts within 1 s and, on "_service", answers a
// `SyncConfig` ask with a configuration or a `SecurityConfigError` within 1 s.
Task<bool> is_server_alive(std::string postfix);
}  // namespace ipc_fs

}  // namespace vantor::ipc
