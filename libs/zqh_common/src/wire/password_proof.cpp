#include "libs/zqh_common/src/wire/password_proof.h"

#include <sodium.h>

namespace zqh_common {
namespace {

PasswordHash sha256_of(std::string_view a, std::string_view b) {
  crypto_hash_sha256_state state;
  crypto_hash_sha256_init(&state);
  crypto_hash_sha256_update(&state, reinterpret_cast<const unsigned char*>(a.data()), a.size());
  crypto_hash_sha256_update(&state, reinterpret_cast<const unsigned char*>(b.data()), b.size());
  PasswordHash out;
  crypto_hash_sha256_final(&state, out.data());
  return out;
}

}  // namespace

PasswordHash password_hash(std::string_view password, std::string_view salt) {
  return sha256_of(password, salt);
}

std::string password_proof(const PasswordHash& hash, std::string_view challenge) {
  const PasswordHash proof =
      sha256_of(std::string_view(reinterpret_cast<const char*>(hash.data()), hash.size()), challenge);
  return std::string(proof.begin(), proof.end());
}

bool proof_matches(std::string_view proof, const PasswordHash& hash, std::string_view challenge) {
  if (proof.size() != hash.size()) return false;
  const std::string expected = password_proof(hash, challenge);
  return sodium_memcmp(proof.data(), expected.data(), expected.size()) == 0;
}

std::string make_challenge(bool legacy_prefix) {
  if (sodium_init() < 0) std::abort();
  std::string out(legacy_prefix ? kLegacyChallengePrefix : std::string_view{});
  for (size_t i = 0; i < kChallengeLength; ++i) {
    out.push_back(kChallengeAlphabet[randombytes_uniform(kChallengeAlphabet.size())]);
  }
  return out;
}

}  // namespace zqh_common
