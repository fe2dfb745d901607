#pragma once

#include <boost/assert/source_location.hpp>
#include <boost/system/result.hpp>

#include <stdexcept>
#include <string>
#include <utility>

namespace zqh_common {

// The kind of an I/O failure; handshake and key failures use Other with their text.
// WouldBlock: nothing new yet (a capture of an unchanged screen), not a fault.
// NoOutput: an encoder produced no frame for its input.
// Unavailable: a store the caller may do without (the trusted-device grants) could not serve;
// the caller goes on without it.
enum class ErrorKind { InvalidInput, InvalidData, TimedOut, BrokenPipe, Other, WouldBlock, NoOutput, Unavailable };

// A failure with the text that reaches logs and users.
struct Error {
  ErrorKind kind = ErrorKind::Other;
  std::string message;

  static Error other(std::string text) { return {ErrorKind::Other, std::move(text)}; }
  static Error invalid_input(std::string text) { return {ErrorKind::InvalidInput, std::move(text)}; }
  static Error invalid_data(std::string text) { return {ErrorKind::InvalidData, std::move(text)}; }
  static Error broken_pipe(std::string text) { return {ErrorKind::BrokenPipe, std::move(text)}; }
  // The error of every deadline in the core.
  static Error deadline_elapsed() { return {ErrorKind::TimedOut, "deadline has elapsed"}; }

  bool operator==(const Error&) const = default;
};

class ErrorException : public std::runtime_error {
 public:
  explicit ErrorException(Error e) : std::runtime_error(e.message), error_(std::move(e)) {}
  const Error& error() const { return error_; }

 private:
  Error error_;
};

// Found by boost::system::result when value() is called on an error.
[[noreturn]] inline void throw_exception_from_error(const Error& e, const boost::source_location&) {
  throw ErrorException(e);
}

// Every fallible operation of the core returns a Result: a value or an Error.
template <class T>
using Result = boost::system::result<T, Error>;

}  // namespace zqh_common
