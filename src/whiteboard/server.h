#pragma once

// The whiteboard process's receiving end of "_whiteboard": an IPC thread that accepts the
// server process's connections and posts every event to the overlay's event loop through the
// process-wide event proxy. Every server process that draws here has a connection of its own,
// and its keys (connection ids) are kept apart from the other servers' on the overlay. A
// connection that has sent whiteboard events and then ends or delivers `Exit` clears its marks,
// and the last such one posts `Exit`, which ends the overlay; one that goes without a word (the
// channel probe of a second whiteboard) ends nothing. A listener that cannot be created
// (another whiteboard holds the channel) ends the overlay too. The proxy is set once the
// overlay's windows exist; events before that are dropped, but the end of a connection before
// that is kept and posted as `Exit` when the proxy is set.

#include "src/ipc/data.h"

#include <memory>
#include <string>

namespace vantor::whiteboard {

// Takes (key, event) pairs from any thread to the overlay's loop without blocking.
class EventProxy {
 public:
  virtual ~EventProxy() = default;
  // False when the loop no longer takes events.
  virtual bool post(std::string key, ipc::CustomEvent event) = 0;
};
void set_event_proxy(std::shared_ptr<EventProxy> proxy);
// Posts through the installed proxy; dropped (false) without one.
bool post_to_overlay(std::string key, ipc::CustomEvent event);

// Stops the IPC thread (its listener goes) and lets the caller wait until it has ended.
class IpcStop {
 public:
  IpcStop();
  void signal();
  // Waits at most `ms` milliseconds of real time for the IPC thread's end.
  bool wait_ended(unsigned ms);

  struct State;
  std::shared_ptr<State> state;
};

// Starts the IPC thread (detached); `stop` ends it.
void start_ipc_thread(IpcStop stop);

}  // namespace vantor::whiteboard
