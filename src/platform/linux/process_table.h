#pragma once

// One snapshot of the process table, read from /proc. Blocking; any thread. Entries of
// processes that end while the table is read keep whatever could still be read: fields that
// could not be read are empty (or absent for the uid).

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace vantor::platform {

struct ProcessEntry {
  pid_t pid = 0;
  // The kernel's short name of the process (comm), without the line end.
  std::string name;
  // The image as the kernel links it, not canonicalised; empty when it cannot be read (another
  // user's process, a kernel thread).
  std::filesystem::path exe;
  // The whole command line, the program first.
  std::vector<std::string> cmdline;
  // The owner of its /proc folder: the effective user (root for a process that is not
  // dumpable); absent when the process is gone.
  std::optional<uid_t> uid;
};

std::vector<ProcessEntry> process_snapshot();

}  // namespace vantor::platform
