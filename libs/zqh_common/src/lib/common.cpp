#include "libs/zqh_common/src/lib/common.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <charconv>
#include <regex>
#include <string>
#include <vector>

namespace zqh_common {
namespace {

int64_t part_value(std::string_view s) {
  int64_t v = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || p != s.data() + s.size()) return 0;
  return v;
}

std::chrono::system_clock::time_point from_timespec(const struct statx_timestamp& ts) {
  using namespace std::chrono;
  return system_clock::time_point(duration_cast<system_clock::duration>(
      seconds(ts.tv_sec) + nanoseconds(ts.tv_nsec)));
}

std::chrono::system_clock::time_point file_time(const std::filesystem::path& path, bool created) {
  struct statx st {};
  unsigned mask = created ? STATX_BTIME : STATX_MTIME;
  if (::statx(AT_FDCWD, path.c_str(), 0, mask, &st) != 0 || !(st.stx_mask & mask)) return {};
  return from_timespec(created ? st.stx_btime : st.stx_mtime);
}

}  // namespace

int64_t get_version_number(std::string_view version) {
  auto dash = version.find('-');
  std::string_view main = version.substr(0, dash);
  uint64_t n = 0;
  uint64_t last = 0;
  size_t start = 0;
  while (true) {
    size_t dot = main.find('.', start);
    std::string_view part = main.substr(start, dot == std::string_view::npos ? dot : dot - start);
    last = static_cast<uint64_t>(part_value(part));
    n = n * 1000 + last;
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  n += 9 * last;
  if (dash != std::string_view::npos) {
    std::string_view rest = version.substr(dash + 1);
    n += static_cast<uint64_t>(part_value(rest.substr(0, rest.find('-'))));
  }
  return static_cast<int64_t>(n);
}

Result<std::string> display_version_of_release_id(std::string_view release_id) {
  std::string_view rest = release_id;
  if (rest.starts_with('v')) rest.remove_prefix(1);
  auto not_stable = [&] {
    return Error::invalid_input("Release id is not a stable display version: " + std::string(release_id));
  };
  std::vector<std::string_view> parts;
  for (size_t start = 0;;) {
    size_t dot = rest.find('.', start);
    parts.push_back(rest.substr(start, dot == std::string_view::npos ? dot : dot - start));
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  if (parts.size() != 3) return not_stable();
  uint32_t total = 0;
  for (std::string_view part : parts) {
    if (part.empty()) return not_stable();
    uint32_t value = 0;
    for (char c : part) {
      if (c < '0' || c > '9') return not_stable();
      value = value * 10 + static_cast<uint32_t>(c - '0');
      if (value > 65535) return not_stable();
    }
    total += value;
  }
  if (total == 0)
    return Error::invalid_input("Release id has invalid display version: " + std::string(release_id));
  return std::string(rest);
}

bool is_valid_id_format(std::string_view id) {
  static const std::regex re(R"(^[a-zA-Z][\w-]{5,15}$)");
  return std::regex_match(id.begin(), id.end(), re);
}

std::chrono::system_clock::time_point get_modified_time(const std::filesystem::path& path) {
  return file_time(path, false);
}

std::chrono::system_clock::time_point get_created_time(const std::filesystem::path& path) {
  return file_time(path, true);
}

std::chrono::system_clock::time_point get_exe_time() {
  std::error_code ec;
  auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return {};
  return std::max(get_modified_time(exe), get_created_time(exe));
}

uint32_t time_seeded_rand15() {
  auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                std::chrono::system_clock::now().time_since_epoch())
                .count();
  uint32_t x = static_cast<uint32_t>(static_cast<uint64_t>(ns));
  x ^= x << 13;
  x ^= x >> 7;
  return x & 0x7FFF;
}

bool is_websocket_url(std::string_view url) {
  return url.starts_with("ws://") || url.starts_with("wss://");
}

}  // namespace zqh_common
