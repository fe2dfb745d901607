#include "src/privacy_mode/linux/watchdog.h"

#include "libs/zqh_common/src/lib/log.h"
#include "src/privacy_mode/linux/saved_state.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

extern char** environ;

namespace vantor::privacy_mode::linux_x11 {

namespace fs = std::filesystem;

namespace {

auto log() { return zqh_common::log::target("vantor::privacy_mode::linux"); }

constexpr char kReleased = 'r';

}  // namespace

std::optional<Watchdog> Watchdog::start(const fs::path& program, const fs::path& state_path) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return std::nullopt;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // dup2 onto a new number clears close-on-exec there; only that end reaches the watchdog.
  posix_spawn_file_actions_adddup2(&actions, fds[0], kWatchdogFd);
  // It outlives the server's sockets: a copy of one would keep a closed connection open.
  posix_spawn_file_actions_addclosefrom_np(&actions, kWatchdogFd + 1);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  // Its own session: a signal to the server's process group does not reach it. A service
  // manager stops a unit with SIGTERM to each of its processes: the watchdog must outlive that
  // to put the screen back, so it starts with SIGTERM blocked (until it ignores it).
  sigset_t mask;
  sigemptyset(&mask);
  sigaddset(&mask, SIGTERM);
  posix_spawnattr_setsigmask(&attr, &mask);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK);
  const std::string program_text = program.string();
  const std::string state_text = state_path.string();
  char* argv[] = {const_cast<char*>(program_text.c_str()), const_cast<char*>(state_text.c_str()), nullptr};
  pid_t pid = -1;
  const int rc = ::posix_spawn(&pid, program_text.c_str(), &actions, &attr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  ::close(fds[0]);
  if (rc != 0) {
    ::close(fds[1]);
    log()->error("Cannot start the privacy mode watchdog {}: {}", program_text, std::strerror(rc));
    return std::nullopt;
  }
  return Watchdog(fds[1], pid);
}

Watchdog::Watchdog(Watchdog&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), pid_(std::exchange(other.pid_, -1)) {}

Watchdog& Watchdog::operator=(Watchdog&& other) noexcept {
  if (this != &other) {
    release();
    fd_ = std::exchange(other.fd_, -1);
    pid_ = std::exchange(other.pid_, -1);
  }
  return *this;
}

Watchdog::~Watchdog() { release(); }

void Watchdog::release() {
  if (fd_ >= 0) {
    const char released = kReleased;
    while (::write(fd_, &released, 1) < 0 && errno == EINTR) {
    }
    ::close(fd_);
    fd_ = -1;
  }
  if (pid_ > 0) {
    while (::waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
    }
    pid_ = -1;
  }
}

fs::path default_watchdog_program() {
  std::error_code ec;
  const auto self = fs::read_symlink("/proc/self/exe", ec);
  return self.parent_path() / "vantor-privacy-watchdog";
}

int run_watchdog(int fd, const fs::path& state_path, const InputDevicesFactory& devices) {
  char byte = 0;
  ssize_t n;
  while ((n = ::read(fd, &byte, 1)) < 0 && errno == EINTR) {
  }
  if (n == 1 && byte == kReleased) return 0;
  log()->warn("The server ended while privacy mode was on, restoring {}", state_path.string());
  return restore_leftover_state(state_path, devices) ? 0 : 1;
}

}  // namespace vantor::privacy_mode::linux_x11
