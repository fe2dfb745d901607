#include "src/server/child_processes.h"

#include "src/common/process.h"

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <utility>

namespace vantor::server {

StartedChild::StartedChild(StartedChild&& other) noexcept : pid_(other.pid_) {
  for (int i = 0; i < 3; ++i) fds_[i] = std::exchange(other.fds_[i], -1);
}

StartedChild& StartedChild::operator=(StartedChild&& other) noexcept {
  if (this != &other) {
    close_pipes();
    pid_ = other.pid_;
    for (int i = 0; i < 3; ++i) fds_[i] = std::exchange(other.fds_[i], -1);
  }
  return *this;
}

StartedChild::~StartedChild() { close_pipes(); }

void StartedChild::close_pipes() {
  for (int& fd : fds_) {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
}

void ChildProcessList::add(StartedChild child) {
  std::lock_guard lock(mutex_);
  children_.push_back(std::move(child));
}

zqh_common::Result<pid_t> ChildProcessList::start(const std::function<zqh_common::Result<StartedChild>()>& start) {
  std::lock_guard lock(mutex_);
  auto child = start();
  if (!child) return child.error();
  pid_t pid = child->pid();
  children_.push_back(std::move(*child));
  return pid;
}

namespace {
// Whether the child has exited (and is now collected). A failed question counts as "not yet".
bool has_exited(pid_t pid) {
  int status = 0;
  pid_t r;
  do {
    r = ::waitpid(pid, &status, WNOHANG);
  } while (r < 0 && errno == EINTR);
  return r == pid;
}
}  // namespace

std::vector<pid_t> ChildProcessList::reap_finished() {
  std::vector<pid_t> removed;
  std::lock_guard lock(mutex_);
  auto kept = std::remove_if(children_.begin(), children_.end(), [&](const StartedChild& child) {
    if (!has_exited(child.pid())) return false;
    removed.push_back(child.pid());
    return true;
  });
  children_.erase(kept, children_.end());  // the removed entries close their pipes
  return removed;
}

std::vector<pid_t> ChildProcessList::pids() const {
  std::lock_guard lock(mutex_);
  std::vector<pid_t> out;
  out.reserve(children_.size());
  for (const auto& child : children_) out.push_back(child.pid());
  return out;
}

ChildProcessList& child_processes() {
  // Never destroyed: the reaper thread still uses it while the process exits.
  static auto* list = new ChildProcessList;
  return *list;
}

void run_child_reaper(ChildProcessList& list, zqh_common::Clock& clock, std::stop_token stop) {
  while (!stop.stop_requested()) {
    list.reap_finished();
    clock.block_for(kChildReaperInterval);
  }
}

void child_reaper_thread() {
  for (;;) {
    child_processes().reap_finished();
    zqh_common::clock().block_for(kChildReaperInterval);
  }
}

void start_child_reaper() {
  static std::once_flag once;
  std::call_once(once, [] { common::spawn_thread(child_reaper_thread); });
}

}  // namespace vantor::server
