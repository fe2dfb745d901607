#pragma once

// Installing a published update: the manifest is fetched and verified again, the package is
// streamed from the update server into a private temporary folder through SHA-256, and only a
// package whose size and digest equal the signed ones is handed to the platform installer,
// as the file itself with that digest and size (nothing is unpacked here: the installer,
// running as root, copies, re-hashes and unpacks it). The folder is removed afterwards,
// whatever happened, and the application is asked to quit after a hand-over.

#include "src/updater/update_manifest.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

namespace vantor::updater {

// The package file name in the temporary folder, and its partial name while it downloads.
inline constexpr std::string_view kUpdatePackageName = "Vantor-linux.tar.zst";
inline constexpr std::string_view kUpdatePartialName = "Vantor-linux.tar.part";

// What the platform installer is given. The file lives in a folder that is removed once
// `install` returns: the installer takes its own copy (and checks it) before returning.
struct UpdatePackage {
  std::filesystem::path file;
  std::string sha256;  // lower-case hex, equal to the manifest's signed digest
  uint64_t size = 0;
  std::string version;
};

class PackageInstaller {
 public:
  virtual ~PackageInstaller() = default;
  virtual Result<void> install(const UpdatePackage& package) = 0;
};

// The process's platform installer; none until the platform layer registers one.
void set_package_installer(std::shared_ptr<PackageInstaller> installer);
std::shared_ptr<PackageInstaller> package_installer();
// Hands `package` to the platform installer ("no platform installer is available" without one),
// which checks the file against the digest and size before anything of it runs.
Result<void> install_package(const UpdatePackage& package);
// What asks the application to quit after a hand-over; nothing until the application sets it.
void set_quit_request(std::function<void()> quit);

// The empty text after a hand-over, else "error:" + the reason. Blocks for the whole download.
std::string install_update(const UpdateChannel& channel = configured_update_channel());

// Makes `path` free for a new file: nothing there, or a file or link removed; a folder is an
// error (path + " is a folder").
Result<void> clear_download_target(const std::filesystem::path& path);

// Letters "/" first (not "//"), no "\", no white space and no control characters.
bool is_valid_update_download_path(std::string_view path);

}  // namespace vantor::updater
