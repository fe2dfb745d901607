#pragma once
// Checks on file names and paths that arrive from a peer, before any of them touches the disk.

#include "proto/message.pb.h"

#include <cstdint>
#include <string_view>

namespace base {

// A single name chosen by the peer (a rename target, an offered clipboard file): not empty,
// not "." or "..", and without "/", "\\", NUL or a drive prefix such as "C:".
bool is_safe_peer_file_name(std::string_view name);

// One name of a job's file list, relative to the job's path: not absolute (no leading "/" or
// "\\", no drive prefix), no ".." component, no NUL. It may be empty only when the list holds a
// single file (the job's path is that file).
bool is_safe_job_entry_name(std::string_view name, size_t entries_in_list);

// Every name of a job's file list passes is_safe_job_entry_name.
bool is_safe_job_file_list(const zqh::FileDirectory& list);

// One name of a directory listing from the peer. `windows_peer`: names have had "\\" turned
// into "/" already, and a drive entry ("C:") is allowed for DirDrive.
bool is_safe_listing_name(std::string_view name, zqh::FileType type, bool windows_peer);

// Whether a block of this file is worth compressing: the text after the last "." is not one of
// the already-compressed formats (compared exactly, lower case).
bool is_compressible_file_name(std::string_view file_name);

// A destination matches a digest when its size equals `file_size` and its modification time,
// fraction included, equals `last_modified` whole seconds exactly.
bool is_identical_destination(std::uint64_t size, std::int64_t mtime_seconds,
                              std::int64_t mtime_nanoseconds, std::uint64_t file_size,
                              std::uint64_t last_modified);

}  // namespace base
