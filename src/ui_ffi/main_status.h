#pragma once

// The UI process's view of the "--server" process, kept by its status watcher, and the
// progress cells of the main window's long work. Each cell has its own lock, held only for a
// copy or an update.

#include "libs/zqh_common/src/async/runtime.h"
#include "libs/zqh_common/src/lib/process_wide.h"
#include "src/ipc/data.h"

#include <cstdint>
#include <memory>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

namespace vantor::ui_ffi {

// One value behind its own mutex, held only for the copy or the replacement.
template <class T>
class StatusCell {
 public:
  T get() {
    std::lock_guard lock(mutex_);
    return value_;
  }
  void set(T value) {
    std::lock_guard lock(mutex_);
    value_ = std::move(value);
  }

 private:
  std::mutex mutex_;
  T value_{};
};

struct UiStatus {
  int32_t status_num = 0;  // online state (at most 1); -1 once the link to the server process dropped
  int64_t mouse_time = 0;
  uint64_t video_conn_count = 0;
};
UiStatus ui_status();
void set_ui_status(const UiStatus& status);

// Set once the watcher stored the server process's options; cleared when its link drops.
bool server_options_synced();
void set_server_options_synced(bool synced);

// The temporary password as the server process last reported it.
std::string ui_temporary_password();
void set_ui_temporary_password(std::string password);

// Changes this device's ID on every rendezvous server, then in the server process when all took
// it; blocks. The result text (empty for success), also left as the status below.
std::string change_id(std::string new_id, std::string old_id);

// The ID change: a single blank while it runs, then its result text (empty for success). Two
// changes that overlap leave the result of the one that ends last.
extern zqh_common::ProcessWide<StatusCell<std::string>> ASYNC_STATUS;

// Asynchronous HTTP requests of the UI by URL: a single blank while running, then the answer.
std::optional<std::string> async_http_status(const std::string& url);
void set_async_http_status(const std::string& url, std::string status);

// Whether the controlling permissions let a peer change settings; none until reported.
std::optional<bool> control_permissions_remote_modify();
void set_control_permissions_remote_modify(std::optional<bool> value);

// The status watcher keeps one link to the "--server" process's main channel: once a second it
// asks for the online state, the options, the ID, the temporary password, the video connection
// count and the remote-modify permission, stores the answers in the cells above and forwards
// what is sent through `SERVER_STATUS_SENDER`; a lost link sets `status_num` to -1 and is
// retried every second. It runs on a thread of its own from the first use until the process ends.
struct StatusWatcherQueue;

// The sending end of the watcher's queue. Its first use starts the watcher once, through the
// starter (by default the watcher's own thread; tests put another one in place). Messages wait
// in the queue while the link is down and go out in order after the next connection.
class ServerStatusSender {
 public:
  ServerStatusSender();
  // Makes sure the watcher runs.
  void ensure_watcher();
  // Queues `data` for the server process; never waits.
  void send(ipc::Data data);
  // The starter for the next start (the watcher counts as not started again).
  void set_starter(std::function<void()> start);
  // Whether the watcher was started (and not reset by `set_starter` since).
  bool started();
  std::shared_ptr<StatusWatcherQueue> queue() const { return queue_; }

 private:
  const std::shared_ptr<StatusWatcherQueue> queue_;
  std::mutex mutex_;
  std::function<void()> start_;
  bool started_ = false;
};
extern zqh_common::ProcessWide<ServerStatusSender> SERVER_STATUS_SENDER;

// What the watcher's thread runs (tests run it on a runtime of their own): it takes the queue
// of messages for the server process. In the connection manager's process (`is_cm_process`) the
// loss of the link quits the connection manager.
zqh_common::Task<void> watch_server_status(std::shared_ptr<StatusWatcherQueue> queue, bool is_cm_process);

}  // namespace vantor::ui_ffi
