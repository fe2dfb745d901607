#include "src/platform/linux/installation.h"

#include "libs/zqh_common/src/config/config.h"
#include "libs/zqh_common/src/config/paths.h"
#include "libs/zqh_common/src/lib/log.h"
#include "src/common/process.h"
#include "src/ipc/client.h"
#include "src/platform/linux/script_runner.h"
#include "src/platform/linux/service_units.h"

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <thread>
#include <vector>

namespace vantor::platform {
namespace {

namespace fs = std::filesystem;
namespace cfg = zqh_common::config;
using namespace std::chrono_literals;

// Run as root with: the three unit files as path and text pairs, the user's configuration
// folder, the root service's, systemctl and the system unit's name. The user's records go to the
// root service before it first starts, so it begins with this device's identity and settings.
constexpr std::string_view kInstallScript = R"sh(set -u
write_file() {
  mkdir -p -m 0755 "$(dirname "$1")" && printf '%s' "$2" > "$1.tmp" && chmod 0644 "$1.tmp" && mv -f "$1.tmp" "$1" &&
    chown 0:0 "$1" 2>/dev/null
  return 0
}
write_file "$1" "$2"
write_file "$3" "$4"
write_file "$5" "$6"
mkdir -p -m 0700 "$8"
for name in Vantor.toml Vantor2.toml; do
  [ -f "$7/$name" ] && cp -f "$7/$name" "$8/$name" && chmod 0600 "$8/$name"
done
"$9" daemon-reload 2>/dev/null
"$9" disable --now "${10}" 2>/dev/null
"$9" enable --now "${10}" 2>/dev/null
exit 0
)sh";

// Run as root with: systemctl, the system unit's name and the three unit files.
constexpr std::string_view kUninstallScript = R"sh(set -u
"$1" disable --now "$2" 2>/dev/null;
rm -f "$3";
rm -f "$4";
rm -f "$5";
"$1" daemon-reload 2>/dev/null;
exit 0
)sh";

struct Units {
  UnitFile system, user, autostart;
};

Units units() {
  auto files = service_unit_files(install_environment().root);
  return {files.at(0), files.at(1), files.at(2)};
}

// `script` as root: pkexec shows the administrator prompt.
zqh_common::Result<ProgramRun> run_root_script(std::string_view script, const std::vector<std::string>& args) {
  return platform::run_as_administrator(install_environment().pkexec, script, args);
}

std::atomic<bool> root_install_running{false};

void install_in_background() {
  common::spawn_thread([job = root_install(), agent = units().user.path] {
    auto log = zqh_common::log::target("vantor::platform");
    root_install_running = true;
    auto ran = run_root_script(job.script, job.args);
    root_install_running = false;
    if (!ran) {
      log->error("run pkexec failed: {}", ran.error().message);
      return;
    }
    std::error_code ec;
    const bool installed = fs::exists(agent, ec);
    log->info("Agent file {} installed: {}", agent.string(), installed);
    if (!installed) return;
    log->info("launch server");
    (void)enable_user_unit();
  });
}

void uninstall_service(std::string_view script, bool show_new_window) {
  auto log = zqh_common::log::target("vantor::platform");
  const Units u = units();
  if (auto ran = run_root_script(
          script, {install_environment().systemctl, system_unit_name(), u.system.path, u.user.path, u.autostart.path});
      !ran) {
    log->error("run pkexec failed: {}", ran.error().message);
    return;
  }
  std::error_code ec;
  const bool gone = !fs::exists(u.user.path, ec);
  log->info("Agent file {} uninstalled: {}", u.user.path.string(), gone);
  // A cancelled prompt leaves everything as it was.
  if (!gone) return;
  if (!show_new_window) {
    (void)ipc::send_url_scheme("close");
    std::this_thread::sleep_for(300ms);
  }
  ipc::set_option("stop-service", "Y");
  (void)run_program({install_environment().systemctl, "--user", "stop", user_unit_name()});
  if (show_new_window) {
    (void)common::run_me({});
    std::this_thread::sleep_for(300ms);
  }
  if (install_environment().quit_application) install_environment().quit_application();
}

}  // namespace

InstallEnvironment& install_environment() {
  static InstallEnvironment environment{.quit_application = [] { std::exit(0); }};
  return environment;
}

std::string system_unit_name() { return common::get_app_identifier() + "_service.service"; }
std::string user_unit_name() { return common::get_app_identifier() + "_server.service"; }

RootInstall root_install() {
  const Units u = units();
  const fs::path root_records = install_environment().root / "etc" / cfg::kDirName;
  return {common::replace_app_identifiers(std::string(kInstallScript)),
          {u.system.path, u.system.text, u.user.path, u.user.text, u.autostart.path, u.autostart.text,
           cfg::config_dir(), root_records, install_environment().systemctl, system_unit_name()}};
}

zqh_common::Result<ProgramRun> enable_user_unit() {
  return run_program({install_environment().systemctl, "--user", "enable", "--now", user_unit_name()});
}

bool is_installed() {
  std::error_code ec;
  const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return false;
  return exe.string().starts_with(std::string(kInstallDir));
}

bool installing_service() { return root_install_running; }

bool is_installed_daemon(bool prompt) {
  if (prompt) {
    install_in_background();
    return false;
  }
  const Units u = units();
  std::error_code ec;
  return fs::exists(u.system.path, ec) && fs::exists(u.user.path, ec);
}

bool request_uninstall_service(bool show_new_window, bool sync) {
  if (!is_installed_daemon(false)) return false;
  auto asset = embedded_asset_by_name("uninstall.sh");
  if (!asset) return false;
  std::string script = common::replace_app_identifiers(std::string(*asset));
  if (sync) {
    uninstall_service(script, show_new_window);
  } else {
    common::spawn_thread([script = std::move(script), show_new_window] { uninstall_service(script, show_new_window); });
  }
  return true;
}

std::optional<std::string_view> embedded_asset_by_name(std::string_view name) {
  if (name == "install.sh") return kInstallScript;
  if (name == "uninstall.sh") return kUninstallScript;
  return std::nullopt;
}

}  // namespace vantor::platform
