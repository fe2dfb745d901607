#include "src/platform/linux/installation.h"

#include "libs/zqh_common/src/config/config.h"
#include "libs/zqh_common/src/config/paths.h"
#include "libs/zqh_common/src/lib/log.h"
#include "src/common/process.h"
#include "src/ipc/client.h"
#include "src/platform/linux/console_owner.h"
#include "src/platform/linux/script_runner.h"
#include "src/platform/linux/service_units.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <thread>
#include <vector>

namespace vantor::platform {
namespace {

namespace fs = std::filesystem;
namespace cfg = zqh_common::config;
using namespace std::chrono_literals;

// Run as root with: 1-8 the four unit files as path and text pairs (the link handler entry last),
// 9 the user's configuration folder, 10 the root service's, 11 that user's uid, 12 systemctl, 13 the
// system unit's name, 14 the user unit's, 15 the console user's name (may be empty), 16 the links'
// type. The link handler entry is registered the standard way where the desktop tools exist: the
// menu's cache, and the console user's default for our links (as that user, who owns the choice). The user's records go to the root
// service before it first starts, so it begins with this device's identity and settings. Only a
// regular file of that user is taken: `cp -a` follows no link and reads no special file, the copy
// is checked inside the root-only folder and renamed into place.
constexpr std::string_view kInstallScript = R"sh(set -u
write_file() {
  mkdir -p -m 0755 "$(dirname "$1")" && printf '%s' "$2" > "$1.tmp" && chmod 0644 "$1.tmp" && mv -f "$1.tmp" "$1" &&
    chown 0:0 "$1" 2>/dev/null
  return 0
}
write_file "$1" "$2"
write_file "$3" "$4"
write_file "$5" "$6"
write_file "$7" "$8"
command -v update-desktop-database >/dev/null 2>&1 && update-desktop-database -q "$(dirname "$7")" 2>/dev/null
if [ -n "${15}" ] && command -v xdg-mime >/dev/null 2>&1 && command -v runuser >/dev/null 2>&1; then
  runuser -u "${15}" -- xdg-mime default "$(basename "$7")" "${16}" 2>/dev/null
fi
mkdir -p -m 0700 "${10}"
for name in Vantor.toml Vantor2.toml; do
  record="$9/$name" tmp="${10}/.$name.tmp"
  [ -e "$record" ] || [ -L "$record" ] || continue
  rm -rf -- "$tmp"
  if [ -f "$record" ] && [ ! -L "$record" ] && cp -a -- "$record" "$tmp" && [ -f "$tmp" ] && [ ! -L "$tmp" ] &&
    [ "$(stat -c %u -- "$tmp")" = "${11}" ] && chown 0:0 "$tmp" && chmod 0600 "$tmp" && mv -f -- "$tmp" "${10}/$name"; then
    :
  else
    printf '%s\n' "Not copying $record: not a regular file of user ${11}" >&2
  fi
  rm -rf -- "$tmp"
done
"${12}" daemon-reload 2>/dev/null
"${12}" disable --now "${13}" 2>/dev/null
"${12}" enable --now "${13}" 2>/dev/null
# Every user's graphical session starts the server from now on; the console user's starts now.
"${12}" --global enable "${14}" 2>/dev/null
[ -n "${15}" ] && "${12}" --user --machine="${15}@" start "${14}" 2>/dev/null
exit 0
)sh";

// Run as root with: systemctl, the system unit's name, the four unit files, the user unit's name
// and the name of the console user whose server it stops (empty: none): the installation taken back.
constexpr std::string_view kUninstallScript = R"sh(set -u
[ -n "$8" ] && "$1" --user --machine="$8@" stop "$7" 2>/dev/null;
"$1" --global disable "$7" 2>/dev/null;
"$1" disable --now "$2" 2>/dev/null;
rm -f "$3";
rm -f "$4";
rm -f "$5";
rm -f "$6";
command -v update-desktop-database >/dev/null 2>&1 && update-desktop-database -q "$(dirname "$6")" 2>/dev/null;
"$1" daemon-reload 2>/dev/null;
exit 0
)sh";

struct Units {
  UnitFile system, user, autostart, links;
};

Units units() {
  auto files = service_unit_files(install_environment().root);
  return {files.at(0), files.at(1), files.at(2), files.at(3)};
}

