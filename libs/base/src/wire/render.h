#pragma once
// Human-readable renderings of protocol messages for log lines. Never parsed back.
//
// debug_string: a fixed record form that shows every field, set or not:
//   KeyEvent { down: true, press: false, modifiers: [Control], mode: Legacy,
//              union: present(ControlKey(Alt)), meta: Meta { unknown_fields: {}, cached_size: 0 } }
// Singular message fields show as present(...) or absent.
// text_string: the protobuf text format (only fields that hold a value).
//
// Secrets never reach a log: passwords and password proofs, OS and elevation logins, 2FA codes,
// trusted-device tokens, switch-sides ids, licence keys and server tokens show as <redacted>
// when set.

#include <google/protobuf/descriptor.h>
#include <google/protobuf/message.h>

#include <string>
#include <string_view>

namespace base {

inline constexpr std::string_view kRedacted = "<redacted>";

std::string debug_string(const google::protobuf::Message& message, bool multiline = false);

// One enum value: its declared name, or the number when the enum has no value with it.
std::string enum_debug_string(const google::protobuf::EnumDescriptor& type, int number);

template <class Enum>
std::string enum_debug_string(Enum value) {
  return enum_debug_string(*google::protobuf::GetEnumDescriptor<Enum>(), static_cast<int>(value));
}

std::string text_string(const google::protobuf::Message& message, bool multiline = false);

// Whether a field holds a secret and is shown redacted.
bool is_secret_field(const google::protobuf::FieldDescriptor& field);

// Pieces of the debug form, shared with tests.
std::string debug_double(double value);
std::string debug_quoted_text(std::string_view utf8);
std::string debug_bytes(std::string_view bytes);

}  // namespace base
