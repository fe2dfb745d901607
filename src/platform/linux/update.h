#pragma once

// Replacing the installed tree /opt/vantor with a new one and starting the new version. The new
// tree comes from a `.tar.zst` package whose size and SHA-256 were signed, or from the tree of
// the running executable. The user side checks the package; the replacement runs as root in our
// own embedded script (through pkexec, values only as positional parameters), which copies the
// package into a root-owned 0700 folder, hashes it again, unpacks it there, checks the app id
// file, swaps the tree in through "<dir>.new" and "<dir>.old", rewrites and restarts the units
// and waits for the root service and the console user's server to listen, then commits, or
// rolls tree and units back. A first install writes, enables and starts the units instead, and
// removes them again on failure. Everything blocks the caller's thread, the prompt included.

#include "libs/zqh_common/src/error.h"
#include "src/updater/update_install.h"

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace vantor::platform {

// The file at the top of an install tree that holds its application identifier.
inline constexpr std::string_view kAppIdFile = "app-id";

// What the update does with the units: rewrites and restarts them, leaves them alone (none are
// installed, or the service is stopped), or installs them as an installation does (a first install).
enum class UnitsStep { restart, keep, install };

// What the update asks of the system; tests point it at stand-ins.
struct UpdateEnvironment {
  std::filesystem::path install_dir = "/opt/vantor";
  // How often, one second apart, the root script looks for the two listening sockets.
  int readiness_attempts = 30;
  // What becomes of the units (by default: restart when installed and not stopped, install when
  // neither units nor tree exist, else keep).
  std::function<UnitsStep()> units_step;
  // Starts the new version once this process has ended.
  bool relaunch = true;
};
UpdateEnvironment& update_environment();

// A package as the user side checked it: what root must find again.
struct UpdateSource {
  std::filesystem::path path;                  // a package file with a digest, else a tree folder
  std::optional<std::string> expected_sha256;  // lower-case hex
  uint64_t expected_size = 0;
};

// The expected digest trimmed and lower-cased: 64 hex digits, else
// "Expected package SHA256 is malformed for " + name.
zqh_common::Result<std::string> normalize_sha256(std::string_view expected, const std::string& name);

// The package is a regular file (a link is refused) of `size` bytes whose SHA-256 is `sha256`;
// opened without following links, checked on the open file, hashed once. The digest it matched.
zqh_common::Result<std::string> check_package(const std::filesystem::path& path, std::string_view sha256,
                                              uint64_t size);

// The application name names the executable that is started again: not empty, a letter, digit
// or "_" first, then letters, digits, "-" and "_" only.
zqh_common::Result<void> validate_app_name(std::string_view name);

// Runs the root script on `source` (after validate_app_name) and, on success, arranges the
// relaunch.
zqh_common::Result<void> install_update(const UpdateSource& source);

// The verified route: check_package, then install_update. Prints "Starting update from verified
// package" and "Update process started" on standard output.
zqh_common::Result<void> update_from_verified_package(const std::filesystem::path& path, std::string_view sha256,
                                                      uint64_t size);

// Installs the tree of the running executable (its folder).
zqh_common::Result<void> update_from_current_tree();

// Starts `executable` detached (own session, no standard streams) once process `pid` has ended.
zqh_common::Result<void> relaunch_after_exit(pid_t pid, const std::filesystem::path& executable);

// The core's updater hands verified downloads to this platform installer.
class TreeInstaller final : public updater::PackageInstaller {
 public:
  zqh_common::Result<void> install(const updater::UpdatePackage& package) override;
};
// Registers it with the core's updater, with the application's quit (`install_environment`) as
// what follows a hand-over; called at start-up of the processes that install updates.
void register_update_installer();

// The root script (embedded; "update.sh").
std::string_view update_script();

}  // namespace vantor::platform
