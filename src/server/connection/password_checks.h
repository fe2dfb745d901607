#pragma once

// The tests that decide whether a peer's answer to the login challenge is good: the temporary
// password, then the permanent one; the rotation of the temporary password after repeated wrong
// answers; and the recent-session test that lets a session that dropped a moment ago back in.

#include "src/server/connection/session_registry.h"

#include <chrono>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace vantor::server {

// Which secret admitted the peer.
enum class PasswordSource : uint8_t { None = 0, Approved = 1, Temporary = 2, Permanent = 3, SwitchSides = 4 };

// What the tests need of a login attempt.
struct PasswordAttempt {
  std::string answer;     // the 32-byte answer of the LoginRequest
  std::string salt;       // of the Hash the connection sent
  std::string challenge;  // of the Hash the connection sent
  PeerSessionKey key;
  std::string ip;  // for the rotation log line
};

// SHA-256(SHA-256(password ‖ salt) ‖ challenge) equals the answer.
bool password_matches(const PasswordAttempt& a, std::string_view password);
// SHA-256(hash ‖ challenge) equals the answer.
bool password_hash_matches(const PasswordAttempt& a, std::span<const uint8_t, 32> hash);

// The temporary, then the permanent password. A temporary match records the session for a
// later reconnection. `logon_screen` lets the permanent password in while it is switched off.
PasswordSource validate_password(const PasswordAttempt& a, bool logon_screen);

inline constexpr int kWrongTemporaryAnswersBeforeRotation = 10;
// Counts consecutive wrong answers against one temporary password (all peers together); the
// tenth rotates it.
void note_temporary_password_result(bool success, const std::string& ip);

inline constexpr std::chrono::seconds kRecentSessionWindow{30};
// A session that received a message less than 30 s ago comes back with the temporary password
// it first logged in with. Records with an empty password never match.
bool is_recent_session(const PasswordAttempt& a);
// The second-factor form: the recent session had passed the second factor.
bool is_recent_session_tfa(const PeerSessionKey& key);

void reset_password_tracker_for_tests();

}  // namespace vantor::server
