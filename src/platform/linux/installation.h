#pragma once

// The installed copy and its service-manager jobs: whether this program runs from the install
// folder, whether the root service's system unit and the user unit of "Vantor --server" are in
// place, installing them (one administrator prompt through pkexec running our own script) and
// removing them. Nothing is cached: every question looks at the files again.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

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

// Removes the units when both exist (on this thread when `sync`, else on a new one); false when
// they do not or the script is missing.
bool request_uninstall_service(bool show_new_window, bool sync);

// The scripts run as root, by name ("install.sh", "uninstall.sh").
std::optional<std::string_view> embedded_asset_by_name(std::string_view name);

}  // namespace vantor::platform
