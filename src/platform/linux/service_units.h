#pragma once

// The service-manager entries of an installed copy under /opt/vantor: the system unit that keeps
// the root `service` running, the user unit that starts `Vantor --server` with each graphical
// session, and an XDG autostart entry for sessions that have no graphical-session target (a
// session whose manager has that target skips the entry and runs the user unit instead), and the
// menu entry that opens our links with the program. Names come from the application identifier. Blocking; used by "service --write-plists".

#include "libs/zqh_common/src/error.h"

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace vantor::platform {

inline constexpr std::string_view kInstallDir = "/opt/vantor";

struct UnitFile {
  std::filesystem::path path;
  std::string text;
};

// The four entries, under `root` (the file system root outside tests), in writing order: system
// unit, user unit, autostart entry, link handler entry.
std::vector<UnitFile> service_unit_files(const std::filesystem::path& root = "/");

// The link handler entry's file name (its desktop id) and the type of the links it opens.
std::string link_handler_entry_name();
std::string link_mime_type();

// Replaces `path` with `bytes` (mode 0644 whatever the umask): written to `path` + ".tmp." + pid,
// synced, renamed over it. A reader sees the old or the new file, never part of one; on failure
// the temporary file is removed and the error names the step and the file.
zqh_common::Result<void> atomic_write_file(const std::filesystem::path& path, std::string_view bytes);

// Writes every entry in order (missing folders made 0755), stopping at the first failure: the
// entries written before it stay new, the rest old.
zqh_common::Result<void> write_service_units(const std::filesystem::path& root = "/");

}  // namespace vantor::platform
