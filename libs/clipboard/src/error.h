#pragma once

// The one error type of the file-clipboard library: every fallible operation (the local file
// list, serving contents, decoding descriptor lists, pasting) returns success or one of these.
// `to_string` is the display text that reaches logs and the peer; `debug_string` names the
// variant with its fields.

#include <cstdint>
#include <string>
#include <system_error>
#include <variant>

namespace clipboard {

struct CliprdrError {
  enum class Kind {
    CliprdrName,
    CliprdrInit,
    CliprdrOutOfMemory,
    ClipboardInternalError,
    ClipboardOccupied,
    ConversionFailure,
    OpenClipboard,
    FileError,
    InvalidRequest,
    CommonError,
    Unknown,
  };

  Kind kind = Kind::Unknown;
  std::string text;    // FileError: the path; InvalidRequest, CommonError: the description
  std::error_code io;  // FileError: the system error
  uint32_t code = 0;   // Unknown

  static CliprdrError of(Kind kind) { return CliprdrError{kind, {}, {}, 0}; }
  static CliprdrError invalid_request(std::string description) {
    return CliprdrError{Kind::InvalidRequest, std::move(description), {}, 0};
  }
  static CliprdrError common_error(std::string description) {
    return CliprdrError{Kind::CommonError, std::move(description), {}, 0};
  }
  static CliprdrError file_error(std::string path, std::error_code err) {
    return CliprdrError{Kind::FileError, std::move(path), err, 0};
  }
  static CliprdrError unknown(uint32_t code) { return CliprdrError{Kind::Unknown, {}, {}, code}; }

  std::string to_string() const;
  std::string debug_string() const;
  bool operator==(const CliprdrError&) const = default;
};

// A value or the error that stopped it.
template <typename T>
using CliprdrResult = std::variant<T, CliprdrError>;

}  // namespace clipboard
