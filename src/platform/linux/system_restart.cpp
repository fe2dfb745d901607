#include "src/platform/linux/system_restart.h"

#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <string>

extern char** environ;

namespace vantor::platform {

namespace {

// "systemctl reboot", started directly (no shell) and waited for.
class SystemdRestart final : public SystemRestart {
 public:
  zqh_common::Result<void> restart() override {
    char program[] = "systemctl";
    char command[] = "reboot";
    char* argv[] = {program, command, nullptr};
    pid_t pid = -1;
    if (int rc = posix_spawnp(&pid, program, nullptr, nullptr, argv, environ); rc != 0) {
      return zqh_common::Error::other(std::string("cannot run systemctl: ") + std::strerror(rc));
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
      if (errno != EINTR) return zqh_common::Error::other(std::string("cannot wait for systemctl: ") + std::strerror(errno));
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      return zqh_common::Error::other("systemctl reboot failed with status " +
                                      std::to_string(WIFEXITED(status) ? WEXITSTATUS(status) : -1));
    }
    return {};
  }
};

std::mutex g_mutex;
std::shared_ptr<SystemRestart> g_installed;

}  // namespace

std::shared_ptr<SystemRestart> system_restart() {
  std::lock_guard lock(g_mutex);
  if (!g_installed) g_installed = std::make_shared<SystemdRestart>();
  return g_installed;
}

void set_system_restart(std::shared_ptr<SystemRestart> restart) {
  std::lock_guard lock(g_mutex);
  g_installed = std::move(restart);
}

}  // namespace vantor::platform
