#include "src/server/terminal_service/pty.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

extern char** environ;

namespace vantor::server::terminal_service {
namespace {

zqh_common::Error system_error(const std::string& what, int err) {
  return zqh_common::Error::other(what + ": " + std::strerror(err));
}

// The child's environment: this process's, with the command's changes.
std::vector<std::string> child_environment(const ShellCommand& command) {
  std::vector<std::string> env;
  auto changed = [&](std::string_view entry) {
    const auto name = entry.substr(0, entry.find('='));
    for (const auto& n : command.unset_env) {
      if (name == n) return true;
    }
    for (const auto& [n, v] : command.set_env) {
      if (name == n) return true;
    }
    return false;
  };
  for (char** e = environ; e && *e; ++e) {
    if (!changed(*e)) env.emplace_back(*e);
  }
  for (const auto& [n, v] : command.set_env) env.push_back(n + "=" + v);
  return env;
}

std::vector<char*> pointers(std::vector<std::string>& texts) {
  std::vector<char*> out;
  for (auto& t : texts) out.push_back(t.data());
  out.push_back(nullptr);
  return out;
}

// In the forked child: only async-signal-safe calls until exec.
[[noreturn]] void exec_child(const char* program, char* const* argv, char* const* envp, const char* dir,
                             int error_pipe) {
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  for (int sig = 1; sig < NSIG; ++sig) sigaction(sig, &dfl, nullptr);
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  // Descriptors of the server (sockets, other terminals) do not reach the shell.
  close_range(3, ~0U, CLOSE_RANGE_CLOEXEC);
  // A start folder that cannot be entered leaves the server's: better than no shell.
  if (dir[0] != '\0') (void)!chdir(dir);
  execve(program, argv, envp);
  const int err = errno;
  (void)!write(error_pipe, &err, sizeof err);
  _exit(127);
}

}  // namespace

Fd& Fd::operator=(Fd&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

Fd::~Fd() {
  if (fd_ >= 0) ::close(fd_);
}

zqh_common::Result<std::pair<Pty, ShellProcess>> Pty::spawn(const ShellCommand& command, PtySize size) {
  std::vector<std::string> args{command.program};
  args.insert(args.end(), command.args.begin(), command.args.end());
  auto env = child_environment(command);
  auto argv = pointers(args);
  auto envp = pointers(env);

  int error_pipe[2];
  if (pipe2(error_pipe, O_CLOEXEC) != 0) return system_error("Failed to spawn command", errno);
  Fd pipe_read(error_pipe[0]), pipe_write(error_pipe[1]);

  winsize ws{};
  ws.ws_row = size.rows;
  ws.ws_col = size.cols;
  int master_fd = -1;
  const pid_t pid = forkpty(&master_fd, nullptr, nullptr, &ws);
  if (pid < 0) return system_error("Failed to open PTY", errno);
  if (pid == 0) exec_child(command.program.c_str(), argv.data(), envp.data(), command.working_dir.c_str(), error_pipe[1]);

  Fd master(master_fd);
  pipe_write = Fd();
  fcntl(master.get(), F_SETFD, FD_CLOEXEC);
  fcntl(master.get(), F_SETFL, fcntl(master.get(), F_GETFL) | O_NONBLOCK);

  // The pipe closes at exec; an errno on it means the exec failed.
  int exec_errno = 0;
  ssize_t got;
  do {
    got = ::read(pipe_read.get(), &exec_errno, sizeof exec_errno);
  } while (got < 0 && errno == EINTR);
  if (got == sizeof exec_errno) {
    int status;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return system_error("Failed to spawn command", exec_errno);
  }
  return std::make_pair(Pty(std::move(master)), ShellProcess(pid));
}

zqh_common::Result<void> Pty::resize(PtySize size) {
  winsize ws{};
  ws.ws_row = size.rows;
  ws.ws_col = size.cols;
  if (ioctl(master_.get(), TIOCSWINSZ, &ws) != 0) return system_error("resize", errno);
  return {};
}

zqh_common::Result<Fd> Pty::take_writer() {
  if (writer_taken_) return zqh_common::Error::other("cannot take writer more than once");
  const int fd = fcntl(master_.get(), F_DUPFD_CLOEXEC, 0);
  if (fd < 0) return system_error("dup", errno);
  writer_taken_ = true;
  return Fd(fd);
}

zqh_common::Result<Fd> Pty::reader() {
  const int fd = fcntl(master_.get(), F_DUPFD_CLOEXEC, 0);
  if (fd < 0) return system_error("dup", errno);
  return Fd(fd);
}

std::optional<pid_t> Pty::foreground_group() const {
  const pid_t group = tcgetpgrp(master_.get());
  if (group <= 0) return std::nullopt;
  return group;
}

zqh_common::Result<std::optional<int>> ShellProcess::try_wait() {
  if (exit_code_) return exit_code_;
  int status = 0;
  pid_t r;
  do {
    r = waitpid(pid_, &status, WNOHANG);
  } while (r < 0 && errno == EINTR);
  if (r < 0) return system_error("waitpid", errno);
  if (r == 0) return std::optional<int>();
  exit_code_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return exit_code_;
}

zqh_common::Result<void> ShellProcess::kill(std::optional<pid_t> foreground_group) {
  if (exit_code_ || killed_at_) return {};
  if (::kill(-pid_, SIGHUP) != 0 && errno != ESRCH) return system_error("kill", errno);
  if (foreground_group && *foreground_group != pid_ && getsid(*foreground_group) == pid_) {
    // A stopped job must run to take the hang-up.
    ::kill(-*foreground_group, SIGHUP);
    ::kill(-*foreground_group, SIGCONT);
    foreground_group_ = foreground_group;
  }
  killed_at_ = zqh_common::clock().now();
  return {};
}

bool ShellProcess::finish_kill() {
  if (!killed_at_ || kill_finished_) return true;
  if (zqh_common::clock().now() - *killed_at_ < kKillGrace) return false;
  // A group whose leader has gone may have had its id given to an unrelated process: only a
  // leader still in the shell's session is the job that was hung up.
  if (foreground_group_ && getpgid(*foreground_group_) == *foreground_group_ && getsid(*foreground_group_) == pid_)
    ::kill(-*foreground_group_, SIGKILL);
  // The shell is not reaped yet, so its group id cannot have been reused.
  if (!exit_code_) ::kill(-pid_, SIGKILL);
  kill_finished_ = true;
  return true;
}

zqh_common::Result<size_t> read_pty(const Fd& fd, char* buffer, size_t length) {
  // The terminal hands over output in small pieces: take what is there, up to `length`.
  size_t got = 0;
  while (got < length) {
    const ssize_t n = ::read(fd.get(), buffer + got, length - got);
    if (n > 0) {
      got += static_cast<size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (got > 0) break;  // the end or the error shows at the next read
    if (n == 0) return size_t{0};
    if (errno == EAGAIN) return zqh_common::Error{zqh_common::ErrorKind::WouldBlock, "would block"};
    // The master reads EIO once the last descriptor of the shell's side has closed.
    if (errno == EIO) return size_t{0};
    return system_error("read", errno);
  }
  return got;
}

void wait_pty(const Fd& fd, bool for_write, int timeout_ms) {
  pollfd p{fd.get(), static_cast<short>(for_write ? POLLOUT : POLLIN), 0};
  ::poll(&p, 1, timeout_ms);
}

zqh_common::Result<void> write_pty(const Fd& fd, std::string_view bytes, const std::function<bool()>& give_up) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd.get(), bytes.data(), bytes.size());
    if (n > 0) {
      bytes.remove_prefix(static_cast<size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno != EAGAIN) return system_error("write", errno);
    pollfd p{fd.get(), POLLOUT, 0};
    const int ready = ::poll(&p, 1, 100);
    // Once the shell's side has closed nothing takes input again, and each wait ends at once.
    if (ready > 0 && (p.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0)
      return zqh_common::Error::other("the terminal has hung up");
    if (ready == 0 && give_up()) return zqh_common::Error::other("the terminal takes no more input");
  }
  return {};
}

}  // namespace vantor::server::terminal_service
