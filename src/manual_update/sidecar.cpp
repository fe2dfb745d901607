#include "src/manual_update/sidecar.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <cstring>

namespace vantor::manual_update {
namespace {

using zqh_common::Error;

Error with_errno(std::string text, int error) { return Error::other(std::move(text) + ": " + std::strerror(error)); }

Error not_regular(const std::string& path) {
  return Error::invalid_input("update sidecar is not a regular file: " + path);
}
Error too_large(const std::string& path) {
  return Error::invalid_input("update sidecar exceeds maximum size: " + path);
}

class FileCloser {
 public:
  explicit FileCloser(int fd) : fd_(fd) {}
  ~FileCloser() { ::close(fd_); }
  FileCloser(const FileCloser&) = delete;
  FileCloser& operator=(const FileCloser&) = delete;

 private:
  int fd_;
};

}  // namespace

zqh_common::Result<std::string> read_update_sidecar(const std::string& path) {
  struct stat seen {};
  if (::lstat(path.c_str(), &seen) != 0) return with_errno("failed to inspect update sidecar " + path, errno);
  if (!S_ISREG(seen.st_mode)) return not_regular(path);
  if (static_cast<uint64_t>(seen.st_size) > kSidecarLimit) return too_large(path);

  // The path may have changed since it was looked at: refuse a link in its place, and never
  // wait on a pipe or device put there.
  int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return with_errno("failed to open update sidecar " + path, errno);
  FileCloser closer(fd);
  struct stat opened {};
  if (::fstat(fd, &opened) != 0) return with_errno("failed to inspect update sidecar " + path, errno);
  if (!S_ISREG(opened.st_mode)) return not_regular(path);

  std::string bytes;
  char buffer[64 * 1024];
  while (bytes.size() <= kSidecarLimit) {
    size_t want = std::min(sizeof buffer, static_cast<size_t>(kSidecarLimit + 1 - bytes.size()));
    ssize_t n = ::read(fd, buffer, want);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Error::other(std::strerror(errno));
    if (n == 0) break;
    bytes.append(buffer, static_cast<size_t>(n));
  }
  if (bytes.size() > kSidecarLimit) return too_large(path);
  return bytes;
}

}  // namespace vantor::manual_update
