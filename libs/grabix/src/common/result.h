// Results of the capture and codec layer: the core's Result and Error, and the texts of failed
// library calls.
#pragma once

#include <source_location>
#include <string>
#include <string_view>
#include <utility>

#include "libs/zqh_common/src/error.h"

namespace grabix {

using zqh_common::Error;
using zqh_common::ErrorKind;
template <class T>
using Result = zqh_common::Result<T>;
using Status = Result<void>;

inline Error make_error(std::string text, ErrorKind kind = ErrorKind::Other) { return Error{kind, std::move(text)}; }

// "errcode=<code> <file>:<line>:<column>": a failed library call and where it was made.
std::string call_error_text(long long code, std::source_location where = std::source_location::current());
// The same for a library call that returned a null pointer.
std::string null_error_text(std::source_location where = std::source_location::current());

// Prefixes an error text with what the caller was doing ("Failed to encode: ...").
inline Error with_context(Error e, std::string_view context) {
  e.message = std::string(context) + ": " + e.message;
  return e;
}

}  // namespace grabix
