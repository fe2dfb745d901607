#include "libs/zqh_common/src/config/record_file.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

#include "libs/zqh_common/src/config/paths.h"

namespace zqh_common::config {
namespace fs = std::filesystem;

std::string RecordFileError::message() const {
  switch (kind) {
    case Kind::BadToml: return "Bad TOML data";
    case Kind::CreateDirectory: return "Failed to create directory";
    case Kind::OpenRead: return "Failed to load configuration file";
    case Kind::BadDirectory: return "Bad configuration directory: " + text;
    case Kind::Serialize: return "Failed to serialize configuration data into TOML";
    case Kind::Write: return "Failed to write configuration file";
    case Kind::Read: return "Failed to read configuration file";
    case Kind::OpenWrite: return "Failed to open configuration file";
    case Kind::Permissions: return "Failed to set configuration file permissions";
  }
  return {};
}

namespace {

// Length of the UTF-8 sequence at s[i], or 0 when it is invalid.
size_t utf8_seq_len(std::string_view s, size_t i) {
  auto b = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char c = b(i);
  if (c < 0x80) return 1;
  size_t n;
  uint32_t cp;
  if ((c & 0xE0) == 0xC0) { n = 2; cp = c & 0x1F; }
  else if ((c & 0xF0) == 0xE0) { n = 3; cp = c & 0x0F; }
  else if ((c & 0xF8) == 0xF0) { n = 4; cp = c & 0x07; }
  else return 0;
  if (i + n > s.size()) return 0;
  for (size_t k = 1; k < n; ++k) {
    if ((b(i + k) & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (b(i + k) & 0x3F);
  }
  if ((n == 2 && cp < 0x80) || (n == 3 && cp < 0x800) || (n == 4 && cp < 0x10000) ||
      cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
    return 0;
  return n;
}

int fsync_dir(const fs::path& dir) {
  int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return -1;
  int rc = ::fsync(fd);
  ::close(fd);
  return rc;
}

}  // namespace

bool is_valid_utf8(std::string_view text) {
  for (size_t i = 0; i < text.size();) {
    size_t n = utf8_seq_len(text, i);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

std::string utf8_lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (size_t i = 0; i < bytes.size();) {
    size_t n = utf8_seq_len(bytes, i);
    if (n == 0) {
      out += "\xEF\xBF\xBD";
      ++i;
    } else {
      out.append(bytes.substr(i, n));
      i += n;
    }
  }
  return out;
}

std::optional<RecordFileError> read_text_file(const fs::path& path, std::string& out) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0)
    return RecordFileError{RecordFileError::Kind::OpenRead,
                           std::error_code(errno, std::generic_category()), {}, {}};
  std::string text;
  char buf[16384];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      ::close(fd);
      return RecordFileError{RecordFileError::Kind::Read, {}, {}, {}};
    }
    if (n == 0) break;
    text.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  if (!is_valid_utf8(text))
    return RecordFileError{RecordFileError::Kind::Read, {}, {}, RecordFileError::kInvalidUtf8};
  out = std::move(text);
  return std::nullopt;
}

std::optional<RecordFileError> write_text_file(const fs::path& path, const std::string& text) {
  using Kind = RecordFileError::Kind;
  fs::path parent = path.parent_path();
  if (path.empty() || !path.has_filename() || parent.empty())
    return RecordFileError{Kind::BadDirectory, {}, path.string() + " is a root or prefix", {}};
  if (!create_private_dirs(parent)) return RecordFileError{Kind::CreateDirectory, {}, {}, {}};

  fs::path tmp;
  int fd = -1;
  for (uint64_t attempt = 1; fd < 0; ++attempt) {
    auto now = std::chrono::system_clock::now().time_since_epoch();
    long long n = std::chrono::duration_cast<std::chrono::nanoseconds>(now).count();
    if (n < 0) n = static_cast<long long>(attempt);
    tmp = parent / (std::to_string(::getpid()) + "_" +
                    std::to_string(static_cast<unsigned long>(pthread_self())) + "_" +
                    std::to_string(n));
    fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0 && errno != EEXIST) return RecordFileError{Kind::OpenWrite, {}, {}, {}};
  }
  auto fail = [&](Kind kind) {
    ::close(fd);
    ::unlink(tmp.c_str());
    return RecordFileError{kind, {}, {}, {}};
  };
  if (::fchmod(fd, 0600) != 0) return fail(Kind::Permissions);
  size_t off = 0;
  while (off < text.size()) {
    ssize_t n = ::write(fd, text.data() + off, text.size() - off);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(Kind::Write);
    }
    off += static_cast<size_t>(n);
  }
  if (::fsync(fd) != 0) return fail(Kind::Write);
  if (::close(fd) != 0) {
    ::unlink(tmp.c_str());
    return RecordFileError{Kind::Write, {}, {}, {}};
  }
  if (::rename(tmp.c_str(), path.c_str()) != 0) {
    ::unlink(tmp.c_str());
    return RecordFileError{Kind::Write, {}, {}, {}};
  }
  fsync_dir(parent);
  return std::nullopt;
}

}  // namespace zqh_common::config
