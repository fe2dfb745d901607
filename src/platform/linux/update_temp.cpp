#include "src/platform/linux/update_temp.h"

#include "libs/zqh_common/src/lib/log.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <string_view>

namespace vantor::platform {
namespace {

namespace fs = std::filesystem;

std::string user_prefix() { return ".vantorupdate-" + std::to_string(::geteuid()); }

bool all_digits(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// "<pid>-<n>", both runs of digits.
bool is_pid_and_number(std::string_view rest) {
  const size_t dash = rest.find('-');
  return dash != std::string_view::npos && all_digits(rest.substr(0, dash)) && all_digits(rest.substr(dash + 1));
}

// A real folder (not a link) that this user owns: any user may make a folder of such a name in
// the shared temporary folder first, and removing theirs could be made to reach into ours.
bool is_own_folder(const fs::path& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid();
}

}  // namespace

void remove_update_temp_dir(const fs::path& path) {
  std::error_code ec;
  fs::remove_all(path, ec);
  if (ec && ec != std::errc::no_such_file_or_directory && ec != std::errc::not_a_directory) {
    zqh_common::log::target("vantor::platform::update_temp")
        ->warn("Failed to remove update temp dir {}: {}", path.string(), ec.message());
  }
}

void cleanup_stale_update_dirs(const fs::path& tmp, fs::file_time_type now) {
  const std::string prefix = user_prefix() + "-";
  std::error_code ec;
  for (fs::directory_iterator it(tmp, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (!name.starts_with(prefix) || !is_pid_and_number(std::string_view(name).substr(prefix.size()))) continue;
    if (!is_own_folder(it->path())) continue;
    std::error_code time_ec;
    const auto changed = fs::last_write_time(it->path(), time_ec);
    if (!time_ec && now - changed >= std::chrono::hours(24)) remove_update_temp_dir(it->path());
  }
}

void remove_stale_update_dirs(const fs::path& tmp) {
  if (is_own_folder(tmp / user_prefix())) remove_update_temp_dir(tmp / user_prefix());
  cleanup_stale_update_dirs(tmp);
}

}  // namespace vantor::platform
