#pragma once

// The id of one user-interface view of a session: a UUID the UI chooses, 16 bytes in RFC 4122
// order. Its text form is the lower-case hyphenated one.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vantor::ui_session_interface {

struct SessionId {
  std::array<uint8_t, 16> bytes{};

  bool is_nil() const;
  std::string to_text() const;
  // The simple (32 hex digits), hyphenated, braced or URN text form; nothing otherwise.
  static std::optional<SessionId> parse(std::string_view text);
  // A fresh random (version 4) id.
  static SessionId random();

  auto operator<=>(const SessionId&) const = default;
};

}  // namespace vantor::ui_session_interface
