#include "libs/clipboard/src/error.h"

#include <nlohmann/json.hpp>

namespace clipboard {

namespace {

const char* variant_name(CliprdrError::Kind kind) {
  using K = CliprdrError::Kind;
  switch (kind) {
    case K::CliprdrName: return "CliprdrName";
    case K::CliprdrInit: return "CliprdrInit";
    case K::CliprdrOutOfMemory: return "CliprdrOutOfMemory";
    case K::ClipboardInternalError: return "ClipboardInternalError";
    case K::ClipboardOccupied: return "ClipboardOccupied";
    case K::ConversionFailure: return "ConversionFailure";
    case K::OpenClipboard: return "OpenClipboard";
    case K::FileError: return "FileError";
    case K::InvalidRequest: return "InvalidRequest";
    case K::CommonError: return "CommonError";
    case K::Unknown: return "Unknown";
  }
  return "Unknown";
}

// A text in double quotes with its quotes and backslashes escaped.
std::string quoted(const std::string& text) { return nlohmann::json(text).dump(); }

}  // namespace

std::string CliprdrError::to_string() const {
  switch (kind) {
    case Kind::CliprdrName: return "invalid cliprdr name";
    case Kind::CliprdrInit: return "failed to init cliprdr";
    case Kind::CliprdrOutOfMemory: return "cliprdr out of memory";
    case Kind::ClipboardInternalError: return "cliprdr internal error";
    case Kind::ClipboardOccupied: return "cliprdr occupied";
    case Kind::ConversionFailure: return "conversion failure";
    case Kind::OpenClipboard: return "failure to read clipboard";
    case Kind::FileError: return "failure to read file metadata or content, path: " + text + ", err: " + io.message();
    case Kind::InvalidRequest: return "invalid request: " + text;
    case Kind::CommonError: return "common request: " + text;
    case Kind::Unknown: return "unknown cliprdr error";
  }
  return "unknown cliprdr error";
}

std::string CliprdrError::debug_string() const {
  const std::string name = variant_name(kind);
  switch (kind) {
    case Kind::FileError:
      return name + " { path: " + quoted(text) + ", err: " + quoted(io.message()) + " }";
    case Kind::InvalidRequest:
    case Kind::CommonError:
      return name + " { description: " + quoted(text) + " }";
    case Kind::Unknown:
      return name + "(" + std::to_string(code) + ")";
    default:
      return name;
  }
}

}  // namespace clipboard
