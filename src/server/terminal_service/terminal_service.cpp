#include "src/server/terminal_service/terminal_service.h"

#include "libs/zqh_common/src/wire/payloads.h"
#include "src/server/terminal_service/log.h"

#include <algorithm>
#include <thread>
#include <utility>

namespace vantor::server::terminal_service {
namespace {

using namespace std::chrono_literals;
using zqh_common::clock;

struct Registry {
  std::mutex mutex;
  std::map<std::string, std::shared_ptr<TerminalService>> services;
};

// Never destroyed: detached threads (workers, the cleanup thread) may use it while the process exits.
Registry& registry() {
  static auto* r = new Registry;
  return *r;
}

// The owner's service; a service of another owner is logged (when `warn`) and not returned.
// Called with the registry locked.
std::shared_ptr<TerminalService> find_locked(const std::string& service_id, const TerminalOwner& owner, bool warn) {
  auto& services = registry().services;
  auto it = services.find(service_id);
  if (it == services.end()) return nullptr;
  if (it->second->owner != owner) {
    if (warn) {
      ZLOG_WARN(kLog, "Terminal service {} belongs to another peer or elevation; refused to peer {} (elevated: {})",
                service_id, owner.peer_id, owner.elevated);
    }
    return nullptr;
  }
  return it->second;
}

std::shared_ptr<TerminalService> find(const std::string& service_id, const TerminalOwner& owner, bool warn) {
  std::lock_guard lock(registry().mutex);
  return find_locked(service_id, owner, warn);
}

// The worker of an attach has stopped serving the id: a non-persistent service ends with it,
// unless a later attach has taken the service over.
void end_unless_persistent(const std::string& service_id, const TerminalOwner& owner, uint64_t attach) {
  auto service = find(service_id, owner, false);
  if (!service) return;
  bool ends;
  {
    std::lock_guard lock(service->mutex);
    ends = !service->persistent && service->attach == attach;
  }
  if (ends) remove_service(service_id);
}

// Held by a worker's action, so it ends when the worker's thread does: also a worker stopped
// before it saw its first subscriber, whose loop never ran, ends a non-persistent service.
class EndWithWorker {
 public:
  EndWithWorker(std::string service_id, TerminalOwner owner, uint64_t attach)
      : service_id_(std::move(service_id)), owner_(std::move(owner)), attach_(attach) {}
  EndWithWorker(const EndWithWorker&) = delete;
  EndWithWorker& operator=(const EndWithWorker&) = delete;
  ~EndWithWorker() { end_unless_persistent(service_id_, owner_, attach_); }

