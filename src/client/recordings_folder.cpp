#include "src/client/recordings_folder.h"

#include "libs/zqh_common/src/config/local_config.h"
#include "src/common/process.h"

#include <boost/algorithm/string/trim.hpp>

#include <cstdlib>
#include <fstream>
#include <system_error>

namespace vantor::client {

namespace fs = std::filesystem;

namespace {

// Makes sure of `dir`: created with its parents when missing; true when it exists afterwards.
bool ensure_dir(const fs::path& dir, fs::perms perms) {
  std::error_code ec;
  if (!fs::exists(dir, ec)) {
    if (fs::create_directories(dir, ec)) fs::permissions(dir, perms, ec);
  }
  return fs::is_directory(dir, ec);
}

bool is_dir(const fs::path& dir) {
  std::error_code ec;
  return fs::is_directory(dir, ec);
}

}  // namespace

fs::path xdg_user_dir(const fs::path& home, const std::string& name, const fs::path& fallback) {
  const char* config = std::getenv("XDG_CONFIG_HOME");
  const fs::path file = (config && *config ? fs::path(config) : home / ".config") / "user-dirs.dirs";
  std::ifstream in(file);
  const std::string key = "XDG_" + name + "_DIR=";
  std::string line;
  while (std::getline(in, line)) {
    boost::algorithm::trim(line);
    if (!line.starts_with(key)) continue;
    std::string value = line.substr(key.size());
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
    if (value.starts_with("$HOME")) return home / fs::path(value.substr(5)).relative_path();
    if (fs::path(value).is_absolute()) return value;
  }
  return home / fallback;
}

std::string video_save_directory() {
  const std::string configured =
      boost::algorithm::trim_copy(zqh_common::config::LocalConfig::get_option("video-save-directory"));
  if (!configured.empty()) return configured;
  const char* home_env = std::getenv("HOME");
  if (home_env && *home_env) {
    const fs::path home = home_env;
    const fs::path videos = xdg_user_dir(home, "VIDEOS", "Videos");
    // Recordings show the remote screen: only this user may read them.
    const fs::path own = videos / common::get_app_name();
    if (ensure_dir(own, fs::perms::owner_all)) return own.string();
    if (is_dir(videos)) return videos.string();
    const fs::path desktop = xdg_user_dir(home, "DESKTOP", "Desktop");
    if (is_dir(desktop)) return desktop.string();
    if (is_dir(home)) return home.string();
  }
  std::error_code ec;
  const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (ec || !exe.has_parent_path()) return {};
  const fs::path beside = exe.parent_path() / "videos";
  if (ensure_dir(beside, fs::perms::owner_all)) return beside.string();
  return exe.parent_path().string();
}

}  // namespace vantor::client
