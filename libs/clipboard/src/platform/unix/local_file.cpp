#include "libs/clipboard/src/platform/unix/local_file.h"

#include "libs/zqh_common/src/config/record_file.h"
#include "libs/zqh_common/src/lib/log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <random>

namespace clipboard::platform::unix {
namespace fs = std::filesystem;

namespace {

auto logger() { return zqh_common::log::target("clipboard::platform::unix::local_file"); }

std::error_code last_error() { return std::error_code(errno, std::generic_category()); }

// UTF-16 code units of valid UTF-8 text.
std::vector<uint16_t> utf16_units(std::string_view utf8) {
  std::vector<uint16_t> out;
  for (size_t i = 0; i < utf8.size();) {
    auto c = static_cast<uint8_t>(utf8[i]);
    uint32_t cp = c;
    size_t n = 1;
    if (c >= 0xF0) {
      cp = c & 0x07, n = 4;
    } else if (c >= 0xE0) {
      cp = c & 0x0F, n = 3;
    } else if (c >= 0xC0) {
      cp = c & 0x1F, n = 2;
    }
    for (size_t k = 1; k < n && i + k < utf8.size(); ++k) cp = (cp << 6) | (static_cast<uint8_t>(utf8[i + k]) & 0x3F);
    i += n;
    if (cp >= 0x10000) {
      cp -= 0x10000;
      out.push_back(static_cast<uint16_t>(0xD800 + (cp >> 10)));
      out.push_back(static_cast<uint16_t>(0xDC00 + (cp & 0x3FF)));
    } else {
      out.push_back(static_cast<uint16_t>(cp));
    }
  }
  return out;
}

std::optional<CliprdrError> check_name_length(std::string_view name) {
  if (utf16_units(name).size() > kMaxNameUnits) {
    return CliprdrError::invalid_request("clipboard file name exceeds " + std::to_string(kMaxNameUnits) +
                                         " UTF-16 code units");
  }
  return std::nullopt;
}

FileTime mtime_of(const struct stat& st) {
  return FileTime{static_cast<int64_t>(st.st_mtim.tv_sec), static_cast<uint32_t>(st.st_mtim.tv_nsec)};
}

std::string display_name_of(const fs::path& path) {
  std::string text = path.string();
  size_t start = text.find_first_not_of('/');
  text = start == std::string::npos ? std::string() : text.substr(start);
  std::replace(text.begin(), text.end(), '/', '\\');
  return text;
}

void put_u32(std::string& out, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) out[at + i] = static_cast<char>(v >> (8 * i));
}
void put_u64(std::string& out, size_t at, uint64_t v) {
  put_u32(out, at, static_cast<uint32_t>(v));
  put_u32(out, at + 4, static_cast<uint32_t>(v >> 32));
}

}  // namespace

// --- reader ---

std::variant<FileReader, std::error_code> FileReader::open(const fs::path& path, bool nofollow) {
  FileReader r;
  r.fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | (nofollow ? O_NOFOLLOW : 0));
  if (r.fd_ < 0) return last_error();
  r.buf_.resize(kReaderBuffer);
  ssize_t n = ::read(r.fd_, r.buf_.data(), r.buf_.size());
  if (n < 0) return last_error();
  r.len_ = static_cast<size_t>(n);
  return r;
}

FileReader::FileReader(FileReader&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), buf_(std::move(other.buf_)), pos_(other.pos_), len_(other.len_) {}

FileReader& FileReader::operator=(FileReader&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
    buf_ = std::move(other.buf_);
    pos_ = other.pos_;
    len_ = other.len_;
  }
  return *this;
}

FileReader::~FileReader() {
  if (fd_ >= 0) ::close(fd_);
}

std::error_code FileReader::seek(uint64_t offset) {
  if (::lseek(fd_, static_cast<off_t>(offset), SEEK_SET) < 0) return last_error();
  pos_ = len_ = 0;
  return {};
}

