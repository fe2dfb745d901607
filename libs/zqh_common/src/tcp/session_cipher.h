#pragma once

// The per-stream cipher that seals every frame once a session key is installed
// (XSalsa20-Poly1305 with the tag in front; the nonce is the frame's position), the derivation
// of two directional keys from the session secret, and the opening of a session secret that
// the other end sealed to our public key.

#include "libs/zqh_common/src/bytes.h"
#include "libs/zqh_common/src/error.h"

#include <array>
#include <optional>
#include <cstdint>
#include <span>
#include <string_view>
#include <utility>

namespace zqh_common {

// Domain separation of the directional key derivation; both ends must use the same value.
inline constexpr std::string_view kKeyDerivationLabel = "VNTRchk1";
static_assert(kKeyDerivationLabel.size() == 8);

// Bytes added by sealing (the authentication tag).
inline constexpr size_t kSealOverhead = 16;

// 32 bytes of key material, wiped when destroyed or overwritten.
class SecretKey {
 public:
  SecretKey() = default;
  explicit SecretKey(std::span<const uint8_t, 32> bytes);
  SecretKey(const SecretKey& other) : SecretKey(std::span<const uint8_t, 32>(other.bytes_)) {}
  SecretKey& operator=(const SecretKey& other);
  ~SecretKey() { wipe(); }

  // Copies `bytes` when it holds exactly 32 bytes.
  static std::optional<SecretKey> from(std::span<const uint8_t> bytes);

  uint8_t* data() { return bytes_.data(); }
  const uint8_t* data() const { return bytes_.data(); }
  std::span<const uint8_t, 32> bytes() const { return bytes_; }
  void wipe();
  bool operator==(const SecretKey& other) const { return bytes_ == other.bytes_; }

 private:
  std::array<uint8_t, 32> bytes_{};
};

// What both ends of a key exchange know and hash into the directional keys.
struct KeyExchangeTranscript {
  Bytes initiator_public_key;  // the side that chose the secret and sent it sealed
  Bytes acceptor_public_key;   // the side that opened it
  uint32_t advertised_version = 0;  // the version the acceptor advertised
  uint32_t chosen_version = 0;      // 0: one shared key, 1: directional keys
};

class SessionCipher {
 public:
  enum class Kind : uint8_t { Shared = 0, Directional = 1, None = 2 };

  Kind kind() const { return kind_; }
  uint64_t send_counter() const { return send_counter_; }
  uint64_t receive_counter() const { return receive_counter_; }

  // Seals the next outgoing frame (16 bytes longer). Needs a key.
  Bytes encrypt(std::span<const uint8_t> frame);
  // Seals `frame` into `out`, which has room for frame.size() + kSealOverhead bytes.
  void encrypt_into(std::span<const uint8_t> frame, uint8_t* out);

  // Opens the next incoming frame in place. An empty frame is left unchanged (a heartbeat;
  // no counter moves); any other frame must authenticate, or "decryption error".
  Result<void> decrypt(Bytes& frame);
  // Opens the next incoming non-empty frame into a new buffer, leaving `frame` as it is;
  // "decryption error" when it does not authenticate.
  Result<Bytes> decrypt_copy(std::span<const uint8_t> frame);
  // Opens the non-empty incoming frame that comes `ahead` non-empty frames after the next one,
  // into a new buffer, moving no counter; nothing when it does not authenticate.
  std::optional<Bytes> open_ahead(std::span<const uint8_t> frame, uint64_t ahead) const;
  // Passes over the next incoming non-empty frame, already opened by open_ahead.
  void skip_received() { ++receive_counter_; }

  // Installs one key for both directions (kind 0) and restarts the counters.
  void set_shared_key(const SecretKey& key);
  // Derives and installs directional keys (kind 1); on error the cipher is unchanged.
  // The secret is wiped in every case.
  Result<void> set_directional_keys(SecretKey secret, bool initiator, const KeyExchangeTranscript& transcript);
  // Drops any key (kind 2).
  void clear();

 private:
  // Opens the next incoming frame into `out` (room for frame.size() - kSealOverhead bytes).
  Result<void> open_into(std::span<const uint8_t> frame, uint8_t* out);
  // Opens `frame` under the receive nonce of `counter` into `out`; whether it authenticated.
  bool open_at(uint64_t counter, std::span<const uint8_t> frame, uint8_t* out) const;

  SecretKey key_;          // shared key, or the send key
  SecretKey receive_key_;  // directional receive key
  uint64_t send_counter_ = 0;
  uint64_t receive_counter_ = 0;
  Kind kind_ = Kind::None;
};

// One directional key: keyed BLAKE2b-256 over the label, the direction (1: initiator to
// acceptor, 2: the reverse), both versions and both public keys.
Result<SecretKey> derive_channel_key(const SecretKey& secret, uint8_t direction,
                                     const KeyExchangeTranscript& transcript);

// (send key, receive key) for the given role; the secret is wiped.
Result<std::pair<SecretKey, SecretKey>> derive_channel_keys(SecretKey secret, bool initiator,
                                                           const KeyExchangeTranscript& transcript);

// Opens the session secret that the peer sealed with crypto_box for our key pair (zero nonce).
Result<SecretKey> open_symmetric_key_msg(std::span<const uint8_t> sealed, std::span<const uint8_t> their_pk,
                                         const SecretKey& our_sk);

std::array<uint8_t, 32> sha256_concat(std::span<const uint8_t> a, std::span<const uint8_t> b);

}  // namespace zqh_common
