#include "libs/zqh_common/src/config/paths.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

namespace zqh_common::config {
namespace {

std::optional<std::string> env(const char* name) {
  const char* v = std::getenv(name);
  if (!v || !*v) return std::nullopt;
  return std::string(v);
}

// An XDG base folder: the variable when it holds an absolute path, else home + fallback.
std::optional<fs::path> xdg_base(const char* var, const char* fallback) {
  if (auto v = env(var); v && fs::path(*v).is_absolute()) return fs::path(*v);
  auto home = home_dir();
  if (!home) return std::nullopt;
  return *home / fallback;
}

bool is_private_dir_of(const fs::path& dir, uid_t uid) {
  struct stat st {};
  if (lstat(dir.c_str(), &st) != 0) return false;
  return S_ISDIR(st.st_mode) && st.st_uid == uid && (st.st_mode & 0777) == 0700;
}

// Whether the runtime folder the environment names may be this user's: a root shell keeps the
// variable of the user it was opened from, whose folder (and every socket and file in it) is that
// user's to replace. A folder not made yet is taken; the socket folder below it is checked.
bool may_be_own_runtime_dir(const fs::path& dir, uid_t uid) {
  struct stat st {};
  if (lstat(dir.c_str(), &st) != 0) return errno == ENOENT;
  return S_ISDIR(st.st_mode) && st.st_uid == uid;
}

}  // namespace

std::optional<fs::path> home_dir() {
  if (auto h = env("HOME")) return fs::path(*h);
  long size = sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buf(size > 0 ? static_cast<size_t>(size) : 16384);
  struct passwd pw {};
  struct passwd* found = nullptr;
  if (getpwuid_r(getuid(), &pw, buf.data(), buf.size(), &found) == 0 && found && found->pw_dir &&
      *found->pw_dir)
    return fs::path(found->pw_dir);
  return std::nullopt;
}

fs::path config_dir() {
  if (auto v = env("VANTOR_CONFIG_DIR")) return fs::path(*v);
  if (geteuid() == 0) return fs::path("/etc") / kDirName;
  auto base = xdg_base("XDG_CONFIG_HOME", ".config");
  return base ? *base / kDirName : fs::path();
}

fs::path data_dir() {
  auto base = xdg_base("XDG_DATA_HOME", ".local/share");
  return base ? *base / kDirName : fs::path();
}

fs::path log_dir() {
  auto base = xdg_base("XDG_STATE_HOME", ".local/state");
  return base ? *base / kDirName / "log" : fs::path();
}

fs::path config_path(std::string_view name) {
  fs::path dir = config_dir();
  if (dir.empty()) return {};
  return dir / name;
}

fs::path append_toml_extension(const fs::path& path) {
  if (path.empty() || !path.has_filename()) return path;
  std::string name = path.filename().string();
  fs::path out = path;
  out.replace_filename(name + ".toml");
  return out;
}

std::optional<fs::path> runtime_dir(uid_t uid) {
  if (uid == geteuid()) {
    if (auto v = env("XDG_RUNTIME_DIR"); v && fs::path(*v).is_absolute() && may_be_own_runtime_dir(*v, uid))
      return fs::path(*v);
  }
  fs::path run = fs::path("/run/user") / std::to_string(uid);
  std::error_code ec;
  if (fs::is_directory(run, ec)) return run;
  fs::path tmp = fs::path("/tmp") / ("vantor-" + std::to_string(uid));
  if (uid == geteuid()) {
    // mkdir fails harmlessly when the folder (or something in its place) exists; the check
    // below then decides whether it is ours.
    ::mkdir(tmp.c_str(), 0700);
  }
  if (is_private_dir_of(tmp, uid)) return tmp;
  return std::nullopt;
}

std::string ipc_dir(uid_t uid, std::string_view postfix) {
  if (postfix == "_service" || postfix.starts_with("_uinput_")) {
    if (auto v = env("VANTOR_SERVICE_RUNTIME_DIR")) return *v;
    return "/run/vantor";
  }
  auto base = runtime_dir(uid);
  if (!base) return {};
  return (*base / kDirName).string();
}

std::string ipc_path_of_uid(uid_t uid, std::string_view postfix) {
  std::string dir = ipc_dir(uid, postfix);
  if (dir.empty()) return {};
  return dir + "/ipc" + std::string(postfix);
}

std::string ipc_path(std::string_view postfix) { return ipc_path_of_uid(geteuid(), postfix); }

bool create_private_dirs(const fs::path& dir) {
  if (dir.empty()) return false;
  std::error_code ec;
  if (fs::is_directory(dir, ec)) return true;
  fs::path parent = dir.parent_path();
  if (!parent.empty() && parent != dir && !create_private_dirs(parent)) return false;
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return false;
  return fs::is_directory(dir, ec);
}

}  // namespace zqh_common::config
