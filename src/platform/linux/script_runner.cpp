#include "src/platform/linux/script_runner.h"

#include <spawn.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

extern char** environ;

namespace vantor::platform {
namespace {

// An anonymous file the child writes to: no pipe to drain while waiting, so nothing can block.
class CaptureFile {
 public:
  CaptureFile() : fd_(::memfd_create("vantor-capture", MFD_CLOEXEC)) {}
  ~CaptureFile() {
    if (fd_ >= 0) ::close(fd_);
  }
  CaptureFile(const CaptureFile&) = delete;
  CaptureFile& operator=(const CaptureFile&) = delete;
  int fd() const { return fd_; }
  std::string read_all() const {
    std::string text;
    char buf[4096];
    for (off_t at = 0;;) {
      const ssize_t n = ::pread(fd_, buf, sizeof buf, at);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return text;
      text.append(buf, static_cast<size_t>(n));
      at += n;
    }
  }

 private:
  int fd_;
};

}  // namespace

zqh_common::Result<ProgramRun> run_program(const std::vector<std::string>& args, bool capture) {
  if (args.empty()) return zqh_common::Error::other("no program to run");
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  CaptureFile out, err;
  if (capture && (out.fd() < 0 || err.fd() < 0))
    return zqh_common::Error::other(std::string("cannot capture output: ") + std::strerror(errno));
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (capture) {
    posix_spawn_file_actions_adddup2(&actions, out.fd(), STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, err.fd(), STDERR_FILENO);
  }
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  pid_t pid = -1;
  const int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return zqh_common::Error::other(std::string(argv[0]) + ": " + std::strerror(rc));
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return zqh_common::Error::other(args[0] + ": cannot wait: " + std::strerror(errno));
  }
  ProgramRun run;
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  if (capture) {
    run.out = out.read_all();
    run.err = err.read_all();
  }
  return run;
}

zqh_common::Result<ProgramRun> run_as_administrator(const std::string& pkexec, std::string_view script,
                                                    const std::vector<std::string>& args, bool capture) {
  std::vector<std::string> argv = {pkexec, "/bin/sh", "-c", std::string(script), "sh"};
  argv.insert(argv.end(), args.begin(), args.end());
  return run_program(argv, capture);
}

}  // namespace vantor::platform
