#pragma once
// Binary encoding of every protocol message (peer and rendezvous schemas), on top of the
// protoc-generated classes. Where the generated code would behave differently from what our
// peers expect, this layer decides:
//   - the set member of a oneof is written after every other field;
//   - a double field holding -0.0 is left out like 0.0;
//   - unknown fields are kept and written back, per field number grouped by wire type;
//     unknown groups are skipped and not kept;
//   - a repeated occurrence of a singular message (or oneof message member) replaces the
//     earlier value instead of merging into it;
//   - out-of-range int32 values, over-long varints and bad UTF-8 are refused with fixed texts;
//   - nesting is limited to 100 levels, counting groups nested in a skipped group;
//   - a declared length is checked against the bytes left before anything is reserved
//     (lengths are 32-bit, so position plus length cannot overflow).
// Every sender calls encode(); every receiver calls parse().

#include "libs/base/src/wire/result.h"

#include <google/protobuf/message.h>

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace base {

// Deepest nesting of messages (or of groups inside a skipped group) below the top message.
inline constexpr int kMaxNestingDepth = 100;

// The error texts a failed parse reports.
namespace wire_error {
inline constexpr std::string_view kUnexpectedEof = "Unexpected EOF";
inline constexpr std::string_view kUnexpectedWireType = "Unexpected wire type";
inline constexpr std::string_view kIncorrectTag = "Incorrect tag";
inline constexpr std::string_view kIncorrectVarint = "Incorrect varint";
inline constexpr std::string_view kInvalidUtf8 = "Invalid UTF-8 sequence";
inline constexpr std::string_view kOverRecursionLimit = "Over recursion limit";
inline constexpr std::string_view kTruncatedMessage = "Truncated message";
inline constexpr std::string_view kLimitBeyondEnclosing =
    "New limit must not be greater than current limit";
// Followed by the refused value in decimal.
inline constexpr std::string_view kInt32TooLarge = "Value too large for i32: ";
}  // namespace wire_error

// Size in bytes of the message's body as encode() writes it.
std::uint64_t encoded_size(const google::protobuf::Message& message);

// The message's body: declared fields, then the set oneof member, then unknown fields.
std::string encode(const google::protobuf::Message& message);

namespace detail {
// The write pass alone, without the generated-code shortcut (for tests).
std::string encode_by_reflection(const google::protobuf::Message& message);
// parse_into() through the read pass alone, without the generated-code shortcut (for tests).
std::optional<std::string> parse_by_reflection(std::span<const std::uint8_t> input,
                                               google::protobuf::Message& message);
}  // namespace detail

// Reads fields from `input` into `message` as it stands: scalars are overwritten, nested
// messages and oneof members replaced, lists and unknown fields extended. Returns the error
// text, or nothing on success (the message may then be partly filled).
std::optional<std::string> merge(std::span<const std::uint8_t> input,
                                 google::protobuf::Message& message);

// Clears `message` and reads the whole input into it. On error the message is left cleared
// and the error text is returned.
std::optional<std::string> parse_into(std::span<const std::uint8_t> input,
                                      google::protobuf::Message& message);

inline std::span<const std::uint8_t> as_bytes(std::string_view data) {
  return {reinterpret_cast<const std::uint8_t*>(data.data()), data.size()};
}

template <class M>
Result<M> parse(std::span<const std::uint8_t> input) {
  M message;
  if (auto error = parse_into(input, message)) return Result<M>::fail(std::move(*error));
  return Result<M>::ok(std::move(message));
}

template <class M>
Result<M> parse(std::string_view input) {
  return parse<M>(as_bytes(input));
}

// Whether `text` is well-formed UTF-8 (no overlong forms, surrogates or values past U+10FFFF).
bool is_valid_utf8(std::string_view text);

}  // namespace base
