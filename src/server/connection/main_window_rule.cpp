#include "src/server/connection/main_window_rule.h"

#include "libs/zqh_common/src/config/config.h"
#include "src/common/process.h"
#include "src/common/utils.h"

namespace vantor::server {

MainWindowProbe& main_window_probe() {
  static MainWindowProbe probe{common::is_server_process, common::is_process_running, common::get_os_username};
  return probe;
}

std::optional<std::string> main_window_refusal() {
  auto& probe = main_window_probe();
  if (!probe.is_server_process() || zqh_common::config::Config::get_option("allow-only-conn-window-open") != "Y") {
    return std::nullopt;
  }
  // Only root may look at other users' processes.
  const bool current_user_only = probe.os_username() != "root";
  if (probe.is_process_running("", current_user_only)) return std::nullopt;
  return std::string(kMainWindowNotOpenText);
}

}  // namespace vantor::server