std::error_code FileReader::read_exact(std::span<uint8_t> out) {
  size_t done = 0;
  while (done < out.size()) {
    if (pos_ == len_) {
      ssize_t n = ::read(fd_, buf_.data(), buf_.size());
      if (n < 0) {
        if (errno == EINTR) continue;
        return last_error();
      }
      if (n == 0) return std::make_error_code(std::errc::io_error);  // shorter than listed
      pos_ = 0;
      len_ = static_cast<size_t>(n);
    }
    size_t take = std::min(len_ - pos_, out.size() - done);
    std::copy_n(buf_.data() + pos_, take, out.data() + done);
    pos_ += take;
    done += take;
  }
  return {};
}

// --- lists ---

LocalPathDigest digest_of(const fs::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return {};
  return LocalPathDigest{mtime_of(st), static_cast<uint64_t>(st.st_size), S_ISDIR(st.st_mode)};
}

bool LocalFileList::fetched_by(int32_t conn_id) const {
  return std::find(conn_ids.begin(), conn_ids.end(), conn_id) != conn_ids.end();
}

void LocalFileList::close_idle_readers() {
  for (auto& f : files) {
    if (f.offset == 0) f.reader.reset();
  }
}

std::optional<CliprdrError> put_file_to_list(const fs::path& root, const fs::path& path, std::vector<LocalFile>& files,
                                             std::set<fs::path>& visited, bool inside_folder) {
  if (!visited.insert(path).second) return std::nullopt;
  auto r = root.begin();
  auto p = path.begin();
  for (; r != root.end() && !r->empty(); ++r, ++p) {
    if (p == path.end() || *p != *r) {
      return CliprdrError::invalid_request("clipboard file path is outside its relative root");
    }
  }
  fs::path relative;
  for (; p != path.end(); ++p) relative /= *p;
  if (relative.is_absolute()) return CliprdrError::invalid_request("clipboard file path must be relative");
  std::string name = zqh_common::config::utf8_lossy(relative.generic_string());
  if (auto bad = check_relative_name(name)) return bad;
  if (auto bad = check_name_length(name)) return bad;

  struct stat st {};
  // A copied item is read through a link; inside a copied folder a link is not followed.
  if ((inside_folder ? ::lstat(path.c_str(), &st) : ::stat(path.c_str(), &st)) != 0) {
    return CliprdrError::file_error(path.string(), last_error());
  }
  if (S_ISLNK(st.st_mode)) {
    logger()->debug("link inside a copied folder is not offered: {}", path.string());
    return std::nullopt;
  }
  // A named pipe, socket or device has no contents to copy, and opening one may wait for ever.
  if (!S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) {
    logger()->debug("neither a file nor a folder, not offered: {}", path.string());
    return std::nullopt;
  }
  LocalFile f;
  f.path = path;
  f.display_name = display_name_of(path);
  f.name = name;
  f.last_write_time = mtime_of(st);
  f.size = static_cast<uint64_t>(st.st_size);
  f.mode = st.st_mode;
  f.is_dir = S_ISDIR(st.st_mode);
  f.readonly = (st.st_mode & 0222) == 0;
  f.hidden = path.string().starts_with(".");
  f.normal = !f.is_dir && !f.readonly && !f.hidden;
  f.inside_folder = inside_folder;
  files.push_back(std::move(f));
  if (!S_ISDIR(st.st_mode)) return std::nullopt;

  std::error_code ec;
  fs::directory_iterator it(path, ec);
  if (ec) return CliprdrError::file_error(path.string(), ec);
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return CliprdrError::file_error(path.string(), ec);
    if (auto err = put_file_to_list(root, it->path(), files, visited, true)) return err;
  }
  if (ec) return CliprdrError::file_error(path.string(), ec);
  return std::nullopt;
}

