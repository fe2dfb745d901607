#include "src/platform/linux/process_table.h"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <fstream>

namespace vantor::platform {

std::vector<ProcessEntry> process_snapshot() {
  namespace fs = std::filesystem;
  std::vector<ProcessEntry> out;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator("/proc", ec)) {
    const std::string dir = entry.path().filename().string();
    if (dir.empty() || !std::all_of(dir.begin(), dir.end(), [](unsigned char c) { return std::isdigit(c); }))
      continue;
    ProcessEntry info;
    info.pid = static_cast<pid_t>(std::stol(dir));
    std::error_code link_ec;
    info.exe = fs::read_symlink(entry.path() / "exe", link_ec);
    if (link_ec) info.exe.clear();
    {
      std::ifstream comm(entry.path() / "comm");
      std::getline(comm, info.name);
    }
    std::ifstream cmdline(entry.path() / "cmdline", std::ios::binary);
    std::string part;
    while (std::getline(cmdline, part, '\0')) info.cmdline.push_back(part);
    // The folder of a process belongs to its real user.
    struct stat st {};
    if (::stat(entry.path().c_str(), &st) == 0) info.uid = st.st_uid;
    out.push_back(std::move(info));
  }
  return out;
}

}  // namespace vantor::platform
