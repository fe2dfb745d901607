#pragma once

// What the keyboard needs of a controlling-side session, and the registry of the sessions the
// user interface has open with the current one (the session whose image has the pointer).
// The key mapping, the shortcuts and the grab run on the API's worker threads and on the
// keyboard-tap thread; every operation here may be called from any of them, and a session
// stays alive while a caller holds its shared pointer, even after it left the registry.

#include "proto/message.pb.h"

#include <nlohmann/json.hpp>

#include <compare>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace vantor::keyboard {

// A session's 128-bit identifier (the UI's UUID).
struct SessionId {
  std::uint64_t high = 0;
  std::uint64_t low = 0;
  friend constexpr auto operator<=>(const SessionId&, const SessionId&) = default;
};
// Lower-case hexadecimal without leading zeros ("0" for zero).
std::string to_hex(const SessionId& id);

class KeyboardSession {
 public:
  virtual ~KeyboardSession() = default;
  virtual SessionId id() const = 0;
  // The session's keyboard mode text ("legacy", "map", "translate" ...), read for every key.
  virtual std::string keyboard_mode() const = 0;
  // The peer's platform text as it reported it ("Windows", "Mac OS", "Linux", "Android").
  virtual std::string peer_platform() const = 0;
  // The peer's version number (`get_version_number` of its version text).
  virtual std::int64_t peer_version() const = 0;
  // A toggle of the session's peer options ("allow_swap_key", "view-only").
  virtual bool toggle_option(const std::string& name) const = 0;
  // Whether the peer lets this side use its keyboard.
  virtual bool keyboard_permission() const = 0;
  virtual bool is_remote_desktop() const = 0;
  // Sends the event to the peer; Control and Command are swapped first when the
  // "allow_swap_key" toggle is on (`swap_control_command`).
  virtual void send_key_event(zqh::KeyEvent event) = 0;
  // A media key the UI reports by its USB HID usage.
  virtual void send_hid_media_key(std::uint32_t usage, bool down) = 0;
  // An event for the session's user interface.
  virtual void push_event(const std::string& name, const nlohmann::json& fields) = 0;
};

// Control keys and modifiers of the event with Control and Command exchanged.
void swap_control_command(zqh::KeyEvent& event);

// The registry. Adding a session with an ID already present replaces it.
void add_session(std::shared_ptr<KeyboardSession> session);
void remove_session(const SessionId& id);
std::shared_ptr<KeyboardSession> session_by_id(const SessionId& id);
std::vector<SessionId> registered_session_ids();
void set_current_session_id(const SessionId& id);
void clear_current_session_id();
std::optional<SessionId> current_session_id();
// The session of the current ID while it is registered.
std::shared_ptr<KeyboardSession> current_session();

}  // namespace vantor::keyboard
