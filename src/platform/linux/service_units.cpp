#include "src/platform/linux/service_units.h"

#include "libs/zqh_common/src/lib/log.h"
#include "src/common/process.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace vantor::platform {

namespace fs = std::filesystem;
using zqh_common::Error;
using zqh_common::Result;

namespace {

Error fs_error(const std::string& step, const fs::path& path, int err) {
  return Error::other(step + " " + path.string() + ": " + std::strerror(err));
}

std::string system_unit() {
  const std::string dir(kInstallDir);
  return "[Unit]\n"
         "Description=Vantor service\n"
         "After=network.target systemd-logind.service\n"
         "\n"
         "[Service]\n"
         "Type=simple\n"
         "ExecStart=" + dir + "/service\n"
         "WorkingDirectory=" + dir + "/\n"
         "Restart=always\n"
         "RestartSec=1\n"
         "StandardOutput=append:/var/log/vantor_service.out\n"
         "StandardError=append:/var/log/vantor_service.err\n"
         "\n"
         "[Install]\n"
         "WantedBy=multi-user.target\n";
}

std::string user_unit() {
  const std::string dir(kInstallDir);
  return "[Unit]\n"
         "Description=Vantor server\n"
         "PartOf=graphical-session.target\n"
         "After=graphical-session.target\n"
         "\n"
         "[Service]\n"
         "Type=simple\n"
         "ExecStart=" + dir + "/Vantor --server\n"
         "WorkingDirectory=" + dir + "/\n"
         "Restart=on-failure\n"
         "RestartSec=1\n"
         "\n"
         "[Install]\n"
         "WantedBy=graphical-session.target\n";
}

std::string autostart_entry() {
  const std::string dir(kInstallDir);
  return "[Desktop Entry]\n"
         "Type=Application\n"
         "Name=Vantor server\n"
         "Exec=" + dir + "/Vantor --server\n"
         "NoDisplay=true\n"
         "X-systemd-skip=true\n";
}

// The menu entry that makes the desktop hand our links ("vantor://...") to the program.
std::string link_handler_entry() {
  const std::string dir(kInstallDir);
  return "[Desktop Entry]\n"
         "Type=Application\n"
         "Name=" + common::get_app_name() + "\n"
         "Exec=" + dir + "/" + common::get_app_name() + " %u\n"
         "MimeType=" + link_mime_type() + ";\n"
         "Icon=" + dir + "/share/vantor/icon.png\n"
         "Terminal=false\n"
         "NoDisplay=false\n";
}

// Makes the missing folders of `dir` with mode 0755 (readable by the users' service managers
// whatever the umask).
Result<void> make_folders(const fs::path& dir) {
  if (dir.empty() || dir == dir.root_path()) return {};
  struct stat st {};
  if (::stat(dir.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return {};
    return fs_error("create folder", dir, ENOTDIR);
  }
  if (auto parent = make_folders(dir.parent_path()); !parent) return parent;
  if (::mkdir(dir.c_str(), 0755) != 0 && errno != EEXIST) return fs_error("create folder", dir, errno);
  if (::chmod(dir.c_str(), 0755) != 0) return fs_error("set the mode of", dir, errno);
  return {};
}

}  // namespace

std::vector<UnitFile> service_unit_files(const fs::path& root) {
  const std::string id = common::get_app_identifier();
  return {
      {root / "etc/systemd/system" / (id + "_service.service"), system_unit()},
      {root / "etc/systemd/user" / (id + "_server.service"), user_unit()},
      {root / "etc/xdg/autostart" / (id + "_server.desktop"), autostart_entry()},
      {root / "usr/share/applications" / link_handler_entry_name(), link_handler_entry()},
  };
}

std::string link_handler_entry_name() { return common::get_app_identifier() + ".desktop"; }

std::string link_mime_type() {
  std::string scheme = common::get_uri_prefix();
  scheme.resize(scheme.find(':'));
  return "x-scheme-handler/" + scheme;
}

Result<void> atomic_write_file(const fs::path& path, std::string_view bytes) {
  const fs::path tmp = path.string() + ".tmp." + std::to_string(::getpid());
  const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  auto fail = [&](const std::string& step, const fs::path& which, int err) -> Result<void> {
    if (fd >= 0) ::close(fd);
    ::unlink(tmp.c_str());
    return fs_error(step, which, err);
  };
  if (fd < 0) return fail("create", tmp, errno);
  if (::fchmod(fd, 0644) != 0) return fail("set the mode of", tmp, errno);
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return fail("write", tmp, n < 0 ? errno : EIO);
    done += static_cast<size_t>(n);
  }
  if (::fsync(fd) != 0) return fail("sync", tmp, errno);
  if (::rename(tmp.c_str(), path.c_str()) != 0) return fail("rename to", path, errno);
  ::close(fd);
  return {};
}

Result<void> write_service_units(const fs::path& root) {
  for (const auto& unit : service_unit_files(root)) {
    if (auto made = make_folders(unit.path.parent_path()); !made) return made;
    if (auto written = atomic_write_file(unit.path, unit.text); !written) return written;
  }
  zqh_common::log::target("vantor::service")->info("[write-plists] Wrote the service units, the autostart entry and the link handler entry");
  return {};
}

}  // namespace vantor::platform
