#pragma once

// The installed copy and its service-manager jobs: whether this program runs from the install
// folder, whether the root service's system unit and the user unit of "Vantor --server" are in
// place, installing them (one administrator prompt through pkexec running our own script) and
// removing them. Nothing is cached: every question looks at the files again.

#include "libs/zqh_common/src/error.h"
#include "src/platform/linux/script_runner.h"

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <sys/types.h>

namespace vantor::platform {

// The name and uid of the user at the screen, from the seat; an empty name when nobody (or root)
// is logged in there.
std::pair<std::string, std::optional<uid_t>> console_user_of_seat();

// A login name that is safe to hand on: a letter or "_" first, then letters, digits, "_", "-",
// "." (a trailing "$" allowed), at most 32 characters.
bool is_plain_user_name(std::string_view name);

// Where the installation looks and which programs it runs; tests point them at stand-ins.
struct InstallEnvironment {
  std::filesystem::path root = "/";  // the unit files and the root service's records live below it
  std::string pkexec = "pkexec";
  std::string systemctl = "systemctl";
  std::function<std::pair<std::string, std::optional<uid_t>>()> console_user = console_user_of_seat;
  // Ends the application once its jobs are gone.
  std::function<void()> quit_application;
};
InstallEnvironment& install_environment();

// The running executable lies below the install folder.
bool is_installed();
// `executable` (absolute) lies below the install folder, compared component by component: a
// sibling such as "/opt/vantor.old" is not the installed copy.
bool is_in_install_dir(const std::filesystem::path& executable);

// Both units exist. With `prompt`, starts the installation in the background instead (unless
// one started here is still running) and answers false at once.
bool is_installed_daemon(bool prompt);
// The root half of an installation started here is running (the server registers nowhere and
// keeps no connections meanwhile).
bool installing_service();

// Removes the units when both exist (on this thread when `sync`, else on a new one); false when
// they do not or the script is missing.
bool request_uninstall_service(bool show_new_window, bool sync);

// The units' names: the root service's system unit and the user unit of "Vantor --server".
std::string system_unit_name();
std::string user_unit_name();

// The installation: our root script ("install.sh") and its parameters. It writes the four
// entries (registering the link handler with the desktop's tools where they exist), copies this user's two records (regular files of this user only, never through a link)
// into the root service's folder before that first starts, reloads systemd, enables and starts
// the system unit, enables the user unit for every user and starts it for `console_user` (none
// when empty). The update runs it too, for a first install.
struct RootInstall {
  std::string script;
  std::vector<std::string> args;
};
RootInstall root_install(const std::string& console_user);

// The scripts run as root, by name ("install.sh", "uninstall.sh").
std::optional<std::string_view> embedded_asset_by_name(std::string_view name);

}  // namespace vantor::platform
