#pragma once

// Bringing up the controlled side in the server role: the server record and its services, the
// direct-access listener and the one-time AV1 self-test. The background parts that later
// components provide (IPC servers, configuration sync with the root service, trusted-device
// grants, NAT tests, heartbeat, rendezvous mediators) plug in through ServerBackground.

#include "libs/zqh_common/src/async/runtime.h"
#include "src/ipc/server.h"
#include "src/server/root_sync.h"
#include "src/server/server.h"

#include <memory>

namespace vantor::server {

class ServerBackground {
 public:
  virtual ~ServerBackground() = default;
  // Serves the main IPC channel (`start_main_ipc_server` below).
  virtual void start_main_ipc_server();
  // Releases keys peers left held too long, and every held key on an interrupt.
  virtual void start_key_release_timer();
  // The configuration sync with the root service for the life of the process (root_sync.h);
  // `signal`, when given, is told of the first sync.
  virtual zqh_common::Task<void> sync_root_config(std::shared_ptr<InitialSyncSignal> signal);
  // Revokes the grants of other trusted-device settings and caps their expiry (grants_store.h).
  virtual void reconcile_trusted_devices();
  // The NAT-type and public-IPv6 tests on threads of their own.
  virtual void start_nat_tests();
  // The heartbeat sync with the account server (off in the delivered build).
  virtual void start_heartbeat();
  // Collects the child processes this server started once they end (child_processes.h).
  virtual void start_child_reaper();
  // The rendezvous mediator cycles; runs for the life of the process.
  virtual zqh_common::Task<void> run_mediators(ServerPtr server);
};

// Serves the main IPC channel of this user with `handler` on a thread of its own, for the life of
// the process. When the channel cannot be served the process ends with status 255; a "--server"
// process first asks the process that holds the channel to close (`request_ipc_server_close`).
void start_main_ipc_server(ipc::Handler handler);

// Asks the process serving the main IPC channel to close, on a runtime of the calling thread;
// every failure is ignored.
void request_ipc_server_close();

// The root configuration sync step of the server role: none in a root process; a "--server"
// process (`as_server`) waits for the first sync at most 3 s of clock time and warns once when
// it did not come; otherwise it goes on at once. The sync keeps running in the background either
// way, holding `background`.
zqh_common::Task<void> start_root_config_sync(std::shared_ptr<ServerBackground> background, bool as_root,
                                              bool as_server);

// Whether the process runs the server role.
bool server_running();

// Connects the connections to this machine's displays and their video services. Called by the
// server role before it accepts connections.
void install_process_connection_hooks();

// Brings up the controlled side on a runtime of its own, blocking the calling thread.
// With `is_server` it runs the server role (`start_server_role`) for the life of the process.
// Otherwise it is the link of a UI process to the "--server" process: when one answers on the
// main channel its configuration replaces this process's; when none does, it tries again 1 s of
// clock time later on a new thread (`no_server`) or runs the server role in this process on a new
// thread. `background` goes with every later attempt.
void start_server(bool is_server, bool no_server,
                  std::shared_ptr<ServerBackground> background = std::make_shared<ServerBackground>());

// The link attempt of `start_server` on the caller's runtime.
zqh_common::Task<void> run_server_link(bool no_server, std::shared_ptr<ServerBackground> background);

// Detached threads that call `start_server`: the server role; the link again with `no_server`;
// the link of a UI process started without a command.
void start_server_thread(std::shared_ptr<ServerBackground> background = std::make_shared<ServerBackground>());
void start_server_retry_thread(std::shared_ptr<ServerBackground> background);
void start_ui_server_thread(bool no_server,
                            std::shared_ptr<ServerBackground> background = std::make_shared<ServerBackground>());

// The same on a runtime the caller owns: returns once the server listens (the listener and
// background tasks keep running on `executor`).
zqh_common::Task<ServerPtr> start_server_role(std::shared_ptr<ServerBackground> background);

}  // namespace vantor::server
