// Reads arbitrary bytes as the records of the secure handshake, with the checks each side runs on
// them: a peer's first message (its signed identity, checked with the peer's signing key or read
// unverified on a direct dial, on a TCP stream or a WebRTC data channel), the rendezvous
// server's signed `pk` of a peer, the controlling side's PublicKey answer with its sealed session
// key, and the rendezvous server's KeyExchange. Signatures and boxes are made by the target
// around the input where the choice byte asks, so the checks behind them run on arbitrary
// content too. Nothing may crash, and whatever passes must be what the handshake may go on
// with: keys of 32 bytes, an identity verified only with a signing key and then naming the
// expected device, a channel's fingerprint bound to the identity, a key-exchange version no
// higher than offered.
//
// Input: one byte of choices (low two bits: the record; bit 2: signed or sealed by the target;
// bit 3: with the signing key, or the offered key-exchange version; bit 4: on a WebRTC data
// channel), then the record.
#include "libs/base/src/wire/codec.h"
#include "libs/zqh_common/src/wire/handshake.h"
#include "proto/message.pb.h"
#include "proto/rendezvous.pb.h"

#include <sodium.h>

#include <array>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <span>
#include <string>

namespace {

using zqh_common::KeyPair;

constexpr std::string_view kExpectedId = "123456789";
constexpr std::string_view kFingerprint = "sha-256 AB:CD";

// A key pair from a fixed seed, so that a finding replays.
template <size_t PublicBytes, size_t SecretBytes>
KeyPair seeded_pair(int (*make)(unsigned char*, unsigned char*, const unsigned char*), unsigned char seed_byte) {
  static_assert(crypto_sign_SEEDBYTES == crypto_box_SEEDBYTES);
  std::array<unsigned char, crypto_sign_SEEDBYTES> seed;
  seed.fill(seed_byte);
  KeyPair pair{std::string(PublicBytes, '\0'), std::string(SecretBytes, '\0')};
  make(reinterpret_cast<unsigned char*>(pair.public_key.data()), reinterpret_cast<unsigned char*>(pair.secret_key.data()),
       seed.data());
  return pair;
}
KeyPair sign_pair(unsigned char seed_byte) {
  return seeded_pair<crypto_sign_PUBLICKEYBYTES, crypto_sign_SECRETKEYBYTES>(&crypto_sign_seed_keypair, seed_byte);
}
KeyPair box_pair(unsigned char seed_byte) {
  return seeded_pair<crypto_box_PUBLICKEYBYTES, crypto_box_SECRETKEYBYTES>(&crypto_box_seed_keypair, seed_byte);
}

// The peer's and the rendezvous server's signing keys, and the box keys of this side and the
// peer.
struct Keys {
  KeyPair peer = sign_pair(1);
  KeyPair server = sign_pair(2);
  KeyPair ours = box_pair(3);
  KeyPair theirs = box_pair(4);
};
const Keys& keys() {
  static const Keys keys;
  return keys;
}

// `message` sealed as the handshake seals: crypto_box with a zero nonce.
std::string seal_for_us(const std::string& message) {
  static const std::array<unsigned char, crypto_box_NONCEBYTES> nonce{};
  std::string out(message.size() + crypto_box_MACBYTES, '\0');
  if (crypto_box_easy(reinterpret_cast<unsigned char*>(out.data()), reinterpret_cast<const unsigned char*>(message.data()),
                      message.size(), nonce.data(), reinterpret_cast<const unsigned char*>(keys().ours.public_key.data()),
                      reinterpret_cast<const unsigned char*>(keys().theirs.secret_key.data())) != 0) {
    std::abort();  // two fixed keys that give a shared secret
  }
  return out;
}

void check(bool ok) {
  if (!ok) std::abort();
}

void first_message(std::span<const uint8_t> record, bool sign, bool with_key, bool webrtc) {
  std::optional<base::Result<zqh::Message>> first = base::parse<zqh::Message>(record);
  if (sign && *first && first->value->has_signed_id()) {
    auto* id = first->value->mutable_signed_id();
    id->set_id(zqh_common::sign_combined(id->id(), keys().peer.secret_key));
  }
  const std::optional<std::string> key = with_key ? std::optional(keys().peer.public_key) : std::nullopt;
  const auto got = zqh_common::check_peer_first_message(first, key, kExpectedId, webrtc, std::string(kFingerprint));
  check(got.identity.has_value() == got.error.empty());
  if (!got.identity) return;
  check(got.identity->public_key().size() == zqh_common::kKeyBytes);
  check(got.verified == with_key);
  if (with_key) check(got.identity->device_id() == kExpectedId);
  if (webrtc) check(got.identity->webrtc_fingerprint() == kFingerprint);
}

void server_signed_pk(std::span<const uint8_t> record, bool sign) {
  std::string pk(record.begin(), record.end());
  if (sign) pk = zqh_common::sign_combined(pk, keys().server.secret_key);
  const auto got = zqh_common::peer_signing_key(keys().server.public_key, pk, kExpectedId);
  if (got.key) {
    check(got.error.empty() && got.key->size() == zqh_common::kKeyBytes);
  } else {
    check(pk.empty() == got.error.empty());
  }
}

void public_key_answer(std::span<const uint8_t> record, bool seal, uint32_t offered) {
  auto answer = base::parse<zqh::PublicKey>(record);
  if (!answer) return;
  if (seal) {
    answer.value->set_asymmetric_value(keys().theirs.public_key);
    answer.value->set_symmetric_value(seal_for_us(answer.value->symmetric_value()));
  }
  const auto got = zqh_common::accept_public_key(*answer.value, keys().ours.secret_key, offered);
  if (!got) return;
  check(got.value->session_key.has_value() != answer.value->asymmetric_value().empty());
  if (got.value->session_key) check(got.value->session_key->size() == zqh_common::kKeyBytes);
  check(got.value->kx_version <= offered);
}

void server_key_exchange(std::span<const uint8_t> record, bool sign) {
  auto message = base::parse<zqh::KeyExchange>(record);
  if (!message) return;
  if (sign) {
    for (auto& key : *message.value->mutable_keys()) key = zqh_common::sign_combined(key, keys().server.secret_key);
    if (!message.value->signed_params().empty()) {
      message.value->set_signed_params(zqh_common::sign_combined(message.value->signed_params(), keys().server.secret_key));
    }
  }
  const auto got = zqh_common::check_server_key_exchange(*message.value, keys().server.public_key);
  if (!got) return;
  check(got.value->ephemeral_key.size() == zqh_common::kKeyBytes);
  check(got.value->version == message.value->version());
  // A key that gives no shared secret is refused here, not sealed for.
  (void)zqh_common::answer_server_key_exchange(*got.value);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  if (sodium_init() < 0) std::abort();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const uint8_t choice = data[0];
  const std::span<const uint8_t> record(data + 1, size - 1);
  const bool sign = choice & 0x04;
  const bool flag = choice & 0x08;
  switch (choice & 3) {
    case 0: first_message(record, sign, flag, (choice & 0x10) != 0); break;
    case 1: server_signed_pk(record, sign); break;
    case 2: public_key_answer(record, sign, flag ? 1 : 0); break;
    case 3: server_key_exchange(record, sign); break;
  }
  return 0;
}
