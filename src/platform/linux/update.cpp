#include "src/platform/linux/update.h"

#include "libs/base/src/fs/file_job.h"
#include "libs/zqh_common/src/config/config.h"
#include "libs/zqh_common/src/config/options.h"
#include "libs/zqh_common/src/config/paths.h"
#include "libs/zqh_common/src/lib/log.h"
#include "src/common/process.h"
#include "src/platform/linux/installation.h"
#include "src/platform/linux/script_runner.h"
#include "src/platform/linux/service_units.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/evp.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <iostream>
#include <memory>
#include <vector>

extern char** environ;

namespace vantor::platform {
namespace {

namespace fs = std::filesystem;
namespace cfg = zqh_common::config;
using base::fs::UniqueFd;
using zqh_common::Error;
using zqh_common::Result;

constexpr const char* kLog = "vantor::platform::linux";
constexpr size_t kHashChunk = 1 << 16;

Error errno_error(const std::string& what) { return Error::other(what + ": " + std::strerror(errno)); }

std::string trim(std::string_view text) {
  const auto first = text.find_first_not_of(" \t\r\n\v\f");
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(" \t\r\n\v\f");
  return std::string(text.substr(first, last - first + 1));
}

// The lower-case hex SHA-256 of the open file from its start.
Result<std::string> sha256_of(int fd, const std::string& name) {
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> sha(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  if (!sha || EVP_DigestInit_ex(sha.get(), EVP_sha256(), nullptr) != 1) return Error::other("SHA-256 is not available");
  std::vector<unsigned char> buf(kHashChunk);
  for (off_t at = 0;;) {
    const ssize_t n = ::pread(fd, buf.data(), buf.size(), at);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno_error("Failed to read " + name);
    if (n == 0) break;
    EVP_DigestUpdate(sha.get(), buf.data(), static_cast<size_t>(n));
    at += n;
  }
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_DigestFinal_ex(sha.get(), digest, &length);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string hex;
  for (unsigned int i = 0; i < length; ++i) {
    hex += kHex[digest[i] >> 4];
    hex += kHex[digest[i] & 15];
  }
  return hex;
}

// The identifier in the tree's app id file; empty when it is missing, a link or unreadable.
std::string read_app_id(const fs::path& tree) {
  const fs::path file = tree / kAppIdFile;
  UniqueFd fd(::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  struct stat st {};
  if (fd.get() < 0 || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > 4096) return {};
  std::string text(static_cast<size_t>(st.st_size), '\0');
  if (::pread(fd.get(), text.data(), text.size(), 0) != static_cast<ssize_t>(text.size())) return {};
  while (!text.empty() && text.back() == '\n') text.pop_back();
  return text;
}

UnitsStep units_step_of_system() {
  if (!is_installed_daemon(false)) {
    // Units removed on purpose leave the tree behind; neither is there before the first install.
    std::error_code ec;
    return fs::exists(update_environment().install_dir, ec) ? UnitsStep::keep : UnitsStep::install;
  }
  if (cfg::option_value_to_bool("stop-service", cfg::Config::get_option("stop-service"))) return UnitsStep::keep;
  return UnitsStep::restart;
}

std::string units_step_name(UnitsStep step) {
  switch (step) {
    case UnitsStep::restart: return "restart";
    case UnitsStep::keep: return "keep";
    case UnitsStep::install: return "install";
  }
  return "keep";
}

// The script's parameters (see update_script.cpp for their order).
Result<std::vector<std::string>> script_arguments(const UpdateSource& source, UnitsStep units) {
  const auto& env = update_environment();
  auto [user, uid] = install_environment().console_user();
  if (!user.empty() && (!is_plain_user_name(user) || !uid))
    return Error::invalid_input("Refusing to update for the console user name " + user);
  // pkexec starts the script in root's home folder: a path relative to ours would name another file.
  std::error_code ec;
  const fs::path source_path = fs::absolute(source.path, ec);
  if (ec) return Error::other("Cannot resolve the update source " + source.path.string() + ": " + ec.message());
  std::vector<std::string> args = {source.expected_sha256 ? "package" : "tree",
                                   source_path.string(),
                                   source.expected_sha256.value_or(""),
                                   std::to_string(source.expected_size),
                                   common::get_app_identifier(),
                                   env.install_dir.string(),
                                   units_step_name(units),
                                   install_environment().systemctl,
                                   system_unit_name(),
                                   user_unit_name(),
                                   user,
                                   cfg::ipc_path_of_uid(0, "_service"),
                                   uid ? cfg::ipc_path_of_uid(*uid, "") : std::string(),
                                   std::to_string(env.readiness_attempts),
                                   std::to_string(::getpid())};
  for (const auto& unit : service_unit_files(install_environment().root)) {
    args.push_back(unit.path.string());
    args.push_back(unit.text);
  }
  if (units == UnitsStep::install) {
    // The update starts the console user's server itself once the units are in.
    RootInstall install = root_install("");
    args.emplace_back(install.script);
    args.insert(args.end(), install.args.begin(), install.args.end());
  }
  return args;
}

}  // namespace

UpdateEnvironment& update_environment() {
  static UpdateEnvironment environment{.units_step = units_step_of_system};
  return environment;
}

Result<std::string> normalize_sha256(std::string_view expected, const std::string& name) {
  std::string digest = trim(expected);
  std::transform(digest.begin(), digest.end(), digest.begin(), [](unsigned char c) { return std::tolower(c); });
  const bool hex = std::all_of(digest.begin(), digest.end(),
                               [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
  if (digest.size() != 64 || !hex) return Error::invalid_input("Expected package SHA256 is malformed for " + name);
  return digest;
}

Result<std::string> check_package(const fs::path& path, std::string_view sha256, uint64_t size) {
  const std::string name = path.string();
  auto expected = normalize_sha256(sha256, name);
  if (!expected) return expected.error();
  struct stat seen {};
  if (::lstat(path.c_str(), &seen) != 0) return errno_error(name);
  if (!S_ISREG(seen.st_mode)) return Error::invalid_input("Update package path is not a regular file: " + name);
  if (static_cast<uint64_t>(seen.st_size) != size) return Error::invalid_data("Package size mismatch for " + name);
  UniqueFd file(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (file.get() < 0) return errno_error(name);
  struct stat opened {};
  if (::fstat(file.get(), &opened) != 0 || !S_ISREG(opened.st_mode) || static_cast<uint64_t>(opened.st_size) != size)
    return Error::invalid_data("Package changed while opening " + name);
  auto digest = sha256_of(file.get(), name);
  if (!digest) return digest.error();
  if (*digest != *expected) return Error::invalid_data("SHA256 mismatch for " + name);
  return digest;
}

Result<void> validate_app_name(std::string_view name) {
  if (name.empty()) return Error::invalid_input("Application name must not be empty.");
  const auto plain = [](unsigned char c) { return std::isalnum(c) || c == '_'; };
  const bool valid = plain(static_cast<unsigned char>(name[0])) &&
                     std::all_of(name.begin() + 1, name.end(), [&](char c) { return plain(c) || c == '-'; });
  if (!valid)
    return Error::invalid_input(
        "Application name must start with a letter, number, or underscore and contain only letters, numbers, "
        "hyphens, and underscores.");
  return {};
}

Result<void> install_update(const UpdateSource& source) {
  auto log = zqh_common::log::target(kLog);
  if (auto named = validate_app_name(common::get_app_name()); !named) return named;
  const UnitsStep units = update_environment().units_step();
  auto args = script_arguments(source, units);
  if (!args) {
    log->error("{}", args.error().message);
    return args.error();
  }
  const std::string script = common::replace_app_identifiers(std::string(update_script()));
  auto ran = run_as_administrator(install_environment().pkexec, script, *args, true);
  if (!ran) {
    log->error("run pkexec failed: {}", ran.error().message);
    return Error::other("run pkexec failed: " + ran.error().message);
  }
  if (ran->status != 0) {
    const std::string text =
        "pkexec execution failed with status: " + std::to_string(ran->status) + ", stderr: " + trim(ran->err);
    log->error("{}", text);
    return Error::other(text);
  }
  if (ran->out.find("UPDATE_CLEANUP_FAILED_AFTER_COMMIT") != std::string::npos)
    log->warn("Update committed, but temporary update cleanup failed");
  if (!update_environment().relaunch) return {};
  auto relaunched = relaunch_after_exit(::getpid(), update_environment().install_dir / common::get_app_name());
  if (!relaunched)
    return Error::other(
        "The new version is installed, but automatic restart failed. Please quit and reopen the application. "
        "Error: " +
        relaunched.error().message);
  return {};
}

Result<void> update_from_verified_package(const fs::path& path, std::string_view sha256, uint64_t size) {
  auto digest = check_package(path, sha256, size);
  if (!digest) return digest.error();
  std::cout << "Starting update from verified package" << std::endl;
  auto installed = install_update(UpdateSource{path, *digest, size});
  if (!installed) return installed;
  std::cout << "Update process started" << std::endl;
  return {};
}

Result<void> update_from_current_tree() {
  std::error_code ec;
  const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (ec || !exe.has_parent_path())
    return Error::other("Unknown app directory of current exe file: \"" + exe.string() + "\"");
  const fs::path tree = exe.parent_path();
  // A folder that is not an application tree never reaches the prompt.
  if (read_app_id(tree) != common::get_app_identifier()) return Error::invalid_data("Update app id mismatch");
  return install_update(UpdateSource{tree, std::nullopt, 0});
}

Result<void> relaunch_after_exit(pid_t pid, const fs::path& executable) {
  // A failed exec ends a non-interactive sh on the spot: what cannot be started is told first.
  static constexpr char kWaitThenStart[] =
      "while /bin/kill -0 \"$1\" 2>/dev/null; do sleep 0.1; done\n"
      "[ -f \"$2\" ] && [ -x \"$2\" ] && exec \"$2\"\n"
      "logger -t \"$0\" \"Failed to relaunch updated app: $2 cannot be started\"\n"
      "exit 1";
  const std::string pid_text = std::to_string(pid);
  const std::string app = common::get_app_name();
  std::vector<const char*> argv = {"/bin/sh",          "-c",   kWaitThenStart, app.c_str(), pid_text.c_str(),
                                   executable.c_str(), nullptr};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  for (int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO})
    posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", fd == STDIN_FILENO ? O_RDONLY : O_WRONLY, 0);
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);
  pid_t child = -1;
  const int rc = posix_spawn(&child, argv[0], &actions, &attributes, const_cast<char* const*>(argv.data()), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  if (rc != 0) return Error::other(std::string("/bin/sh: ") + std::strerror(rc));
  return {};
}

Result<void> TreeInstaller::install(const updater::UpdatePackage& package) {
  return update_from_verified_package(package.file, package.sha256, package.size);
}

void register_update_installer() {
  updater::set_package_installer(std::make_shared<TreeInstaller>());
  // The relaunch waits for this process to end: after a hand-over the application quits the
  // way it does once its service jobs are removed.
  updater::set_quit_request([] {
    if (const auto& quit = install_environment().quit_application) quit();
  });
}

}  // namespace vantor::platform
