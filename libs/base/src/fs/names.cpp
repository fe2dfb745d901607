#include "libs/base/src/fs/names.h"

#include "libs/base/src/wire/codec.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace base::fs {
namespace {

bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool contains(std::string_view s, char c) { return s.find(c) != std::string_view::npos; }

template <class F>
void for_each_component(std::string_view name, F&& f) {
  size_t start = 0;
  for (;;) {
    const size_t end = name.find('/', start);
    f(name.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
    if (end == std::string_view::npos) return;
    start = end + 1;
  }
}

}  // namespace

Error validate_transfer_name(std::string_view name) {
  if (contains(name, '\0')) return "file name contains null bytes";
  bool traversal = false;
  for_each_component(name, [&](std::string_view part) { traversal = traversal || part == ".."; });
  if (traversal) return "path traversal detected in file name";
  if (!name.empty() && name.front() == '/') return "absolute path detected in file name";
  return std::nullopt;
}

Error validate_file_list(const Entries& entries) {
  if (entries.size() == 1 && entries[0].name().empty()) return std::nullopt;
  for (const auto& entry : entries) {
    if (entry.name().empty()) return "empty file name in multi-file transfer";
    if (auto error = validate_transfer_name(entry.name())) return error;
  }
  return std::nullopt;
}

Error check_path_components(const std::filesystem::path& base, std::string_view name) {
  if (!name.empty() && name.front() == '/') return "invalid file name component";
  std::filesystem::path walked = base;
  Error error;
  for_each_component(name, [&](std::string_view part) {
    if (error || part.empty() || part == ".") return;
    if (part == "..") {
      error = "invalid file name component";
      return;
    }
    walked /= std::string(part);
    struct stat st{};
    if (::lstat(walked.c_str(), &st) == 0) {
      if (S_ISLNK(st.st_mode)) error = "symlink path component is not allowed";
    } else if (errno != ENOENT) {
      error = "failed to validate path component '" + walked.string() + "': " + std::strerror(errno);
    }
  });
  return error;
}

Result<std::filesystem::path> join_transfer_path(const std::filesystem::path& base, std::string_view name) {
  using R = Result<std::filesystem::path>;
  if (auto error = validate_transfer_name(name)) return R::fail(*error);
  if (auto error = check_path_components(base, name)) return R::fail(*error);
  if (name.empty()) return R::ok(base);
  // Trailing separators name the same entry; kept, they would make the path's parent the
  // entry itself, and a file would be written one level down.
  while (name.back() == '/') name.remove_suffix(1);
  return R::ok(base / std::string(name));
}

Error validate_listing_name(const Entries& entries, bool windows_rules) {
  for (const auto& entry : entries) {
    const std::string& name = entry.name();
    if (entry.entry_type() == zqh::DirDrive && name.size() == 2 && is_ascii_letter(name[0]) && name[1] == ':') {
      continue;
    }
    bool ok = !name.empty() && name != "." && name != ".." && !contains(name, '\0') && !contains(name, '/');
    if (ok && windows_rules) {
      ok = !contains(name, '\\') && !(name.size() >= 2 && is_ascii_letter(name[0]) && name[1] == ':');
    }
    if (!ok) return "invalid file name in remote directory listing: " + name;
  }
  return std::nullopt;
}

Error validate_download_file_name(std::string_view remote_path, bool windows_rules) {
  const auto is_separator = [&](char c) { return c == '/' || (windows_rules && c == '\\'); };
  while (!remote_path.empty() && is_separator(remote_path.back())) remote_path.remove_suffix(1);
  size_t cut = 0;
  for (size_t i = 0; i < remote_path.size(); ++i) {
    if (is_separator(remote_path[i])) cut = i + 1;
  }
  const std::string_view component = remote_path.substr(cut);
  if (auto error = validate_transfer_name(component)) return error;
  if (component == "." || contains(component, '/')) return "invalid download file name: " + std::string(component);
  return std::nullopt;
}

std::optional<std::string> final_component(const std::filesystem::path& path) {
  std::string text = path.string();
  while (text.size() > 1 && text.back() == '/') text.pop_back();
  const size_t slash = text.rfind('/');
  std::string last = slash == std::string::npos ? text : text.substr(slash + 1);
  if (last.empty() || last == "..") return std::nullopt;
  return last;
}

bool has_parent(const std::filesystem::path& path) {
  const std::string text = path.string();
  return !text.empty() && text.find_first_not_of('/') != std::string::npos;
}

Result<std::filesystem::path> resolve_download_path(const std::filesystem::path& job_path, std::string_view name) {
  using R = Result<std::filesystem::path>;
  if (!has_parent(job_path)) return R::fail("download destination has no parent");
  auto final = final_component(job_path);
  if (!final || !is_valid_utf8(*final)) return R::fail("invalid download destination");
  if (validate_transfer_name(*final) || *final == "." || contains(*final, '/')) {
    return R::fail("invalid download file name: " + *final);
  }
  if (auto error = check_path_components(job_path.parent_path(), *final)) return R::fail(*error);
  auto joined = join_transfer_path(job_path, name);
  if (!joined) return joined;
  const std::filesystem::path& p = *joined.value;
  if (!has_parent(p)) return R::fail("download file has no parent");
  auto f2 = final_component(p);
  if (!f2 || !is_valid_utf8(*f2)) return R::fail("invalid download file name");
  for (const char* suffix : {".download", ".digest"}) {
    if (auto error = check_path_components(p.parent_path(), *f2 + suffix)) return R::fail(*error);
  }
  return joined;
}

void convert_windows_separators(Entries& entries) {
  for (auto& entry : entries) {
    std::string name = entry.name();
    std::replace(name.begin(), name.end(), '\\', '/');
    entry.set_name(std::move(name));
  }
}

std::string string_from_utf8_or_empty(std::string_view bytes) {
  return is_valid_utf8(bytes) ? std::string(bytes) : std::string();
}

}  // namespace base::fs
