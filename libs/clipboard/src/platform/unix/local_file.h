#pragma once

// The files this side offers through the file clipboard: the copied paths are walked into a
// list of files and folders, encoded as a file descriptor list (filetype.h) with a list id, and
// kept as the current list. A peer that fetches the descriptor list is recorded on it; when a
// new list replaces a fetched one, the old one moves to a short history so that transfers under
// way can finish (serv_files.h serves both).
//
// Locks: the current list's mutex first, then the history's; both are held while contents are
// served, so a request never sees a half-built list. Only files and folders are listed. Items
// inside a copied folder are listed without following links; the copied items themselves are
// read through links.

#include "libs/clipboard/src/error.h"
#include "libs/clipboard/src/platform/unix/filetype.h"

#include <cstdint>
#include <deque>
#include <filesystem>
#include <limits>
#include <mutex>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <system_error>
#include <variant>
#include <vector>

namespace clipboard::platform::unix {

inline constexpr size_t kMaxNameUnits = 259;
inline constexpr size_t kHistoryLists = 4;
inline constexpr size_t kReaderBuffer = 8 * 1024 * 1024;
inline constexpr size_t kNoFileIndex = std::numeric_limits<size_t>::max();

// An open file with its read buffer; the file position of the next byte is known to the owner.
class FileReader {
 public:
  // Opens `path` (without following a link when `nofollow`) and buffers its first bytes.
  static std::variant<FileReader, std::error_code> open(const std::filesystem::path& path, bool nofollow);
  FileReader(FileReader&& other) noexcept;
  FileReader& operator=(FileReader&& other) noexcept;
  FileReader(const FileReader&) = delete;
  FileReader& operator=(const FileReader&) = delete;
  ~FileReader();

  // Moves to `offset` from the start, dropping the buffered bytes.
  std::error_code seek(uint64_t offset);
  // Exactly `out.size()` bytes; a file that ends first is an error.
  std::error_code read_exact(std::span<uint8_t> out);
  int fd() const { return fd_; }

 private:
  FileReader() = default;
  int fd_ = -1;
  std::vector<uint8_t> buf_;
  size_t pos_ = 0, len_ = 0;
};

struct LocalFile {
  std::filesystem::path path;
  std::string display_name;  // the path, leading "/" removed, other "/" as "\"
  std::string name;          // relative to the copied item's folder, "/" separated
  FileTime last_write_time;
  std::optional<FileReader> reader;
  uint64_t offset = 0;  // where the peer's next sequential range starts
  uint64_t size = 0;
  uint32_t mode = 0;
  bool is_dir = false, readonly = false, hidden = false, system = false, archive = false, normal = false;
  bool inside_folder = false;  // found by walking a copied folder: never read through a link
};

struct LocalPathDigest {
  std::optional<FileTime> modified;
  uint64_t size = 0;
  bool is_dir = false;
  bool operator==(const LocalPathDigest&) const = default;
};
LocalPathDigest digest_of(const std::filesystem::path& path);

struct LocalFileList {
  std::vector<std::filesystem::path> paths;
  std::vector<LocalPathDigest> digests;
  std::vector<LocalFile> files;
  std::string descriptor_data;
  std::vector<int32_t> conn_ids;
  size_t first_file_index = 0;
  uint32_t clip_data_id = 0;

  bool fetched_by(int32_t conn_id) const;
  void close_idle_readers();
};

// The current list and the history of fetched lists. One per process (`file_lists`); tests
// make their own.
class FileLists {
 public:
  // Makes the current list describe `paths`; nothing changes when neither the paths nor their
  // digests changed, and nothing changes on an error.
  std::optional<CliprdrError> sync(const std::vector<std::filesystem::path>& paths);
  // The current descriptor list, recording `conn_id` on it; empty when nothing is offered.
  std::string descriptor_data(int32_t conn_id);
  // Stops serving `conn_id` any list it fetched, until it fetches the current one again.
  void forget(int32_t conn_id);

  std::mutex current_mu;
  LocalFileList current;
  std::mutex history_mu;
  std::deque<LocalFileList> history;  // oldest first
};
FileLists& file_lists();

std::optional<CliprdrError> sync_local_clipboard_files(const std::vector<std::filesystem::path>& paths);
std::string get_file_descriptor_data(int32_t conn_id);

// One step of the walk: `path` (and, for a folder, everything under it) appended to `files`.
std::optional<CliprdrError> put_file_to_list(const std::filesystem::path& root, const std::filesystem::path& path,
                                             std::vector<LocalFile>& files, std::set<std::filesystem::path>& visited,
                                             bool inside_folder = false);

// The descriptor list of `files` (the list id's random bytes not yet set).
CliprdrResult<std::string> encode_file_descriptors(const std::vector<LocalFile>& files);

}  // namespace clipboard::platform::unix
