// Results of the capture and codec layer: a value or an error with a kind and a text.
#pragma once

#include <string>
#include <utility>
#include <variant>

#include "libs/zqh_common/src/call_site.h"

namespace grabix {

using zqh_common::CallSite;

enum class ErrorKind {
  Other,
  // The encoder produced no frame for this input (an ordinary outcome under frame dropping).
  NoOutput,
  // The capturer has no new content yet; not a fault.
  WouldBlock,
};

struct Error {
  ErrorKind kind = ErrorKind::Other;
  std::string text;
};

inline Error make_error(std::string text, ErrorKind kind = ErrorKind::Other) {
  return Error{kind, std::move(text)};
}

// "errcode=<code> <file>:<line>:<column>": a failed library call and where it was made.
std::string call_error_text(long long code, CallSite where = CallSite::here());
// The same for a library call that returned a null pointer.
std::string null_error_text(CallSite where = CallSite::here());

template <class T>
class Result {
 public:
  Result(T value) : v_(std::move(value)) {}
  Result(Error error) : v_(std::move(error)) {}

  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }
  T& value() { return std::get<0>(v_); }
  const T& value() const { return std::get<0>(v_); }
  T& operator*() { return value(); }
  T* operator->() { return &value(); }
  const Error& error() const { return std::get<1>(v_); }
  Error take_error() { return std::move(std::get<1>(v_)); }

 private:
  std::variant<T, Error> v_;
};

template <>
class Result<void> {
 public:
  Result() = default;
  Result(Error error) : error_(std::move(error)), ok_(false) {}

  bool ok() const { return ok_; }
  explicit operator bool() const { return ok_; }
  const Error& error() const { return error_; }
  Error take_error() { return std::move(error_); }

 private:
  Error error_;
  bool ok_ = true;
};

using Status = Result<void>;

// Prefixes an error text with what the caller was doing ("Failed to encode: ...").
inline Error with_context(Error e, std::string_view context) {
  e.text = std::string(context) + ": " + e.text;
  return e;
}

}  // namespace grabix
