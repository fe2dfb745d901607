/*
 * Opens the lock file, then blocks in flock; the descriptor belongs to the returned object, whose
 * destructor closes it unless it was moved from.
 */
#include "libs/zqh_common/src/lib/lock_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace zqh_common {

Result<LockFile> LockFile::take(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return Error::other("cannot open " + path.string() + ": " + std::strerror(errno));
  // Owns fd from here on, so a failed flock still closes it.
  LockFile lock(fd);
  int rc = 0;
  do {
    rc = ::flock(fd, LOCK_EX);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) return Error::other("cannot lock " + path.string() + ": " + std::strerror(errno));
  return lock;
}

LockFile::~LockFile() {
  if (fd_ >= 0) ::close(fd_);
}

}  // namespace zqh_common