CliprdrResult<std::string> encode_file_descriptors(const std::vector<LocalFile>& files) {
  std::string out(4 + kDescriptorSize * files.size(), '\0');
  put_u32(out, 0, static_cast<uint32_t>(files.size()));
  for (size_t i = 0; i < files.size(); ++i) {
    const auto& f = files[i];
    if (auto bad = check_relative_name(f.name)) return *bad;
    auto units = utf16_units(f.name);
    logger()->trace("put file to list: name_len {}, name {}", units.size() * 2, f.display_name);
    if (units.size() > kMaxNameUnits) {
      return *check_name_length(f.name);
    }
    const size_t at = 4 + i * kDescriptorSize;
    put_u32(out, at, 0x0000406C);
    uint32_t attributes = (f.readonly ? kAttrReadOnly : 0) | (f.hidden ? kAttrHidden : 0) | (f.system ? 0x04 : 0) |
                          (f.is_dir ? kAttrDirectory : 0) | (f.archive ? 0x20 : 0) | (f.normal ? kAttrNormal : 0);
    put_u32(out, at + 36, attributes);
    put_u32(out, at + 52, f.mode);
    uint64_t since_epoch = 0;
    if (f.last_write_time.seconds >= 0) {
      since_epoch = static_cast<uint64_t>(f.last_write_time.seconds) * 10'000'000 + f.last_write_time.nanos / 100;
    }
    put_u64(out, at + 56, since_epoch + kUnixEpochInFileTime);
    put_u32(out, at + 64, static_cast<uint32_t>(f.size >> 32));
    put_u32(out, at + 68, static_cast<uint32_t>(f.size & 0xFFFFFFFF));
    for (size_t u = 0; u < units.size(); ++u) {
      out[at + 72 + 2 * u] = static_cast<char>(units[u] & 0xFF);
      out[at + 72 + 2 * u + 1] = static_cast<char>(units[u] >> 8);
    }
  }
  return out;
}

std::optional<CliprdrError> FileLists::sync(const std::vector<fs::path>& paths) {
  std::vector<LocalPathDigest> digests;
  digests.reserve(paths.size());
  for (const auto& p : paths) digests.push_back(digest_of(p));
  std::lock_guard lock(current_mu);
  if (paths == current.paths && digests == current.digests) return std::nullopt;
  if (paths.empty()) return CliprdrError::invalid_request("empty file list");

  LocalFileList next;
  for (const auto& given : paths) {
    // A folder handed in with a trailing "/" is that folder.
    const fs::path p = given.has_filename() ? given : given.parent_path();
    if (!p.has_parent_path() || p.parent_path() == p) return CliprdrError::invalid_request("empty parent");
    std::set<fs::path> visited;
    if (auto err = put_file_to_list(p.parent_path(), p, next.files, visited)) return err;
  }
  next.first_file_index = kNoFileIndex;
  for (size_t i = 0; i < next.files.size(); ++i) {
    std::error_code ec;
    if (!fs::is_directory(next.files[i].path, ec)) {
      next.first_file_index = i;
      break;
    }
  }
  auto encoded = encode_file_descriptors(next.files);
  if (auto* err = std::get_if<CliprdrError>(&encoded)) return *err;
  next.descriptor_data = std::move(std::get<std::string>(encoded));
  if (next.descriptor_data.size() >= 24) {
    thread_local std::mt19937_64 random(std::random_device{}());
    for (size_t i = 8; i < 24; ++i) next.descriptor_data[i] = static_cast<char>(random() & 0xFF);
  }
  next.clip_data_id = list_id(std::span(reinterpret_cast<const uint8_t*>(next.descriptor_data.data()),
                                        next.descriptor_data.size()));
  next.paths = paths;
  next.digests = std::move(digests);

  LocalFileList previous = std::exchange(current, std::move(next));
  if (!previous.conn_ids.empty()) {
    previous.close_idle_readers();
    std::lock_guard history_lock(history_mu);
    if (history.size() >= kHistoryLists) history.pop_front();
    history.push_back(std::move(previous));
  }
  return std::nullopt;
}

std::string FileLists::descriptor_data(int32_t conn_id) {
  std::lock_guard lock(current_mu);
  if (current.descriptor_data.empty()) return {};
  if (!current.fetched_by(conn_id)) current.conn_ids.push_back(conn_id);
  return current.descriptor_data;
}

void FileLists::forget(int32_t conn_id) {
  std::lock_guard lock(current_mu);
  std::lock_guard history_lock(history_mu);
  std::erase(current.conn_ids, conn_id);
  for (auto& list : history) std::erase(list.conn_ids, conn_id);
}

FileLists& file_lists() {
  static FileLists lists;
  return lists;
}

std::optional<CliprdrError> sync_local_clipboard_files(const std::vector<fs::path>& paths) {
  return file_lists().sync(paths);
}

std::string get_file_descriptor_data(int32_t conn_id) { return file_lists().descriptor_data(conn_id); }

}  // namespace clipboard::platform::unix
