#pragma once
// The login password proof: the password never travels, only SHA-256(SHA-256(password ‖ salt)
// ‖ challenge), and the challenge is fresh for every connection.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace zqh_common {

using PasswordHash = std::array<std::uint8_t, 32>;

inline constexpr std::string_view kChallengeAlphabet = "23456789abcdefghijkmnpqrstuvwxyz";
inline constexpr size_t kChallengeLength = 6;
// Put in front of the challenge while previous-version password hashes are still held.
inline constexpr std::string_view kLegacyChallengePrefix = "qvl1:";

// H = SHA-256(password ‖ salt); an empty salt still takes part (H is then of the password alone).
PasswordHash password_hash(std::string_view password, std::string_view salt);

// The 32-byte proof for `challenge` exactly as received (a prefix included).
std::string password_proof(const PasswordHash& hash, std::string_view challenge);

// Whether `proof` is exactly the proof of `hash` for `challenge` (constant-time compare).
bool proof_matches(std::string_view proof, const PasswordHash& hash, std::string_view challenge);

// A fresh challenge: six random characters of the alphabet, with the legacy prefix on request.
std::string make_challenge(bool legacy_prefix);

}  // namespace zqh_common
