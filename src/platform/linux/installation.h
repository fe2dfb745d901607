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
#include <vector>

namespace vantor::platform {

// Where the installation looks and which programs it runs; tests point them at stand-ins.
struct InstallEnvironment {
  std::filesystem::path root = "/";  // the unit files and the root service's records live below it
  std::string pkexec = "pkexec";
  std::string systemctl = "systemctl";
  // Ends the application once its jobs are gone.
  std::function<void()> quit_application;
};
InstallEnvironment& install_environment();

// The running executable lies below the install folder (a plain prefix test).
bool is_installed();

// Both units exist. With `prompt`, starts the installation in the background instead and
// answers false at once.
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

// The root half of the installation: our script ("install.sh") and its parameters. It writes the
// three entries, copies this user's two records into the root service's folder before that first
// starts, reloads systemd and enables and starts the system unit. The update runs it too, for a
// first install.
struct RootInstall {
  std::string script;
  std::vector<std::string> args;
};
RootInstall root_install();

// The user half, after the root one: this user's unit enabled and started.
zqh_common::Result<ProgramRun> enable_user_unit();

// The scripts run as root, by name ("install.sh", "uninstall.sh").
std::optional<std::string_view> embedded_asset_by_name(std::string_view name);

}  // namespace vantor::platform
