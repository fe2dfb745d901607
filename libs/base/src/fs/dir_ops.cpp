/*
 * Lists, walks and changes folders on a POSIX file system, giving results as protobuf entries and
 * failures as text, where an empty Error means success. The two recursive queries and the removal
 * of empty folders are all built on the single-folder listing, so what it leaves out they never
 * see. They descend only into real folders, not links to folders, which keeps a link cycle from
 * trapping them. The create, remove and rename calls check their text arguments before they touch
 * the disk.
 */
#include "libs/base/src/fs/dir_ops.h"

#include "libs/base/src/wire/codec.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>

namespace base::fs {
namespace {

std::string os_error(int err) { return std::strerror(err); }

struct DirCloser {
  void operator()(DIR* d) const { ::closedir(d); }
};

// Times before 1970 are negative and would wrap to huge values in the unsigned cast, so they
// become 0.
uint64_t seconds_of(const struct stat& st) { return st.st_mtim.tv_sec > 0 ? static_cast<uint64_t>(st.st_mtim.tv_sec) : 0; }

// The system calls take C strings, which end at the first null byte: "a\0b" would act on "a", so
// such a path is refused.
Error check_subject(std::string_view subject, std::string_view path) {
  if (path.empty()) return std::string(subject) + " cannot be empty";
  if (path.find('\0') != std::string_view::npos) return std::string(subject) + " contains null bytes";
  return std::nullopt;
}

// Adds the files at and below `dir`; its listing's error when `dir` cannot be read.
Error collect_files(const std::filesystem::path& dir, const std::string& prefix, bool include_hidden,
                    std::vector<zqh::FileEntry>& out) {
  auto listing = read_dir(dir, include_hidden);
  if (!listing) return listing.error;
  for (const auto& entry : listing.value->entries()) {
    const std::string name = prefix + entry.name();
    if (entry.entry_type() == zqh::Dir) {
      collect_files(dir / entry.name(), name + "/", include_hidden, out);  // an unreadable one below is left out
    } else if (entry.entry_type() == zqh::File) {
      // A pipe or a device lists as a file, but reading one waits for a writer or never ends.
      struct stat st{};
      if (::lstat((dir / entry.name()).c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
      zqh::FileEntry file = entry;
      // The name becomes the path below the starting folder: for b.txt in subfolder a, the prefix
      // is "a/" and the name "a/b.txt".
      file.set_name(name);
      out.push_back(std::move(file));
    }
  }
  return std::nullopt;
}

}  // namespace

Result<zqh::FileDirectory> read_dir(const std::filesystem::path& path, bool include_hidden) {
  using R = Result<zqh::FileDirectory>;
  std::unique_ptr<DIR, DirCloser> dir(::opendir(path.c_str()));
  if (!dir) return R::fail(os_error(errno));
  zqh::FileDirectory out;
  out.set_path(string_from_utf8_or_empty(path.string()));
  while (dirent* d = ::readdir(dir.get())) {
    const std::string_view name = d->d_name;
    if (name == "." || name == ".." || !is_valid_utf8(name)) continue;
    struct stat own{};
    // Looks at the entry itself, not a link's target, relative to the open folder. An entry that
    // vanished since it was read is skipped rather than failing the listing.
    if (::fstatat(::dirfd(dir.get()), d->d_name, &own, AT_SYMLINK_NOFOLLOW) != 0) continue;
    const bool hidden = name.front() == '.';
    if (hidden && !include_hidden) continue;
    const bool link = S_ISLNK(own.st_mode);
    struct stat followed{};
    // Only a link needs the second look, which follows it. When that fails, as for a dangling
    // link, the entry is listed as a FileLink.
    const bool is_dir = link ? ::fstatat(::dirfd(dir.get()), d->d_name, &followed, 0) == 0 && S_ISDIR(followed.st_mode)
                             : S_ISDIR(own.st_mode);
    auto* entry = out.add_entries();
    entry->set_name(std::string(name));
    entry->set_is_hidden(hidden);
    // Whatever is not a folder or a link gets type File, including pipes, sockets and devices, so
    // callers that mean to read must check further.
    entry->set_entry_type(is_dir ? (link ? zqh::DirLink : zqh::Dir) : (link ? zqh::FileLink : zqh::File));
    entry->set_size(is_dir || link ? 0 : static_cast<uint64_t>(own.st_size));
    entry->set_modified_time(seconds_of(own));
  }
  return R::ok(std::move(out));
}

Result<std::vector<zqh::FileEntry>> get_recursive_files(const std::filesystem::path& path, bool include_hidden) {
  using R = Result<std::vector<zqh::FileEntry>>;
  struct stat st{};
  // Follows links, so a starting path that is itself a link to a folder is walked, unlike links
  // found below it.
  if (::stat(path.c_str(), &st) != 0) return R::fail("Not exists");
  std::vector<zqh::FileEntry> out;
  if (S_ISDIR(st.st_mode)) {
    if (auto error = collect_files(path, "", include_hidden, out)) return R::fail(*error);
  } else if (S_ISREG(st.st_mode)) {
    // For a single file the entry's name stays unset, as there is no path below the start to give.
    zqh::FileEntry entry;
    entry.set_entry_type(zqh::File);
    entry.set_size(static_cast<uint64_t>(st.st_size));
    entry.set_modified_time(seconds_of(st));
    out.push_back(std::move(entry));
  } else {
    return R::fail("Not exists");
  }
  return R::ok(std::move(out));
}

// Returns the folders whose listing is empty, each with its full path and no entries. With
// include_hidden false, a folder holding only hidden entries counts as empty. A folder with just
// files adds nothing.
Result<std::vector<zqh::FileDirectory>> get_empty_dirs(const std::filesystem::path& path, bool include_hidden) {
  using R = Result<std::vector<zqh::FileDirectory>>;
  struct stat st{};
  if (::stat(path.c_str(), &st) != 0) return R::fail("Not exists");
  if (S_ISREG(st.st_mode)) return R::ok({});
  if (!S_ISDIR(st.st_mode)) return R::fail("Not exists");
  auto listing = read_dir(path, include_hidden);
  if (!listing) return R::fail(listing.error);
  std::vector<zqh::FileDirectory> out;
  if (listing.value->entries().empty()) {
    out.push_back(std::move(*listing.value));
    return R::ok(std::move(out));
  }
  for (const auto& entry : listing.value->entries()) {
    if (entry.entry_type() != zqh::Dir) continue;
    auto below = get_empty_dirs(path / entry.name(), include_hidden);
    // A subfolder that cannot be read is left out; only a failure at the starting folder reaches
    // the caller.
    if (!below) continue;
    for (auto& d : *below.value) out.push_back(std::move(d));
  }
  return R::ok(std::move(out));
}

// Works depth first, so that a folder emptied by the recursion can itself go. Links are unlinked
// without touching their targets. Other files stay, and since rmdir refuses a folder with content,
// so do the folders above them. Hidden entries are listed too, as they would also block rmdir.
Error remove_empty_dirs(const std::filesystem::path& path) {
  auto listing = read_dir(path, true);
  if (!listing) return listing.error;
  for (const auto& entry : listing.value->entries()) {
    const auto child = path / entry.name();
    if (entry.entry_type() == zqh::Dir) {
      remove_empty_dirs(child);
    } else if (entry.entry_type() == zqh::DirLink || entry.entry_type() == zqh::FileLink) {
      ::unlink(child.c_str());
    }
  }
  ::rmdir(path.c_str());
  // A folder kept because it still has content is no error; only a failed listing of the given
  // folder is.
  return std::nullopt;
}

Error create_dir_checked(std::string_view path) {
  if (auto error = check_subject("directory path", path)) return error;
  std::error_code ec;
  // Creates missing parents as well, and a folder that already exists is not an error.
  std::filesystem::create_directories(std::filesystem::path(std::string(path)), ec);
  if (ec) return ec.message();
  return std::nullopt;
}

Error remove_file_checked(std::string_view path) {
  if (auto error = check_subject("file path", path)) return error;
  if (::unlink(std::string(path).c_str()) != 0) return os_error(errno);
  return std::nullopt;
}

Error rename_file_checked(std::string_view path, std::string_view new_name) {
  if (auto error = check_subject("path", path)) return error;
  if (new_name.empty()) return "new file name cannot be empty";
  if (auto error = validate_transfer_name(new_name)) return error;
  // A rename stays in its folder.
  if (new_name.find('/') != std::string_view::npos) return "new file name cannot contain a folder";
  const std::filesystem::path from{std::string(path)};
  struct stat st{};
  // Looks at the name itself, so a dangling link can still be renamed.
  if (::lstat(from.c_str(), &st) != 0) return std::string(path) + " not exists";
  if (!has_parent(from)) return "Parent directoy of " + std::string(path) + " not exists";
  const auto to = from.parent_path() / std::string(new_name);
  // Renaming to the same name succeeds here; the no-replace rename below would answer that the
  // name exists.
  if (to == from) return std::nullopt;
  // A rename never replaces what already holds the new name: that would delete the user's other
  // file (or empty folder) without a word. Where the file system cannot refuse it itself, the
  // name is looked at first.
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return std::nullopt;
  // These two codes mean the file system or kernel lacks the no-replace flag, so the fallback
  // runs. Others, such as EEXIST for a taken name, are final.
  if (errno != EINVAL && errno != ENOSYS) return os_error(errno);
  // A dangling link also counts as holding the name, since lstat does not follow it.
  if (::lstat(to.c_str(), &st) == 0) return os_error(EEXIST);
  if (::rename(from.c_str(), to.c_str()) != 0) return os_error(errno);
  return std::nullopt;
}

}  // namespace base::fs
