#pragma once

// The terminal services of this process. A peer's terminal login creates, or re-attaches, the
// service of its service id: the shells of that id (one TerminalSession per terminal id of the
// controller) with their recent output. A persistent service outlives its connections, so a
// later login with the same id finds its shells again, gets their recent output replayed and
// makes full-screen programs redraw; a non-persistent one ends with the connection whose worker
// loses its last subscriber, when that connection's login is the service's latest attach. One
// cleanup thread per process removes idle services and collects
// the exit of hung-up shells.
//
// A service is bound to the peer ID and elevation of the login that created it: another owner
// naming its id finds nothing. This keeps a stray peer away from someone else's shells; it does
// not stop a peer that lies about its ID.
//
// Callers: the connection (create_service, open_terminal, set_persistent, get_mode_flag) on its
// task; each service's worker thread (read_outputs); the cleanup thread. Locks, outermost first:
// the registry, a service, a terminal, the queue of pending shells. Times come from the process
// clock, so the idle rules run on a test's manual clock.

#include "libs/zqh_common/src/async/clock.h"
#include "libs/zqh_common/src/error.h"
#include "proto/message.pb.h"
#include "src/server/service.h"
#include "src/server/terminal_service/terminal_session.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vantor::server::terminal_service {

// Who may reach a service: the peer ID the creating login declared and whether that login was
// elevated (it named an operating-system account).
struct TerminalOwner {
  std::string peer_id;
  bool elevated = false;
  bool operator==(const TerminalOwner&) const = default;
};

inline constexpr size_t kMaxServices = 100;
inline constexpr std::chrono::seconds kIdleLimit{3600};            // a non-persistent service
inline constexpr std::chrono::seconds kEmptyPersistentLimit{7200};  // a persistent one without terminals
inline constexpr std::chrono::seconds kCleanupEvery{300};
inline constexpr std::chrono::milliseconds kPassPeriod{30};
inline constexpr std::chrono::milliseconds kBusyPassPeriod{1};  // after a pass that carried output
inline constexpr size_t kReplayBudget = 8192;
inline constexpr size_t kReconnectChunks = 500;
inline constexpr uint8_t kResizeAttempts = 3;
// How long an ended shell's terminal may go on giving output before its end is reported anyway
// (a job the shell left behind can keep it busy).
inline constexpr std::chrono::seconds kExitOutputLimit{1};

// The terminals of one service id, shared by the registry, the workers and actions in progress.
struct TerminalService {
  TerminalService(std::string id, TerminalOwner owner_, bool persistent_, bool user_mode_)
      : service_id(std::move(id)), owner(std::move(owner_)), persistent(persistent_), user_mode(user_mode_) {}

  const std::string service_id;
  const TerminalOwner owner;
  std::mutex mutex;
  // Guarded by `mutex`:
  zqh_common::Clock::TimePoint last_activity = zqh_common::clock().now();  // last action; output does not count
  std::map<int32_t, std::shared_ptr<TerminalSession>> terminals;
  bool persistent;
  bool needs_session_list = false;  // set at each attach, cleared by the next open
  // Counts the attaches. Only the worker of the latest one sends output and may end the service:
  // a controller that comes back while its earlier connection lingers takes the terminals over.
  uint64_t attach = 0;
  const bool user_mode;
};

// Registers the service of the id or re-attaches the one there (its terminals then keep their
// output until they are opened again), starts the cleanup thread once, and returns a new
// generic service, named by the id, whose worker sends the terminals' output to its
// subscribers every 30 ms (every 1 ms while output flows), and takes no more while 500 of its messages have not gone
// out. The worker of an earlier attach sends nothing more, and its end no longer ends the service.
// Never fails: an id past the 100th, or one owned by someone else, stays out of reach, and every action of it
// answers "Terminal service <id> not found".
std::shared_ptr<GenericService> create_service(const std::string& service_id, bool persistent, bool user_mode,
                                               const TerminalOwner& owner);

// One action of the controller: open, data, resize or close. Answers nothing, a response, or an
// error (a shell that cannot start, a kill or a resize that fails). Data never waits for the
// shell: what its input queue cannot take is dropped, and the first drop of a run answers an error.
zqh_common::Result<std::optional<zqh::TerminalResponse>> open_terminal(const std::string& service_id,
                                                                       const TerminalOwner& owner,
                                                                       const zqh::TerminalAction& action);

// Fails with "Service <id> not found" when the owner has no service of the id.
zqh_common::Result<void> set_persistent(const std::string& service_id, const TerminalOwner& owner, bool persistent);

// Whether the service of the id was created in user mode; nothing when there is none.
std::optional<bool> get_mode_flag(const std::string& service_id);

// The owner's service of the id, or none.
std::shared_ptr<TerminalService> get_service(const std::string& service_id, const TerminalOwner& owner);

// Removes the service and closes its terminals.
void remove_service(const std::string& service_id);

// Removes each service idle for more than an hour (non-persistent) or empty and idle for more
// than two hours (persistent), and collects the exit of shells that ended while no worker ran
// (their end is still reported by the next worker pass).
void cleanup_idle_services();

// One worker pass: new output, replays, redraw resizes and ended shells of every terminal that
// no other thread holds, as responses in order. With `attach`, nothing unless that is still the
// service's latest attach.
std::vector<zqh::TerminalResponse> read_outputs(const std::string& service_id, const TerminalOwner& owner,
                                                std::optional<uint64_t> attach = std::nullopt);

// For tests: called by a worker pass after it has found ended shells and before it removes them,
// with no lock held. Empty (the default) does nothing.
void set_ended_scan_hook(std::function<void()> hook);
// For tests: called by a worker pass once it has taken the list of terminals and before it looks
// at any, with no lock held. Empty (the default) does nothing.
void set_listed_hook(std::function<void()> hook);

// Output of a terminal; above 512 bytes compressed when that is shorter.
zqh::TerminalResponse make_data_response(int32_t terminal_id, std::string_view bytes);

}  // namespace vantor::server::terminal_service