 private:
  const std::string service_id_;
  const TerminalOwner owner_;
  const uint64_t attach_;
};

std::function<void()>& ended_scan_hook() {
  static auto* hook = new std::function<void()>;
  return *hook;
}

std::function<void()>& listed_hook() {
  static auto* hook = new std::function<void()>;
  return *hook;
}

void run_cleanup_task() {
  ZLOG_INFO(kLog, "Started cleanup task");
  auto last_pass = clock().now();
  for (;;) {
    collect_pending_children();
    if (clock().now() - last_pass > kCleanupEvery) {
      cleanup_idle_services();
      last_pass = clock().now();
    }
    std::this_thread::sleep_for(100ms);
  }
}

void ensure_cleanup_task() {
  static std::once_flag started;
  std::call_once(started, [] { std::thread(run_cleanup_task).detach(); });
}

zqh::TerminalResponse error_response(int32_t terminal_id, std::string message) {
  zqh::TerminalResponse r;
  r.mutable_error()->set_terminal_id(terminal_id);
  r.mutable_error()->set_message(std::move(message));
  return r;
}

std::shared_ptr<TerminalSession> terminal_of(TerminalService& service, int32_t terminal_id) {
  std::lock_guard lock(service.mutex);
  auto it = service.terminals.find(terminal_id);
  return it == service.terminals.end() ? nullptr : it->second;
}

std::vector<int32_t> ids_except(const TerminalService& service, std::optional<int32_t> except) {
  std::vector<int32_t> ids;
  for (const auto& [id, t] : service.terminals) {
    if (id != except) ids.push_back(id);
  }
  return ids;
}

// Re-attaches a controller to a running terminal. Service and terminal are locked.
zqh::TerminalResponse reconnect(TerminalService& service, TerminalSession& terminal, int32_t terminal_id) {
  std::string recent = terminal.output_buffer.get_recent(kReplayBudget);
  if (terminal.output_rx) {
    size_t taken = 0;
    for (; taken < kReconnectChunks; ++taken) {
      auto chunk = terminal.output_rx->try_recv();
      if (!chunk) break;
      terminal.output_buffer.append(*chunk);
    }
    if (taken > 0) recent = terminal.output_buffer.get_recent(kReplayBudget);
  }
  const bool replay = !recent.empty();
  terminal.pending_output = replay ? PendingOutput{PendingOutput::Kind::Replay, std::move(recent)} : PendingOutput{};
  terminal.resize_phase = 1;
  terminal.resize_attempts = kResizeAttempts;

  zqh::TerminalResponse r;
  auto* opened = r.mutable_opened();
  opened->set_terminal_id(terminal_id);
  opened->set_success(true);
  opened->set_message(replay ? "Reconnected to existing terminal with pending output" : "Reconnected to existing terminal");
  opened->set_pid(terminal.pid);
  opened->set_service_id(service.service_id);
  if (service.needs_session_list && service.terminals.size() > 1) {
    for (int32_t id : ids_except(service, terminal_id)) opened->add_persistent_sessions(id);
  }
  opened->set_replay_terminal_output(replay);
  service.needs_session_list = false;
  return r;
}

zqh_common::Result<std::optional<zqh::TerminalResponse>> open(TerminalService& service, const zqh::OpenTerminal& request) {
  const int32_t id = request.terminal_id();
  std::lock_guard lock(service.mutex);
  auto it = service.terminals.find(id);
  if (it == service.terminals.end() && service.needs_session_list && !service.terminals.empty()) {
    auto oldest = service.terminals.begin();
    const int32_t old_id = oldest->first;
    auto terminal = std::move(oldest->second);
    service.terminals.erase(oldest);
    it = service.terminals.emplace(id, std::move(terminal)).first;
    ZLOG_INFO(kLog, "Remapping persistent session {} -> {} for reconnection", old_id, id);
  }
  if (it != service.terminals.end()) {
    auto terminal = it->second;
    std::lock_guard terminal_lock(terminal->mutex);
    return std::optional(reconnect(service, *terminal, id));
  }

  ZLOG_INFO(kLog, "Creating new terminal {} for service {}", id, service.service_id);
  auto started = TerminalSession::start(id, request.rows(), request.cols());
  if (!started) return started.error();
  auto terminal = std::move(*started);
  zqh::TerminalResponse r;
  auto* opened = r.mutable_opened();
  opened->set_terminal_id(id);
  opened->set_success(true);
  opened->set_message("Terminal opened");
  opened->set_pid(terminal->pid);
  opened->set_service_id(service.service_id);
  if (service.needs_session_list) {
    for (int32_t other : ids_except(service, std::nullopt)) opened->add_persistent_sessions(other);
  }
  opened->set_replay_terminal_output(false);
  service.needs_session_list = false;
  ZLOG_INFO(kLog, "Terminal {} opened successfully with PID {}", id, terminal->pid);
  service.terminals.insert_or_assign(id, std::move(terminal));
  return std::optional(std::move(r));
}

zqh_common::Result<std::optional<zqh::TerminalResponse>> close(TerminalService& service, int32_t id) {
  std::shared_ptr<TerminalSession> terminal;
  {
    std::lock_guard lock(service.mutex);
    auto it = service.terminals.find(id);
    if (it == service.terminals.end()) return std::optional<zqh::TerminalResponse>();
    terminal = std::move(it->second);
    service.terminals.erase(it);
  }
  std::lock_guard lock(terminal->mutex);
  int32_t exit_code = 0;
  if (terminal->child) {
    ShellProcess shell = std::move(*terminal->child);
    terminal->child.reset();
    auto killed = shell.kill(terminal->pty ? terminal->pty->foreground_group() : std::nullopt);
    add_pending_child(std::move(shell));
    if (!killed) return killed.error();
    exit_code = -1;
  }
  zqh::TerminalResponse r;
  r.mutable_closed()->set_terminal_id(id);
  r.mutable_closed()->set_exit_code(exit_code);
  return std::optional(std::move(r));
}

zqh_common::Result<std::optional<zqh::TerminalResponse>> resize(TerminalService& service,
                                                                const zqh::ResizeTerminal& request) {
  auto terminal = terminal_of(service, request.terminal_id());
  if (!terminal) return std::optional<zqh::TerminalResponse>();
  std::lock_guard lock(terminal->mutex);
  terminal->rows = static_cast<uint16_t>(request.rows());
  terminal->cols = static_cast<uint16_t>(request.cols());
  if (terminal->pty) {
    auto resized = terminal->pty->resize({terminal->rows, terminal->cols});
    if (!resized) return resized.error();
  }
  return std::optional<zqh::TerminalResponse>();
}

// Never waits for the shell: one that reads nothing would hold up the connection and with it
// every terminal it serves. What the input queue (500 chunks) cannot take is dropped, and the
// controller hears of it once per run of drops.
std::optional<zqh::TerminalResponse> write_data(TerminalService& service, const zqh::TerminalData& data) {
  const int32_t id = data.terminal_id();
  auto terminal = terminal_of(service, id);
  if (!terminal) return std::nullopt;
  std::lock_guard lock(terminal->mutex);
  if (!terminal->input_tx) return std::nullopt;
  switch (terminal->input_tx->try_send(data.data())) {
    case TrySend::Sent: terminal->input_dropped = false; return std::nullopt;
    case TrySend::Closed:
      ZLOG_ERROR(kLog, "Failed to send data to terminal {}: {}", id, "sending on a closed channel");
      return std::nullopt;
    case TrySend::Full: break;
  }
  if (std::exchange(terminal->input_dropped, true)) return std::nullopt;
  const std::string message = "Terminal " + std::to_string(id) + " is not reading its input; input dropped";
  ZLOG_WARN(kLog, "{}", message);
  return error_response(id, message);
}

// Whether this pass makes an attempt of the redraw resize; gives up after the phase's attempts.
bool redraw_phase_check(TerminalSession& terminal, int32_t id) {
  if (terminal.resize_phase == 0) return false;
  if (terminal.resize_phase == 2 && std::chrono::steady_clock::now() < terminal.restore_due) return false;
  if (terminal.resize_attempts > 0) {
    --terminal.resize_attempts;
    return true;
  }
  if (terminal.resize_phase == 1) {
    ZLOG_WARN(kLog, "Terminal {} SIGWINCH phase 1 (temp resize) failed after {} attempts, giving up", id,
              kResizeAttempts);
  } else {
    ZLOG_WARN(kLog, "Terminal {} SIGWINCH phase 2 (restore) failed after {} attempts, giving up", id,
              kResizeAttempts);
  }
  terminal.resize_phase = 0;
  return false;
}

// One step of the redraw: a size one row off, then the stored size again, so that the
// foreground program sees two size changes.
void redraw_attempt(TerminalSession& terminal, int32_t id) {
  if (terminal.rows == 0 || terminal.cols == 0 || !terminal.pty) return;
  const bool temporary = terminal.resize_phase == 1;
  const uint16_t rows = temporary ? (terminal.rows < 3 ? terminal.rows + 1 : terminal.rows - 1) : terminal.rows;
  auto resized = terminal.pty->resize({rows, terminal.cols});
  if (!resized) {
    ZLOG_WARN(kLog, "Terminal {} SIGWINCH {} failed: {}", id, temporary ? "temp resize" : "restore",
              resized.error().message);
    return;
  }
  if (temporary) {
    terminal.resize_phase = 2;
    terminal.resize_attempts = kResizeAttempts;
    terminal.restore_due = std::chrono::steady_clock::now() + kPassPeriod;
  } else {
    terminal.resize_phase = 0;
  }
}

}  // namespace

std::shared_ptr<GenericService> create_service(const std::string& service_id, bool persistent, bool user_mode,
                                               const TerminalOwner& owner) {
  uint64_t attach = 0;
  {
    std::lock_guard lock(registry().mutex);
    auto& services = registry().services;
    std::shared_ptr<TerminalService> service;
    if (services.contains(service_id)) {
      service = find_locked(service_id, owner, true);
    } else if (services.size() >= kMaxServices) {
      ZLOG_DEBUG(kLog, "Maximum number of terminal services ({}) reached, vantor::server::terminal_service:{}:{}:{}",
                 kMaxServices, __FILE__, __LINE__, 0);
    } else {
      service = std::make_shared<TerminalService>(service_id, owner, persistent, user_mode);
      services.emplace(service_id, service);
      ZLOG_INFO(kLog, "Creating new terminal service: {} (persistent: {})", service_id, persistent);
    }
    if (service) {
      ensure_cleanup_task();
      std::lock_guard service_lock(service->mutex);
      service->persistent = persistent;
      service->needs_session_list = true;
      attach = ++service->attach;
      for (auto& [id, terminal] : service->terminals) {
        std::lock_guard terminal_lock(terminal->mutex);
        terminal->pending_output = PendingOutput{PendingOutput::Kind::Detached, {}};
      }
    }
  }

  auto worker = GenericService::create(service_id, false);
  auto ending = std::make_shared<const EndWithWorker>(service_id, owner, attach);
  worker->start_worker([service_id, owner, attach, ending](const GenericService::Ptr& state) -> ActionResult {
    // Messages sent that have not gone out to every subscriber yet. While a terminal channel's
    // worth of them waits, no pass runs: the shells' output then waits in their channels, and a
    // controller that falls behind loses output there instead of piling it up in its queue.
    std::vector<std::weak_ptr<const zqh::Message>> unsent;
    while (state->is_active()) {
      std::erase_if(unsent, [](const auto& message) { return message.expired(); });
      if (unsent.size() >= kChannelChunks) {
        std::this_thread::sleep_for(kPassPeriod);
        continue;
      }
      auto responses = read_outputs(service_id, owner, attach);
      const size_t count = responses.size();
      for (auto& response : responses) {
        auto message = std::make_shared<zqh::Message>();
        *message->mutable_terminal_response() = std::move(response);
        state->send_shared(message);
        unsent.push_back(message);
      }
      // While output flows the next pass comes after 1 ms: a busy shell fills its 500 chunks in
      // less than 30 ms, and what does not fit is dropped.
      std::this_thread::sleep_for(count == 0 ? kPassPeriod : kBusyPassPeriod);
    }
    // The last subscriber left, or the service stopped.
    end_unless_persistent(service_id, owner, attach);
    return {};
  });
  return worker;
}

zqh_common::Result<std::optional<zqh::TerminalResponse>> open_terminal(const std::string& service_id,
                                                                       const TerminalOwner& owner,
                                                                       const zqh::TerminalAction& action) {
  auto service = find(service_id, owner, true);
  if (!service) return std::optional(error_response(0, "Terminal service " + service_id + " not found"));
  {
    std::lock_guard lock(service->mutex);
    service->last_activity = clock().now();
  }
  switch (action.union_case()) {
    case zqh::TerminalAction::kOpen: return open(*service, action.open());
    case zqh::TerminalAction::kClose: return close(*service, action.close().terminal_id());
    case zqh::TerminalAction::kResize: return resize(*service, action.resize());
    case zqh::TerminalAction::kData: return write_data(*service, action.data());
    default: break;
  }
  return std::optional<zqh::TerminalResponse>();
}

zqh_common::Result<void> set_persistent(const std::string& service_id, const TerminalOwner& owner, bool persistent) {
  auto service = find(service_id, owner, true);
  if (!service) return zqh_common::Error::other("Service " + service_id + " not found");
  std::lock_guard lock(service->mutex);
  service->persistent = persistent;
  return {};
}

std::optional<bool> get_mode_flag(const std::string& service_id) {
  std::lock_guard lock(registry().mutex);
  auto it = registry().services.find(service_id);
  if (it == registry().services.end()) return std::nullopt;
  return it->second->user_mode;
}

std::shared_ptr<TerminalService> get_service(const std::string& service_id, const TerminalOwner& owner) {
  return find(service_id, owner, false);
}

void remove_service(const std::string& service_id) {
  std::lock_guard lock(registry().mutex);
  auto node = registry().services.extract(service_id);
  if (node.empty()) return;
  ZLOG_INFO(kLog, "Removed service: {}", service_id);
  auto& service = *node.mapped();
  std::map<int32_t, std::shared_ptr<TerminalSession>> terminals;
  {
    std::lock_guard service_lock(service.mutex);
    terminals = std::move(service.terminals);
    service.terminals.clear();
  }
  for (auto& [id, terminal] : terminals) {
    std::lock_guard terminal_lock(terminal->mutex);
    terminal->close();
  }
}

void cleanup_idle_services() {
  std::vector<std::string> idle;
  {
    std::lock_guard lock(registry().mutex);
    const auto now = clock().now();
    for (auto& [id, service] : registry().services) {
      std::lock_guard service_lock(service->mutex);
      // Only a worker pass reports a shell's end, and none runs while nobody is attached: a
      // shell that ended meanwhile is collected here, so that it does not stay a zombie until a
      // controller comes back. Its exit code is kept for that controller's "closed".
      for (auto& [terminal_id, terminal] : service->terminals) {
        std::unique_lock terminal_lock(terminal->mutex, std::try_to_lock);
        if (terminal_lock && terminal->child) (void)terminal->child->try_wait();
      }
      const auto quiet = now - service->last_activity;
      if (!service->persistent && quiet > kIdleLimit) {
        ZLOG_INFO(kLog, "Cleaning up idle non-persistent service: {}", id);
        idle.push_back(id);
      } else if (service->persistent && service->terminals.empty() && quiet > kEmptyPersistentLimit) {
        ZLOG_INFO(kLog, "Cleaning up empty persistent service: {}", id);
        idle.push_back(id);
      }
    }
  }
  for (const auto& id : idle) remove_service(id);
}

std::vector<zqh::TerminalResponse> read_outputs(const std::string& service_id, const TerminalOwner& owner,
                                                std::optional<uint64_t> attach) {
  std::vector<zqh::TerminalResponse> out;
  auto service = find(service_id, owner, false);
  if (!service) return out;
  std::vector<std::pair<int32_t, std::shared_ptr<TerminalSession>>> terminals;
  {
    std::lock_guard lock(service->mutex);
    if (attach && *attach != service->attach) return out;
    terminals.assign(service->terminals.begin(), service->terminals.end());
  }
  if (listed_hook()) listed_hook()();

  std::vector<std::shared_ptr<TerminalSession>> ended;
  for (auto& listed : terminals) {
    const std::shared_ptr<TerminalSession>& terminal = listed.second;
    // Actions run while the pass goes through the list: a terminal's output and replay go under
    // the id it has now (an open may have remapped it), and only while this pass's attach is
    // still the latest (a later one has its own worker, and the replay is meant for it).
    int32_t id = 0;
    std::unique_lock lock(terminal->mutex, std::defer_lock);
    {
      std::lock_guard service_lock(service->mutex);
      if (attach && *attach != service->attach) break;  // a later attach's worker serves them now
      auto it = std::find_if(service->terminals.begin(), service->terminals.end(),
                             [&](const auto& entry) { return entry.second == terminal; });
      if (it == service->terminals.end()) continue;  // closed meanwhile
      if (!lock.try_lock()) continue;                 // an action holds it: next pass
      id = it->first;
    }
    if (!terminal->exited) {
      bool gone = terminal->reader_finished();
      if (!gone && terminal->child && !terminal->exit_seen) {
        auto status = terminal->child->try_wait();
        if (!status) ZLOG_WARN(kLog, "Terminal {} child wait error: {}", id, status.error().message);
        else if (status->has_value())
          terminal->exit_seen = TerminalSession::ExitSeen{terminal->reader_waits(), std::chrono::steady_clock::now()};
      }
      // What the shell printed last may still wait in the terminal: its end is reported once the
      // reader has found the terminal empty since the exit, and the chunks below hold all of it.
      if (!gone && terminal->exit_seen) {
        gone = terminal->reader_waits() > terminal->exit_seen->reader_waits ||
               std::chrono::steady_clock::now() - terminal->exit_seen->at >= kExitOutputLimit;
      }
      if (gone) {
        terminal->exited = true;
        ended.push_back(terminal);
      }
    }
    std::vector<std::string> chunks;
    if (terminal->output_rx) {
      while (auto chunk = terminal->output_rx->try_recv()) {
        terminal->output_buffer.append(*chunk);
        chunks.push_back(std::move(*chunk));
      }
    }
    if (terminal->pending_output.kind == PendingOutput::Kind::Detached) continue;
    PendingOutput pending = std::exchange(terminal->pending_output, PendingOutput{});
    const bool attempt = redraw_phase_check(*terminal, id);
    if (pending.kind == PendingOutput::Kind::Replay && !pending.replay.empty())
      out.push_back(make_data_response(id, pending.replay));
    if (attempt) redraw_attempt(*terminal, id);
    for (const auto& chunk : chunks) out.push_back(make_data_response(id, chunk));
  }

  if (!ended.empty() && ended_scan_hook()) ended_scan_hook()();

  // An action may have closed, reopened or remapped an ended terminal since the scan: what goes
  // is the entry that still holds that same terminal, under the id it has now. One closed
  // meanwhile was already reported by its close, and a new shell opened under its id stays.
  for (auto& terminal : ended) {
    std::optional<int32_t> id;
    {
      std::lock_guard lock(service->mutex);
      auto it = std::find_if(service->terminals.begin(), service->terminals.end(),
                             [&](const auto& entry) { return entry.second == terminal; });
      if (it != service->terminals.end() && attach && *attach != service->attach) {
        // A later attach took the service over meanwhile: its worker reports the end instead.
        std::lock_guard terminal_lock(terminal->mutex);
        terminal->exited = false;
        continue;
      }
      if (it != service->terminals.end()) {
        id = it->first;
        service->terminals.erase(it);
      }
    }
    if (!id) continue;
    int32_t exit_code = 0;
    {
      std::lock_guard lock(terminal->mutex);
      if (terminal->child) {
        ShellProcess shell = std::move(*terminal->child);
        terminal->child.reset();
        if (auto status = shell.try_wait(); status && *status) exit_code = **status;
        add_pending_child(std::move(shell));
      }
    }
    zqh::TerminalResponse r;
    r.mutable_closed()->set_terminal_id(*id);
    r.mutable_closed()->set_exit_code(exit_code);
    out.push_back(std::move(r));
  }
  return out;
}

void set_ended_scan_hook(std::function<void()> hook) { ended_scan_hook() = std::move(hook); }

void set_listed_hook(std::function<void()> hook) { listed_hook() = std::move(hook); }

zqh::TerminalResponse make_data_response(int32_t terminal_id, std::string_view bytes) {
  zqh::TerminalResponse r;
  r.mutable_data()->set_terminal_id(terminal_id);
  zqh_common::set_terminal_output(*r.mutable_data(), bytes);
  return r;
}

}  // namespace vantor::server::terminal_service
