#pragma once

// The pseudo-terminal layer of the terminal service: a shell started on a new pseudo-terminal
// (forkpty), its non-blocking master with a writer and a reader of its own, window-size
// changes (TIOCSWINSZ), and the shell process's exit query and kill. Linux only.

#include "libs/zqh_common/src/async/clock.h"
#include "libs/zqh_common/src/error.h"

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vantor::server::terminal_service {

// An owned file descriptor.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Fd& operator=(Fd&& other) noexcept;
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd();

  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

struct PtySize {
  uint16_t rows = 0;
  uint16_t cols = 0;
};

// What to run on the pseudo-terminal: the program and its arguments, environment entries set
// or removed on top of this process's environment, and the folder to start in (this process's
// own when empty or missing).
struct ShellCommand {
  std::string program;
  std::vector<std::string> args;
  std::vector<std::pair<std::string, std::string>> set_env;
  std::vector<std::string> unset_env;
  std::string working_dir;
};

// The shell started on a pseudo-terminal. Not copyable: exactly one holder reaps it.
class ShellProcess {
 public:
  // How long a hung-up shell and its foreground job get before they are killed.
  static constexpr std::chrono::seconds kKillGrace{2};

  explicit ShellProcess(pid_t pid) : pid_(pid) {}
  ShellProcess(ShellProcess&&) = default;
  ShellProcess& operator=(ShellProcess&&) = default;

  uint32_t pid() const { return static_cast<uint32_t>(pid_); }

  // Without waiting: the exit code once the shell has ended (128 + the signal for a shell ended
  // by one), nothing while it runs. Reaps it; later calls give the same code.
  zqh_common::Result<std::optional<int>> try_wait();

  // Hangs up the shell's process group and the terminal's foreground job (`foreground_group`,
  // when it is another group of the shell's session). Whatever of them still runs after
  // kKillGrace is killed by `finish_kill`.
  zqh_common::Result<void> kill(std::optional<pid_t> foreground_group);
  bool was_killed() const { return killed_at_.has_value(); }
  // After the grace: kills what is left of the hung-up groups; true once that is done (or
  // nothing was hung up). The shell is not reaped before, so its group id stays its own.
  bool finish_kill();

 private:
  pid_t pid_;
  std::optional<int> exit_code_;
  std::optional<zqh_common::Clock::TimePoint> killed_at_;
  std::optional<pid_t> foreground_group_;
  bool kill_finished_ = false;
};

// The master side of a pseudo-terminal with a shell on its other side.
class Pty {
 public:
  // Opens a pseudo-terminal of `size` and starts `command` on it as a session leader with the
  // terminal as its controlling terminal. Errors: "Failed to open PTY" or "Failed to spawn
  // command", each followed by the system's reason.
  static zqh_common::Result<std::pair<Pty, ShellProcess>> spawn(const ShellCommand& command, PtySize size);

  zqh_common::Result<void> resize(PtySize size);
  // The writing end (once) and a reading end, each its own descriptor of the non-blocking master.
  zqh_common::Result<Fd> take_writer();
  zqh_common::Result<Fd> reader();
  // The terminal's foreground process group, when there is one.
  std::optional<pid_t> foreground_group() const;

 private:
  explicit Pty(Fd master) : master_(std::move(master)) {}
  Fd master_;
  bool writer_taken_ = false;
};

// One read from a master: what is there, up to `length` bytes; 0 at end of stream (the shell's
// side has closed), or an error (WouldBlock when nothing is there yet).
zqh_common::Result<size_t> read_pty(const Fd& fd, char* buffer, size_t length);
// Waits at most `timeout_ms` until the descriptor can be read (or written when `for_write`).
void wait_pty(const Fd& fd, bool for_write, int timeout_ms);
// Writes all of the bytes, waiting while the terminal takes no more; gives up (with an error)
// when a wait of 100 ms ends with `give_up()` true, or once the shell's side has hung up.
zqh_common::Result<void> write_pty(const Fd& fd, std::string_view bytes, const std::function<bool()>& give_up);

}  // namespace vantor::server::terminal_service
