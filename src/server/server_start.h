#pragma once

// Bringing up the controlled side in the server role: the server record and its services, the
// direct-access listener and the one-time AV1 self-test. The background parts that later
// components provide (IPC servers, configuration sync with the root service, trusted-device
// grants, NAT tests, heartbeat, rendezvous mediators) plug in through ServerBackground.

#include "libs/zqh_common/src/async/runtime.h"
#include "src/server/server.h"

#include <memory>

namespace vantor::server {

class ServerBackground {
 public:
  virtual ~ServerBackground() = default;
  virtual void start_main_ipc_server() {}
  // Releases keys peers left held too long, and every held key on an interrupt.
  virtual void start_key_release_timer();
  virtual zqh_common::Task<void> sync_root_config() { co_return; }
  virtual void reconcile_trusted_devices() {}
  // The NAT-type and public-IPv6 tests on threads of their own.
  virtual void start_nat_tests();
  virtual void start_heartbeat() {}
  // Collects the child processes this server started once they end (child_processes.h).
  virtual void start_child_reaper();
  // The rendezvous mediator cycles; runs for the life of the process.
  virtual zqh_common::Task<void> run_mediators(ServerPtr server);
};

// Whether the process runs the server role.
bool server_running();

// Connects the connections to this machine's displays and their video services. Called by the
// server role before it accepts connections.
void install_process_connection_hooks();

// The server role; blocks the calling thread for the life of the process.
void start_server(std::shared_ptr<ServerBackground> background = std::make_shared<ServerBackground>());

// The same on a runtime the caller owns: returns once the server listens (the listener and
// background tasks keep running on `executor`).
zqh_common::Task<ServerPtr> start_server_role(std::shared_ptr<ServerBackground> background);

}  // namespace vantor::server
