#pragma once

// Temporary update folders of this user under "/tmp". The self-update of this tree keeps its
// work folder on root's side (root-owned, made and removed by the root script); a user-side
// folder is only ever left behind by an earlier build's update: "/tmp/.vantorupdate-<uid>" or
// "/tmp/.vantorupdate-<uid>-<pid>-<n>". A plain launch removes them.

#include <chrono>
#include <filesystem>

namespace vantor::platform {

// Removes `path` and everything below it (a link is removed, never followed). A missing path or
// one that is not a folder is left silently; any other failure is logged as a warning.
void remove_update_temp_dir(const std::filesystem::path& path);

// Removes this user's "<tmp>/.vantorupdate-<uid>-<pid>-<n>" folders (real folders owned by the
// effective user, both numbers plain digits) whose last change is at least a day before `now`;
// every other entry, and any entry that cannot be read, is left alone.
void cleanup_stale_update_dirs(const std::filesystem::path& tmp = "/tmp",
                               std::filesystem::file_time_type now = std::filesystem::file_time_type::clock::now());

// The start of a plain launch: the legacy folder "<tmp>/.vantorupdate-<uid>" when it is a real
// folder of this user's, then the stale ones.
void remove_stale_update_dirs(const std::filesystem::path& tmp = "/tmp");

}  // namespace vantor::platform
