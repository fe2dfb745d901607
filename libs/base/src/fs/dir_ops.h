#pragma once
// The file-system operations behind the file browsers of both sides: listings, recursive file
// lists, empty folders, and the checked create, remove and rename. All synchronous; errors are
// texts for the peer or the user.

#include "libs/base/src/fs/names.h"

#include <vector>

namespace base::fs {

// The folder's entries in the system's order; hidden ones ("." names) only with
// `include_hidden`. Links are listed as links, never followed into.
Result<zqh::FileDirectory> read_dir(const std::filesystem::path& path, bool include_hidden);
// Every regular file below `path` (names relative to it), or one entry named "" for a file.
// Links and drives are neither followed nor listed.
Result<std::vector<zqh::FileEntry>> get_recursive_files(const std::filesystem::path& path, bool include_hidden);
Result<std::vector<zqh::FileDirectory>> get_empty_dirs(const std::filesystem::path& path, bool include_hidden);
// Removes the folders of a tree that hold no files, links included; files stay.
Error remove_empty_dirs(const std::filesystem::path& path);

Error create_dir_checked(std::string_view path);
Error remove_file_checked(std::string_view path);
Error rename_file_checked(std::string_view path, std::string_view new_name);

}  // namespace base::fs