// `script` as root: pkexec shows the administrator prompt.
zqh_common::Result<ProgramRun> run_root_script(std::string_view script, const std::vector<std::string>& args) {
  return platform::run_as_administrator(install_environment().pkexec, script, args);
}

// The console user's name for a root script: empty when nobody is at the screen, none when the
// name is not a plain one.
std::optional<std::string> plain_console_user() {
  auto [user, uid] = install_environment().console_user();
  if (!user.empty() && (!is_plain_user_name(user) || !uid)) {
    zqh_common::log::target("vantor::platform")->error("Refusing to run for the console user name {}", user);
    return std::nullopt;
  }
  return user;
}

std::atomic<bool> root_install_running{false};
// From the request to the end of its thread.
std::atomic<bool> install_requested{false};

void install_in_background() {
  // One installation at a time: a second request while the first one waits for its prompt
  // would stack a second administrator prompt and run the root script twice at once.
  if (install_requested.exchange(true)) {
    zqh_common::log::target("vantor::platform")->info("An installation is already running");
    return;
  }
  // Let go when the thread ends, or when it cannot be started.
  std::shared_ptr<void> requested(nullptr, [](void*) { install_requested = false; });
  common::spawn_thread([agent = units().user.path, requested] {
    auto log = zqh_common::log::target("vantor::platform");
    const auto user = plain_console_user();
    if (!user) return;
    const RootInstall job = root_install(*user);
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
    // The root script has started the console user's server.
    log->info("launch server");
  });
}

void uninstall_service(std::string_view script, bool show_new_window) {
  auto log = zqh_common::log::target("vantor::platform");
  const auto user = plain_console_user();
  if (!user) return;
  // The console user's own removal (the tray of that user's server, its UI) stops that user's
  // server itself below, once "stop-service" is recorded: stopped by the root script, the server
  // whose tray asked would end before it records the stop, and a later launch would serve again.
  const auto console_uid = install_environment().console_user().second;
  const std::string stopped_by_script = console_uid && *console_uid == ::getuid() ? std::string() : *user;
  const Units u = units();
  if (auto ran = run_root_script(script, {install_environment().systemctl, system_unit_name(), u.system.path,
                                          u.user.path, u.autostart.path, u.links.path, user_unit_name(),
                                          stopped_by_script});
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
  (void)ipc::set_option("stop-service", "Y");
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

std::pair<std::string, std::optional<uid_t>> console_user_of_seat() {
  const std::string name = get_console_owner("-l");
  const std::string uid = get_console_owner("-n");
  if (name.empty() || name == "root" || uid.empty() || uid == "0") return {"", std::nullopt};
  return {name, static_cast<uid_t>(std::stoul(uid))};
}

bool is_plain_user_name(std::string_view name) {
  if (name.empty() || name.size() > 32) return false;
  if (!std::isalpha(static_cast<unsigned char>(name[0])) && name[0] != '_') return false;
  for (size_t i = 1; i < name.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(name[i]);
    const bool last_dollar = c == '$' && i + 1 == name.size();
    if (!std::isalnum(c) && c != '_' && c != '-' && c != '.' && !last_dollar) return false;
  }
  return true;
}

RootInstall root_install(const std::string& console_user) {
  const Units u = units();
  const fs::path root_records = install_environment().root / "etc" / cfg::kDirName;
  return {common::replace_app_identifiers(std::string(kInstallScript)),
          {u.system.path, u.system.text, u.user.path, u.user.text, u.autostart.path, u.autostart.text,
           u.links.path, u.links.text, cfg::config_dir(), root_records, std::to_string(::getuid()),
           install_environment().systemctl, system_unit_name(), user_unit_name(), console_user, link_mime_type()}};
}

bool is_in_install_dir(const fs::path& executable) {
  if (!executable.is_absolute()) return false;
  const fs::path exe = executable.lexically_normal();
  const fs::path dir(kInstallDir);
  const auto [in_exe, in_dir] = std::mismatch(exe.begin(), exe.end(), dir.begin(), dir.end());
  return in_dir == dir.end() && in_exe != exe.end() && !in_exe->empty();
}

bool is_installed() {
  std::error_code ec;
  const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  return !ec && is_in_install_dir(exe);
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
