#pragma once
// The signed records of the secure handshake: a peer's signed identity (SignedId and the
// rendezvous server's `pk`), the session key sealed in PublicKey, and the rendezvous server's
// KeyExchange with its signed parameters. Signatures are Ed25519 in combined form (64-byte
// signature followed by the content); boxes are NaCl crypto_box with a zero nonce.

#include "libs/base/src/wire/result.h"
#include "proto/message.pb.h"
#include "proto/rendezvous.pb.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace zqh_common {

// Marks signed bytes as key-exchange parameters: the rendezvous server signs this tag
// followed by the encoded KeyExchangeParams. Servers and peers must agree on it.
inline constexpr std::string_view kKeyExchangeParamsTag = "vantor-kx-1";
static_assert(kKeyExchangeParamsTag.size() == 11);

// Joins the machine uid and an instance slot in the slot's registered device uuid; changing it
// gives every slot of every machine a new device identity.
inline constexpr std::string_view kSlotUuidSeparator = ":vt-slot:";
static_assert(kSlotUuidSeparator.size() == 9);

inline constexpr size_t kKeyBytes = 32;

namespace handshake_error {
inline constexpr std::string_view kSignatureMismatch = "Signature mismatch";
inline constexpr std::string_view kWrongPublicLength = "Wrong their public length";
inline constexpr std::string_view kInvalidServerKey =
    "Handshake failed: invalid public key from rendezvous server";
inline constexpr std::string_view kInvalidKeyExchange =
    "Handshake failed: invalid key exchange message";
inline constexpr std::string_view kKeyExchangeSignature = "Signature mismatch in key exchange";
inline constexpr std::string_view kKeyExchangeLength = "Wrong their public length in key exchange";
inline constexpr std::string_view kMissingParams =
    "Missing or invalid signed key exchange parameters";
inline constexpr std::string_view kParamsMismatch =
    "Key exchange version or public key does not match its signature";
inline constexpr std::string_view kPublicKeyLength =
    "Handshake failed: invalid public sign key length from peer";
inline constexpr std::string_view kBoxFailure = "Handshake failed: box decryption failure";
inline constexpr std::string_view kBoxEncryptionFailure = "Handshake failed: box encryption failure";
inline constexpr std::string_view kSecretKeyLength =
    "Handshake failed: invalid secret key length from peer";
}  // namespace handshake_error

// An Ed25519 signing key pair (64-byte secret, 32-byte public) or a box key pair (32 + 32).
struct KeyPair {
  std::string public_key;
  std::string secret_key;
};
KeyPair make_sign_key_pair();
KeyPair make_box_key_pair();

// Signs `content` with a 64-byte Ed25519 secret key; returns the combined form.
std::string sign_combined(std::string_view content, std::string_view secret_key);
// Opens a combined form with a 32-byte public key; nothing when it does not verify.
std::optional<std::string> open_combined(std::string_view signed_bytes,
                                         std::string_view public_key);

// Encodes and signs an identity record.
std::string sign_identity(const zqh::SignedIdentity& identity, std::string_view secret_key);

// Opens and reads a signed identity; `public_key` must then hold 32 bytes.
base::Result<zqh::SignedIdentity> check_signed_identity(std::string_view signed_bytes,
                                                        std::string_view signer_public_key);

// Direct dial to an address: there is no signing key to check against, so the content after
// the 64-byte signature is read unverified (the session is then marked "identity not
// verified"). The same read errors and key-length check apply.
base::Result<zqh::SignedIdentity> read_identity_unverified(std::string_view signed_bytes);

// The rendezvous server key from its Base64 setting: exactly 32 bytes, or nothing.
std::optional<std::string> decode_server_key(std::string_view base64);

// Controlling side, before dialling: the peer's signing key from the rendezvous server's `pk`
// (a server-signed identity naming `expected_id`). Nothing when the server key is unusable,
// `pk` is empty or any check fails; the error then says why (empty for an empty `pk`).
struct PeerSigningKey {
  std::optional<std::string> key;
  std::string error;
};
PeerSigningKey peer_signing_key(const std::optional<std::string>& server_key, std::string_view pk,
                                std::string_view expected_id);

// Controlling side: what the peer's first message says about its identity.
//  - `first` is nothing when the stream ended, or the parse result of the first frame.
//  - With the peer's signing key every failure ends the connection (`error`, no identity).
//  - Without one (direct dial), the identity is read unverified and `verified` is false; the
//    device id is not compared (a dialled address is not a device id).
//  - On a WebRTC data channel the channel's remote DTLS fingerprint must match the identity.
struct PeerIdentity {
  std::optional<zqh::SignedIdentity> identity;
  bool verified = false;
  std::string error;
};
PeerIdentity check_peer_first_message(const std::optional<base::Result<zqh::Message>>& first,
                                      const std::optional<std::string>& peer_signing_key,
                                      std::string_view expected_id, bool webrtc,
                                      const std::optional<std::string>& remote_fingerprint);

// The key-exchange version the controlling side answers with: 1 when the identity offers a
// version other than 0 and the stream is not a WebRTC data channel, else 0.
std::uint32_t choose_kx_version(std::uint32_t offered, bool webrtc);

// Controlling side: a fresh session key sealed for the identity's box key, and the PublicKey
// answer that carries it; an error when the key cannot be sealed for that box key.
struct SessionOffer {
  zqh::PublicKey answer;
  std::string session_key;
};
base::Result<SessionOffer> make_session_offer(std::string_view their_box_public_key, std::uint32_t kx_version);

// Controlled side: the session key from a PublicKey, opened with this connection's box
// secret key. An answer without a public key yields no key: the stream stays in the clear.
struct AcceptedKey {
  std::optional<std::string> session_key;
  std::uint32_t kx_version = 0;
};
base::Result<AcceptedKey> accept_public_key(const zqh::PublicKey& answer,
                                            std::string_view our_box_secret_key,
                                            std::uint32_t offered_kx_version);

// Peer side of the rendezvous link: checks the server's KeyExchange with its long-term key and
// yields the server's ephemeral key and offered version.
struct ServerKeyExchange {
  std::string ephemeral_key;
  std::uint32_t version = 0;
};
base::Result<ServerKeyExchange> check_server_key_exchange(const zqh::KeyExchange& message,
                                                          std::string_view server_key);

// Peer side: the answer to a checked server KeyExchange (own box key, sealed session key); an
// error when the key cannot be sealed for the server's ephemeral key.
struct KeyExchangeAnswer {
  zqh::KeyExchange answer;
  std::string session_key;
};
base::Result<KeyExchangeAnswer> answer_server_key_exchange(const ServerKeyExchange& server);

// Server side (our test servers): the KeyExchange a rendezvous server sends first, signed with
// its long-term secret key; `with_params` adds the signed parameters.
zqh::KeyExchange make_server_key_exchange(std::string_view ephemeral_key, std::uint32_t version,
                                          std::string_view server_secret_key, bool with_params);

// Server side (our test servers): the session key from a peer's KeyExchange answer, opened with
// the ephemeral secret key whose public half the server sent.
base::Result<std::string> open_key_exchange_answer(const zqh::KeyExchange& answer,
                                                   std::string_view ephemeral_secret_key);

}  // namespace zqh_common
