#include "libs/base/src/wire/file_names.h"

#include <algorithm>
#include <array>

namespace base {
namespace {

bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

bool has_drive_prefix(std::string_view name) {
  return name.size() >= 2 && is_ascii_letter(name[0]) && name[1] == ':';
}

bool contains(std::string_view s, char c) { return s.find(c) != std::string_view::npos; }

}  // namespace

bool is_safe_peer_file_name(std::string_view name) {
  return !name.empty() && name != "." && name != ".." && !contains(name, '/') &&
         !contains(name, '\\') && !contains(name, '\0') && !has_drive_prefix(name);
}

bool is_safe_job_entry_name(std::string_view name, size_t entries_in_list) {
  if (name.empty()) return entries_in_list == 1;
  if (name.front() == '/' || name.front() == '\\' || has_drive_prefix(name) || contains(name, '\0')) {
    return false;
  }
  size_t start = 0;
  while (start <= name.size()) {
    const size_t end = name.find_first_of("/\\", start);
    const std::string_view part =
        name.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    if (part == "..") return false;
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return true;
}

bool is_safe_job_file_list(const zqh::FileDirectory& list) {
  const size_t n = static_cast<size_t>(list.entries_size());
  return std::all_of(list.entries().begin(), list.entries().end(),
                     [n](const zqh::FileEntry& e) { return is_safe_job_entry_name(e.name(), n); });
}

bool is_safe_listing_name(std::string_view name, zqh::FileType type, bool windows_peer) {
  if (windows_peer && type == zqh::DirDrive && name.size() == 2 && has_drive_prefix(name)) {
    return true;
  }
  if (name.empty() || name == "." || name == ".." || contains(name, '\0') || contains(name, '/')) {
    return false;
  }
  return !windows_peer || (!contains(name, '\\') && !has_drive_prefix(name));
}

bool is_compressible_file_name(std::string_view file_name) {
  static constexpr std::array<std::string_view, 9> kCompressed = {
      "xz", "gz", "7z", "zip", "rar", "bz2", "tgz", "png", "jpg"};
  const size_t dot = file_name.rfind('.');
  if (dot == std::string_view::npos) return true;
  const std::string_view extension = file_name.substr(dot + 1);
  return std::find(kCompressed.begin(), kCompressed.end(), extension) == kCompressed.end();
}

bool is_identical_destination(std::uint64_t size, std::int64_t mtime_seconds,
                              std::int64_t mtime_nanoseconds, std::uint64_t file_size,
                              std::uint64_t last_modified) {
  return size == file_size && mtime_nanoseconds == 0 && mtime_seconds >= 0 &&
         static_cast<std::uint64_t>(mtime_seconds) == last_modified;
}

}  // namespace base
