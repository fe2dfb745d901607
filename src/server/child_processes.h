#pragma once

// The child processes this server process started (the connection manager, the whiteboard)
// and the reaper that collects them once they end, so that none lingers as a zombie.
//
// The list is process-wide and guarded by one mutex; starters append under it, the reaper
// holds it for one pass of non-blocking exit checks. A child leaves the list only when the
// system reports that it has exited; one whose state cannot be read stays and is asked again.

#include "libs/zqh_common/src/async/clock.h"
#include "libs/zqh_common/src/error.h"

#include <sys/types.h>

#include <functional>
#include <mutex>
#include <stop_token>
#include <vector>

namespace vantor::server {

// One started child: its process id and the parent's ends of its standard input, output and
// error pipes (-1 when absent), closed when the entry goes.
class StartedChild {
 public:
  explicit StartedChild(pid_t pid, int stdin_fd = -1, int stdout_fd = -1, int stderr_fd = -1)
      : pid_(pid), fds_{stdin_fd, stdout_fd, stderr_fd} {}
  StartedChild(StartedChild&& other) noexcept;
  StartedChild& operator=(StartedChild&& other) noexcept;
  StartedChild(const StartedChild&) = delete;
  StartedChild& operator=(const StartedChild&) = delete;
  ~StartedChild();

  pid_t pid() const { return pid_; }

 private:
  void close_pipes();

  pid_t pid_;
  int fds_[3];
};

class ChildProcessList {
 public:
  void add(StartedChild child);
  // Runs `start` under the list's lock and appends the child it started.
  zqh_common::Result<pid_t> start(const std::function<zqh_common::Result<StartedChild>()>& start);
  // One reaper pass: every child that has exited is removed (its pipes closed), the others keep
  // their order. Returns the ids removed.
  std::vector<pid_t> reap_finished();
  std::vector<pid_t> pids() const;

 private:
  mutable std::mutex mutex_;
  std::vector<StartedChild> children_;
};

// The process-wide list.
ChildProcessList& child_processes();

inline constexpr auto kChildReaperInterval = std::chrono::milliseconds(100);

// The reaper: a pass over `list`, then a pause of kChildReaperInterval on `clock`, until
// `stop` is requested (checked after each pause).
void run_child_reaper(ChildProcessList& list, zqh_common::Clock& clock, std::stop_token stop);
// The reaper of the process-wide list on the process clock, for the life of the process.
void child_reaper_thread();
// Starts `child_reaper_thread` on a detached thread; later calls do nothing.
void start_child_reaper();

}  // namespace vantor::server
