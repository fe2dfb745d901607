#pragma once

// Task bodies that the session interface starts for a remote session and does not wait for:
// one port forward's local listener, and the delivery of a note about a finished connection.
// Neither reports to the user beyond what the listener itself shows.

#include "libs/zqh_common/src/async/runtime.h"
#include "src/port_forward/port_forward.h"

#include <cstdint>
#include <string>

namespace vantor::ui_session_interface {

// Runs the listener until it ends: on Close, or after showing the user that it could not bind.
zqh_common::Task<void> run_port_forward_task(port_forward::ListenerParams params);

// POSTs {"id", "session_id", "note"} to `url` with the one-header text `header` (the API
// fallback applies). A failed note is logged at debug level and lost.
zqh_common::Task<void> send_note_task(std::string url, std::string header, std::string id, uint64_t session_id,
                                      std::string note);

}  // namespace vantor::ui_session_interface
