#pragma once

// Reading and writing one record file whole.
//
// A write goes to a temporary file created exclusively with mode 0600 beside the target,
// is synced, renamed over the target and the folder is synced: a reader sees the whole old
// file or the whole new one, never a part. Folders are created with mode 0700.

#include <filesystem>
#include <optional>
#include <string>
#include <system_error>

namespace zqh_common::config {

struct RecordFileError {
  enum class Kind {
    BadToml,
    CreateDirectory,
    OpenRead,
    BadDirectory,
    Serialize,
    Write,
    Read,
    OpenWrite,
    Permissions,
  };
  Kind kind;
  std::error_code system;  // for OpenRead
  std::string text;        // for BadDirectory
  std::string detail;      // the TOML reader's message for BadToml (not part of message())

  // Text that is no TOML record: bad TOML, or bytes that are not UTF-8.
  bool is_invalid_text() const {
    return kind == Kind::BadToml || (kind == Kind::Read && detail == kInvalidUtf8);
  }
  static constexpr const char* kInvalidUtf8 = "stream did not contain valid UTF-8";
  bool is_not_found() const {
    return kind == Kind::OpenRead && system == std::errc::no_such_file_or_directory;
  }
  // A file that may hold a record but could not be read: neither missing nor invalid text.
  bool is_read_failure() const { return !is_not_found() && !is_invalid_text(); }
  // The fixed message of the kind.
  std::string message() const;
};

// Reads the whole file as UTF-8 text. Errors: OpenRead (with the system error), Read (also
// for text that is not valid UTF-8).
std::optional<RecordFileError> read_text_file(const std::filesystem::path& path, std::string& out);

// Writes `text` atomically (see above). Errors: BadDirectory, CreateDirectory, OpenWrite,
// Permissions, Write.
std::optional<RecordFileError> write_text_file(const std::filesystem::path& path,
                                               const std::string& text);

bool is_valid_utf8(std::string_view text);

// Replaces every invalid UTF-8 sequence by U+FFFD.
std::string utf8_lossy(std::string_view bytes);

}  // namespace zqh_common::config
