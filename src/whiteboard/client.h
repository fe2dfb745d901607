#pragma once

// The server process's end of the annotation whiteboard: the pointers of the peers that asked
// to have them shown (key "<connection id>-cursor") go, rate-limited, over the IPC channel
// "_whiteboard" to one whiteboard process ("Vantor --whiteboard", started here when nothing
// answers on the channel), which draws them (overlay.h).
//
// Callers: the connection calls `start_client` when its peer turns `show_my_cursor` on and
// `remove_client_entry` when it turns it off or the connection ends; the input service's
// pointer sink calls `forward_event` (installed by the first `start_client`). All three return
// at once and may be called from any thread: pointer events never wait for a start or a stop
// in progress, they are dropped meanwhile. The connection to the whiteboard process is owned
// by one client loop on a thread of its own; the rate limit's flush runs on the process clock.

#include "libs/zqh_common/src/error.h"
#include "src/ipc/data.h"

#include <sys/types.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace vantor::whiteboard {

// The whiteboard runs only in a process that turns it on (the "--server" process does, before
// its start-up); elsewhere `start_client` and `remove_client_entry` do nothing, so that no
// other program of ours starts whiteboard processes.
void set_enabled(bool on);

// Adds `key` (a present one is left as it is) and starts the client loop unless one runs.
void start_client(const std::string& key);
// Removes `key`, tells the whiteboard to clear its mark and, when no key remains, stops the
// whiteboard process.
void remove_client_entry(const std::string& key);
// One pointer event of `key`: moves go out at a quarter of their rate, the newest held one
// follows after 300 ms without events; a click goes at once, at the last position sent.
void forward_event(const std::string& key, const ipc::CustomEvent& event);

// The client loop: connects to (or starts) the whiteboard process and forwards the queued
// events until `Exit`. Blocks the calling thread; run by the thread `start_client` starts.
zqh_common::Result<void> run_client_blocking();

// What the client loop asks of the system; tests replace it. The defaults: the numeric console
// owner, whether this process runs as root, `run_me`, and the start in the console user's
// session. A root server's whiteboard runs as the console user and listens on that user's
// channel, which the loop then connects to, taking only a listener of that user.
struct Platform {
  std::function<std::string()> console_owner;
  std::function<bool()> runs_as_root;
  std::function<zqh_common::Result<pid_t>(const std::vector<std::string>&)> run_me;
  std::function<zqh_common::Result<std::optional<pid_t>>(const std::vector<std::string>&)> run_as_console_user;
};
Platform default_platform();
// Installs `platform` for later starts (the defaults when its members are empty).
void set_platform(Platform platform);

// Whether a client loop holds the connection to a whiteboard process (false while a start or a
// stop is under way).
bool is_client_running();

// Stops that have not finished yet (each holds the sender slot for 300 ms of clock time).
size_t stops_running();

// Client loop threads that have not ended yet: a loop's timer still reads the clock after the
// sender slot is cleared, until its thread returns.
size_t client_threads_running();

}  // namespace vantor::whiteboard
