/*
 * Seals and opens frames with libsodium's secretbox, under nonces made from a send and a receive
 * counter, and derives the keys for it. Setting keys restarts both counters, so the two ends must
 * change keys at the same point of the stream and open frames in the order they were sealed. The
 * free functions unbox a secret sent by the peer, turn a secret into one key per direction, and
 * hash two byte strings as one.
 */
#include "libs/zqh_common/src/tcp/session_cipher.h"

#include <sodium.h>

#include <string>

namespace zqh_common {
namespace {

[[maybe_unused]] const bool sodium_ready = sodium_init() >= 0;

// The counter fills the first 8 bytes, lowest first, and the rest stay zero: 258 gives 2, 1, 0 and
// so on. Both ends must build it alike.
std::array<uint8_t, crypto_secretbox_NONCEBYTES> nonce_for(uint64_t counter) {
  std::array<uint8_t, crypto_secretbox_NONCEBYTES> nonce{};
  for (int i = 0; i < 8; ++i) nonce[i] = static_cast<uint8_t>(counter >> (8 * i));
  return nonce;
}

// Writes the bytes in a fixed order, so that both ends hash the same input whatever their byte
// order.
void put_u32_le(crypto_generichash_state& state, uint32_t v) {
  uint8_t le[4] = {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
  crypto_generichash_update(&state, le, sizeof le);
}

}  // namespace

SecretKey::SecretKey(std::span<const uint8_t, 32> bytes) { std::copy(bytes.begin(), bytes.end(), bytes_.begin()); }

SecretKey& SecretKey::operator=(const SecretKey& other) {
  if (this != &other) bytes_ = other.bytes_;
  return *this;
}

std::optional<SecretKey> SecretKey::from(std::span<const uint8_t> bytes) {
  if (bytes.size() != 32) return std::nullopt;
  return SecretKey(bytes.first<32>());
}

// Unlike a plain memset, `sodium_memzero` is not optimised away when the bytes are not read again.
void SecretKey::wipe() { sodium_memzero(bytes_.data(), bytes_.size()); }

Bytes SessionCipher::encrypt(std::span<const uint8_t> frame) {
  Bytes out(frame.size() + kSealOverhead);
  encrypt_into(frame, out.data());
  return out;
}

// `out` needs room for `kSealOverhead` bytes more than `frame`. The counter goes up first, so the
// first frame under a key uses 1, as in `open_into`.
void SessionCipher::encrypt_into(std::span<const uint8_t> frame, uint8_t* out) {
  auto nonce = nonce_for(++send_counter_);
  crypto_secretbox_easy(out, frame.data(), frame.size(), nonce.data(), key_.data());
}

bool SessionCipher::open_at(uint64_t counter, std::span<const uint8_t> frame, uint8_t* out) const {
  auto nonce = nonce_for(counter);
  const SecretKey& key = kind_ == Kind::Shared ? key_ : receive_key_;
  return frame.size() >= kSealOverhead &&
         crypto_secretbox_open_easy(out, frame.data(), frame.size(), nonce.data(), key.data()) == 0;
}

// The counter moves on even when opening fails, so the next call tries the following nonce.
Result<void> SessionCipher::open_into(std::span<const uint8_t> frame, uint8_t* out) {
  if (!open_at(++receive_counter_, frame, out)) return Error::other("decryption error");
  return {};
}

// `ahead` 0 is the frame `open_into` would open next: with `receive_counter_` at 4, `ahead` 2 uses
// counter 7. The counter itself stays put.
std::optional<Bytes> SessionCipher::open_ahead(std::span<const uint8_t> frame, uint64_t ahead) const {
  Bytes plain(frame.size() > kSealOverhead ? frame.size() - kSealOverhead : 0);
  uint8_t none;
  if (!open_at(receive_counter_ + 1 + ahead, frame, plain.empty() ? &none : plain.data())) return std::nullopt;
  return plain;
}

Result<void> SessionCipher::decrypt(Bytes& frame) {
  // An empty frame passes through and uses up no counter, whereas `decrypt_copy` counts it and
  // fails.
  if (frame.empty()) return {};
  auto opened = open_into(frame, frame.data());
  if (!opened) return opened;
  frame.resize(frame.size() - kSealOverhead);
  return {};
}

Result<Bytes> SessionCipher::decrypt_copy(std::span<const uint8_t> frame) {
  Bytes plain(frame.size() > kSealOverhead ? frame.size() - kSealOverhead : 0);
  uint8_t none;  // a sealed empty message opens into no bytes, but libsodium wants a pointer
  auto opened = open_into(frame, plain.empty() ? &none : plain.data());
  if (!opened) return opened.error();
  return plain;
}

void SessionCipher::set_shared_key(const SecretKey& key) {
  clear();
  key_ = key;
  kind_ = Kind::Shared;
}

Result<void> SessionCipher::set_directional_keys(SecretKey secret, bool initiator,
                                                 const KeyExchangeTranscript& transcript) {
  // Derived before `clear`, so that a failure leaves the current keys and counters in use.
  auto keys = derive_channel_keys(std::move(secret), initiator, transcript);
  if (!keys) return keys.error();
  clear();
  key_ = keys->first;
  receive_key_ = keys->second;
  kind_ = Kind::Directional;
  return {};
}

void SessionCipher::clear() {
  key_.wipe();
  receive_key_.wipe();
  send_counter_ = 0;
  receive_counter_ = 0;
  kind_ = Kind::None;
}

// A hash keyed with the secret, over the label, direction, versions and public keys. Both ends
// must feed equal values in this order, the initiator's key first whichever side they are, or
// their keys differ.
Result<SecretKey> derive_channel_key(const SecretKey& secret, uint8_t direction,
                                     const KeyExchangeTranscript& transcript) {
  if (transcript.initiator_public_key.size() != 32 || transcript.acceptor_public_key.size() != 32)
    return Error::other("key exchange transcript has a public key of the wrong length");
  crypto_generichash_state state;
  SecretKey key;
  bool ok = crypto_generichash_init(&state, secret.data(), 32, 32) == 0;
  if (ok) {
    crypto_generichash_update(&state, reinterpret_cast<const uint8_t*>(kKeyDerivationLabel.data()),
                              kKeyDerivationLabel.size());
    crypto_generichash_update(&state, &direction, 1);
    put_u32_le(state, transcript.advertised_version);
    put_u32_le(state, transcript.chosen_version);
    crypto_generichash_update(&state, transcript.initiator_public_key.data(), 32);
    crypto_generichash_update(&state, transcript.acceptor_public_key.data(), 32);
    ok = crypto_generichash_final(&state, key.data(), 32) == 0;
  }
  sodium_memzero(&state, sizeof state);
  if (!ok) return Error::other("key derivation failed");
  return key;
}

Result<std::pair<SecretKey, SecretKey>> derive_channel_keys(SecretKey secret, bool initiator,
                                                           const KeyExchangeTranscript& transcript) {
  auto k1 = derive_channel_key(secret, 1, transcript);
  if (!k1) return k1.error();
  auto k2 = derive_channel_key(secret, 2, transcript);
  if (!k2) return k2.error();
  secret.wipe();
  // The first key sends and the second receives. The initiator sends with key 1 and the acceptor
  // receives with it; key 2 serves the other way.
  if (initiator) return std::pair{std::move(*k1), std::move(*k2)};
  return std::pair{std::move(*k2), std::move(*k1)};
}

Result<SecretKey> open_symmetric_key_msg(std::span<const uint8_t> sealed, std::span<const uint8_t> their_pk,
                                         const SecretKey& our_sk) {
  if (their_pk.size() != crypto_box_PUBLICKEYBYTES)
    return Error::other("Handshake failed: pk length " + std::to_string(their_pk.size()));
  // Keeps the subtraction below from wrapping around.
  if (sealed.size() < crypto_box_MACBYTES) return Error::other("Handshake failed: box decryption failure");
  std::array<uint8_t, crypto_box_NONCEBYTES> nonce{};
  Bytes plain(sealed.size() - crypto_box_MACBYTES);
  if (crypto_box_open_easy(plain.data(), sealed.data(), sealed.size(), nonce.data(), their_pk.data(),
                           our_sk.data()) != 0)
    return Error::other("Handshake failed: box decryption failure");
  auto secret = SecretKey::from(plain);
  // `secret` has its own copy by now; the plain bytes are wiped before the length check can
  // return.
  sodium_memzero(plain.data(), plain.size());
  if (!secret) return Error::other("Handshake failed: invalid secret key length from peer");
  return *secret;
}

std::array<uint8_t, 32> sha256_concat(std::span<const uint8_t> a, std::span<const uint8_t> b) {
  crypto_hash_sha256_state state;
  crypto_hash_sha256_init(&state);
  crypto_hash_sha256_update(&state, a.data(), a.size());
  crypto_hash_sha256_update(&state, b.data(), b.size());
  std::array<uint8_t, 32> digest;
  crypto_hash_sha256_final(&state, digest.data());
  return digest;
}

}  // namespace zqh_common
