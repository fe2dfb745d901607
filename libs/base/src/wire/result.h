#pragma once

#include <optional>
#include <string>
#include <utility>

namespace base {

// A value, or the text of the error that prevented it.
template <class T>
struct Result {
  std::optional<T> value;
  std::string error;

  explicit operator bool() const { return value.has_value(); }
  static Result ok(T v) { return Result{std::move(v), {}}; }
  static Result fail(std::string text) { return Result{std::nullopt, std::move(text)}; }
};

}  // namespace base
