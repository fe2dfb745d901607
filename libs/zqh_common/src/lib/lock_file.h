#pragma once

// An exclusive lock on a lock file, across processes (flock): held from `take` until the
// `LockFile` is destroyed, since closing the descriptor lets it go.

#include "libs/zqh_common/src/error.h"

#include <filesystem>
#include <utility>

namespace zqh_common {

class LockFile {
 public:
  // Opens or creates `path` (0600, no link followed) and waits until the lock is ours.
  static Result<LockFile> take(const std::filesystem::path& path);

  LockFile() = default;  // holds no lock
  LockFile(LockFile&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  LockFile& operator=(LockFile&& other) noexcept {
    std::swap(fd_, other.fd_);
    return *this;
  }
  LockFile(const LockFile&) = delete;
  ~LockFile();

 private:
  explicit LockFile(int fd) : fd_(fd) {}
  int fd_ = -1;
};

}  // namespace zqh_common
