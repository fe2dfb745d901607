#include "src/ipc/fs.h"

#include "libs/zqh_common/src/lib/log.h"
#include "libs/zqh_common/src/config/paths.h"
#include "src/ipc/connection.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <filesystem>

namespace vantor::ipc::ipc_fs {
namespace {

using zqh_common::Error;

std::string errno_text(int err) { return std::strerror(err) + std::string(" (os error ") + std::to_string(err) + ")"; }

Error sys_error(int err, std::string text) {
  Error e = Error::other(std::move(text) + errno_text(err));
  if (err == EINVAL) e.kind = zqh_common::ErrorKind::InvalidInput;
  return e;
}

Error invalid_path(const std::string& path) { return Error::invalid_input("invalid ipc path: " + path); }

bool has_nul(std::string_view s) { return s.find('\0') != std::string_view::npos; }

// Closes a descriptor when it leaves scope.
struct Fd {
  int fd = -1;
  explicit Fd(int f) : fd(f) {}
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
};

int open_dir_nofollow(const std::string& path) {
  return ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

std::optional<std::string> parent_of(const std::string& path) {
  std::filesystem::path p(path);
  if (!p.has_parent_path() || !p.has_filename()) return std::nullopt;
  return p.parent_path().string();
}

}  // namespace

Result<bool> ensure_secure_parent_dir(const std::string& socket_path, std::string_view postfix) {
  const std::string pf(postfix);
  const mode_t wanted = is_service_scoped_postfix(postfix) ? 0711 : 0700;
  bool repaired = false;
  auto parent_opt = parent_of(socket_path);
  if (!parent_opt || has_nul(socket_path)) return invalid_path(socket_path);
  const std::string& parent = *parent_opt;
  auto open_failed = [&](int err) {
    return sys_error(err, "failed to open ipc parent dir (no-follow): postfix=" + pf + ", parent=" + parent + ", err=");
  };

  int fd = open_dir_nofollow(parent);
  if (fd < 0 && errno == ENOENT) {
    if (::mkdir(parent.c_str(), wanted) != 0 && errno != EEXIST)
      return sys_error(errno, "failed to mkdir ipc parent dir: postfix=" + pf + ", parent=" + parent + ", err=");
    fd = open_dir_nofollow(parent);
    if (fd < 0) return open_failed(errno);
  } else if (fd < 0) {
    return open_failed(errno);
  }
  Fd dir(fd);

  struct stat st {};
  if (::fstat(dir.fd, &st) != 0)
    return sys_error(errno, "failed to stat ipc parent dir: postfix=" + pf + ", parent=" + parent + ", err=");
  if (!S_ISDIR(st.st_mode))
    return Error::other("ipc parent is not directory: postfix=" + pf + ", parent=" + parent);

  const uid_t euid = ::geteuid();
  if (euid == 0 && st.st_uid != 0 && is_service_scoped_postfix(postfix)) {
    int rc = ::fchown(dir.fd, 0, static_cast<gid_t>(-1));
    if (rc != 0) {
      int err = errno;
      zqh_common::log::target("vantor::ipc::ipc_fs")
          ->warn("Failed to chown ipc parent dir, parent={}, postfix={}, expected_uid={}, rc={}, err={}", parent, pf,
                 euid, rc, errno_text(err));
    } else {
      struct stat again {};
      if (::fstat(dir.fd, &again) == 0) {
        st = again;
        repaired = true;
      }
    }
  }
  if (st.st_uid != euid)
    return Error::other("unsafe ipc parent owner, postfix=" + pf + ", expected uid " + std::to_string(euid) +
                        ", got " + std::to_string(st.st_uid) + ": " + parent);
  if ((st.st_mode & 07777) != wanted) {
    if (::fchmod(dir.fd, wanted) != 0)
      return sys_error(errno, "failed to chmod ipc parent dir: postfix=" + pf + ", parent=" + parent + ", err=");
    repaired = true;
  }
  return repaired;
}

Result<void> remove_entry_at(int dir_fd, const std::string& parent, const std::string& name) {
  if (name.find('/') != std::string::npos)
    return Error::invalid_input("invalid ipc parent entry name (contains '/'): parent=" + parent + ", entry=" + name);
  if (has_nul(name))
    return Error::invalid_input("invalid ipc parent entry name: parent=" + parent + ", entry=" + name +
                                ", err=nul byte found in provided data");
  struct stat st {};
  if (::fstatat(dir_fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno == ENOENT) return {};
    return sys_error(errno, "failed to stat preexisting ipc parent dir entry by fd: parent=" + parent +
                                ", entry=" + name + ", err=");
  }
  int flags = S_ISDIR(st.st_mode) ? AT_REMOVEDIR : 0;
  if (::unlinkat(dir_fd, name.c_str(), flags) != 0 && errno != ENOENT)
    return sys_error(errno, "failed to remove preexisting ipc parent dir entry by fd: parent=" + parent +
                                ", entry=" + name + ", err=");
  return {};
}

Result<void> remove_stale_socket(std::string_view postfix) {
  const std::string path = zqh_common::config::ipc_path(postfix);
  auto parent = parent_of(path);
  if (path.empty() || !parent || has_nul(path)) return invalid_path(path);
  int fd = open_dir_nofollow(*parent);
  if (fd < 0) {
    if (errno == ENOENT) return {};
    return sys_error(errno, "failed to open ipc parent dir for stale socket cleanup (no-follow): path=" + path +
                                ", parent=" + *parent + ", err=");
  }
  Fd dir(fd);
  return remove_entry_at(dir.fd, *parent, std::filesystem::path(path).filename().string());
}

Result<void> scrub_parent_entries(const std::string& socket_path, std::string_view postfix) {
  auto parent = parent_of(socket_path);
  if (!parent || has_nul(socket_path)) return invalid_path(socket_path);
  int fd = open_dir_nofollow(*parent);
  if (fd < 0)
    return sys_error(errno, "failed to open ipc parent dir for scrub (no-follow): postfix=" + std::string(postfix) +
                                ", parent=" + *parent + ", err=");
  Fd dir(fd);
  const std::string socket_name = "ipc" + std::string(postfix);
  auto removed = remove_entry_at(dir.fd, *parent, socket_name);
  if (!removed) return removed;
  return remove_entry_at(dir.fd, *parent, socket_name + ".pid");
}

Result<void> write_pid_file(const std::string& path) { return write_pid_file(path, static_cast<uint64_t>(::getpid())); }

Result<void> write_pid_file(const std::string& path, uint64_t pid) {
  if (has_nul(path))
    return Error::invalid_input("invalid pid file path '" + path + "': nul byte found in provided data");
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
  if (fd < 0) return sys_error(errno, "failed to open pid file with no-follow '" + path + "': ");
  Fd file(fd);
  struct stat st {};
  if (::fstat(file.fd, &st) != 0) return sys_error(errno, "failed to stat pid file '" + path + "': ");
  if (!S_ISREG(st.st_mode)) return Error::other("pid file path is not a regular file: '" + path + "'");
  const uid_t euid = ::geteuid();
  if (st.st_uid != euid)
    return Error::other("pid file owner mismatch: expected uid " + std::to_string(euid) + ", got " +
                        std::to_string(st.st_uid) + " for '" + path + "'");
  if (::fchmod(file.fd, 0600) != 0) return sys_error(errno, "failed to chmod pid file '" + path + "': ");
  if (::ftruncate(file.fd, 0) != 0) return sys_error(errno, "failed to truncate pid file '" + path + "': ");
  const std::string text = std::to_string(pid);
  size_t done = 0;
  while (done < text.size()) {
    ssize_t n = ::write(file.fd, text.data() + done, text.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return sys_error(errno, "failed to write pid file '" + path + "': ");
    }
    if (n == 0) return Error::other("failed to write pid file '" + path + "': write returned 0 bytes");
    done += static_cast<size_t>(n);
  }
  return {};
}

std::optional<uint64_t> read_pid_file(const std::string& path) {
  if (has_nul(path)) return std::nullopt;
  int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  Fd file(fd);
  struct stat st {};
  if (::fstat(file.fd, &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  char buf[64];
  ssize_t n = ::read(file.fd, buf, sizeof buf);
  if (n <= 0) return std::nullopt;
  std::string_view text(buf, static_cast<size_t>(n));
  auto is_space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
  while (!text.empty() && is_space(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_space(text.back())) text.remove_suffix(1);
  if (text.empty() || text.front() == '+') return std::nullopt;
  uint64_t pid = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), pid);
  if (ec != std::errc() || end != text.data() + text.size() || pid == 0) return std::nullopt;
  return pid;
}

}  // namespace vantor::ipc::ipc_fs
