#include "src/platform/linux/system_restart.h"

#include "src/platform/linux/script_runner.h"

#include <mutex>
#include <string>

namespace vantor::platform {

namespace {

// "systemctl reboot", started directly (no shell) and waited for.
class SystemdRestart final : public SystemRestart {
 public:
  zqh_common::Result<void> restart() override {
    const auto run = run_program({"systemctl", "reboot"});
    if (!run) return zqh_common::Error::other("cannot run systemctl: " + run.error().message);
    if (run->status != 0)
      return zqh_common::Error::other("systemctl reboot failed with status " + std::to_string(run->status));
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
