#pragma once

// Switch-sides tokens: the controlled machine reverses a session by starting a controlling
// session back to the peer, which must present the 16-byte token agreed for that peer.
// Outgoing tokens are the ones this machine handed out; incoming tokens the ones a peer sent.
// Both expire after 10 seconds and are random (libsodium).

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vantor::server {

using SwitchToken = std::array<uint8_t, 16>;
inline constexpr std::chrono::seconds kSwitchTokenLifetime{10};

// A fresh random version-4 UUID.
SwitchToken new_switch_token();
std::string token_text(const SwitchToken& token);
std::optional<SwitchToken> parse_token(std::string_view text_or_bytes);

// Outgoing: recorded when the local user asks to switch; taken when the peer answers with it,
// so one request admits one session back.
void record_outgoing_switch_token(const std::string& peer_id, const SwitchToken& token);
// True when `token` is the one recorded for `peer_id`; the entry is gone afterwards. Another
// token leaves the entry in place.
bool take_outgoing_switch_token(const std::string& peer_id, const SwitchToken& token);

bool record_incoming_switch_token(const std::string& peer_id, const SwitchToken& token);
bool check_incoming_switch_token(const std::string& peer_id, const SwitchToken& token);
bool consume_incoming_switch_token(const std::string& peer_id, const SwitchToken& token);

// Whether a peer-supplied ID may go onto our own command line: 1-64 characters of letters,
// digits and "-_.@:", not starting with "-".
bool is_valid_switch_peer_id(std::string_view id);

// Starts this program as a controlling session back to `peer_id`; the token goes on standard
// input, never on the command line. `program` is the executable to run.
bool launch_switch_sides(const std::string& program, const std::string& peer_id, const SwitchToken& token);

void clear_switch_tokens_for_tests();

}  // namespace vantor::server
