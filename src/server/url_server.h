#pragma once

// The UI process's server for application links: other processes of ours hand a link over the
// IPC channel "_url" (`UrlLink`), and each becomes the global UI event "on_url_scheme_received"
// on the "main" event stream. One connection at a time, one message per connection, each read
// bounded by one second of the process clock; everything runs on the thread that calls
// `start_ipc_url_server` (or on the caller's runtime with `run_ipc_url_server`).
//
// Links go to the UI's global event streams; tests install a pusher of their own. Without a
// "main" stream a link is lost after a warning.

#include "libs/zqh_common/src/async/runtime.h"

#include <functional>
#include <string>

namespace vantor::server {

// Pushes `event` (JSON text) on the global event stream `stream`; false when no stream of that
// name exists. Called on the URL server's thread. `set_global_event_pusher(nullptr)`: no stream.
using GlobalEventPusher = std::function<bool(const std::string& stream, const std::string& event)>;
void set_global_event_pusher(GlobalEventPusher pusher);
bool push_global_event(const std::string& stream, const std::string& event);

// The event text for a received link: {"name":"on_url_scheme_received","url":<link>}; the empty
// text when it cannot be written.
std::string url_scheme_event(const std::string& url);

// The server body: returns when the listener cannot be made or stops accepting.
zqh_common::Task<void> run_ipc_url_server();
// The body on a single-thread runtime of the calling thread, which it blocks.
void start_ipc_url_server();
// `start_ipc_url_server` on a detached thread of its own.
void start_url_ipc_server_thread();

}  // namespace vantor::server
