#pragma once
// Checks on the names and paths of file transfers. Names reach this machine from the peer (in
// listings, job file lists and request paths); every path a transfer writes is built here from a
// checked base and a checked relative name, and no symbolic link is accepted on the way. Errors
// are the texts that go to the peer and the user unchanged. All functions are synchronous and
// may be called from any thread.

#include "libs/base/src/wire/result.h"
#include "proto/message.pb.h"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace base::fs {

// Nothing on success, else the error text.
using Error = std::optional<std::string>;
using Entries = google::protobuf::RepeatedPtrField<zqh::FileEntry>;

// A name relative to a job's path: no NUL byte, no ".." component, not absolute. Only "/"
// separates components.
Error validate_transfer_name(std::string_view name);
// A job's file list: one entry with the empty name (the job's path is the file), or names
// that are all non-empty and pass validate_transfer_name.
Error validate_file_list(const Entries& entries);
// Walks `name` below `base` without following links: a link, a root or ".." component fails;
// parts that do not exist yet pass. `base` itself is not examined.
Error check_path_components(const std::filesystem::path& base, std::string_view name);
// `base` joined with the checked `name` (`base` itself for the empty name).
Result<std::filesystem::path> join_transfer_path(const std::filesystem::path& base, std::string_view name);
// The names of a listing from the peer, for the file browser.
Error validate_listing_name(const Entries& entries, bool windows_rules);
// The last component of the peer's source path, which a download takes as its name.
Error validate_download_file_name(std::string_view remote_path, bool windows_rules);
// The checked path a guarded download writes entry `name` of job path `job_path` to; neither
// the destination folder, the file nor its ".download" / ".digest" side files is a link.
Result<std::filesystem::path> resolve_download_path(const std::filesystem::path& job_path, std::string_view name);

// Backslashes in entry names become "/" (listings of a Windows peer).
void convert_windows_separators(Entries& entries);
std::string string_from_utf8_or_empty(std::string_view bytes);

// The text of the last path component, or nothing when there is none ("", "/", "..").
std::optional<std::string> final_component(const std::filesystem::path& path);
// Whether the path has a parent folder in the sense of the transfer rules (not "" or "/").
bool has_parent(const std::filesystem::path& path);

}  // namespace base::fs
