#include "libs/zqh_common/src/wire/handshake.h"

#include "libs/base/src/wire/codec.h"

#include <sodium.h>

#include <array>

namespace zqh_common {
namespace {

using base::Result;

const unsigned char* u8(std::string_view s) {
  return reinterpret_cast<const unsigned char*>(s.data());
}
unsigned char* u8(std::string& s) { return reinterpret_cast<unsigned char*>(s.data()); }

void ensure_sodium() {
  static const bool ready = sodium_init() >= 0;
  (void)ready;
}

std::string random_bytes(size_t n) {
  ensure_sodium();
  std::string out(n, '\0');
  randombytes_buf(out.data(), n);
  return out;
}

const std::array<unsigned char, crypto_box_NONCEBYTES> kZeroNonce{};

// Nothing when no box can be made for `their_public` (a key of another length, or one that
// gives no shared secret).
std::optional<std::string> seal(std::string_view message, std::string_view their_public,
                                std::string_view our_secret) {
  if (their_public.size() != crypto_box_PUBLICKEYBYTES || our_secret.size() != crypto_box_SECRETKEYBYTES) {
    return std::nullopt;
  }
  std::string out(message.size() + crypto_box_MACBYTES, '\0');
  if (crypto_box_easy(u8(out), u8(message), message.size(), kZeroNonce.data(), u8(their_public),
                      u8(our_secret)) != 0) {
    return std::nullopt;
  }
  return out;
}

std::optional<std::string> unseal(std::string_view sealed, std::string_view their_public,
                                  std::string_view our_secret) {
  if (sealed.size() < crypto_box_MACBYTES || their_public.size() != crypto_box_PUBLICKEYBYTES ||
      our_secret.size() != crypto_box_SECRETKEYBYTES) {
    return std::nullopt;
  }
  std::string out(sealed.size() - crypto_box_MACBYTES, '\0');
  if (crypto_box_open_easy(u8(out), u8(sealed), sealed.size(), kZeroNonce.data(),
                           u8(their_public), u8(our_secret)) != 0) {
    return std::nullopt;
  }
  return out;
}

}  // namespace

KeyPair make_sign_key_pair() {
  ensure_sodium();
  KeyPair pair{std::string(crypto_sign_PUBLICKEYBYTES, '\0'),
               std::string(crypto_sign_SECRETKEYBYTES, '\0')};
  crypto_sign_keypair(u8(pair.public_key), u8(pair.secret_key));
  return pair;
}

KeyPair make_box_key_pair() {
  ensure_sodium();
  KeyPair pair{std::string(crypto_box_PUBLICKEYBYTES, '\0'),
               std::string(crypto_box_SECRETKEYBYTES, '\0')};
  crypto_box_keypair(u8(pair.public_key), u8(pair.secret_key));
  return pair;
}

std::string sign_combined(std::string_view content, std::string_view secret_key) {
  ensure_sodium();
  std::string out(content.size() + crypto_sign_BYTES, '\0');
  crypto_sign(u8(out), nullptr, u8(content), content.size(), u8(secret_key));
  return out;
}

std::optional<std::string> open_combined(std::string_view signed_bytes,
                                         std::string_view public_key) {
  ensure_sodium();
  if (signed_bytes.size() < crypto_sign_BYTES || public_key.size() != crypto_sign_PUBLICKEYBYTES) {
    return std::nullopt;
  }
  std::string content(signed_bytes.size() - crypto_sign_BYTES, '\0');
  if (crypto_sign_open(u8(content), nullptr, u8(signed_bytes), signed_bytes.size(),
                       u8(public_key)) != 0) {
    return std::nullopt;
  }
  return content;
}

std::string sign_identity(const zqh::SignedIdentity& identity, std::string_view secret_key) {
  return sign_combined(base::encode(identity), secret_key);
}

Result<zqh::SignedIdentity> check_signed_identity(std::string_view signed_bytes,
                                                  std::string_view signer_public_key) {
  auto content = open_combined(signed_bytes, signer_public_key);
  if (!content) return Result<zqh::SignedIdentity>::fail(std::string(handshake_error::kSignatureMismatch));
  auto identity = base::parse<zqh::SignedIdentity>(*content);
  if (!identity) return identity;
  if (identity.value->public_key().size() != kKeyBytes) {
    return Result<zqh::SignedIdentity>::fail(std::string(handshake_error::kWrongPublicLength));
  }
  return identity;
}

Result<zqh::SignedIdentity> read_identity_unverified(std::string_view signed_bytes) {
  if (signed_bytes.size() < crypto_sign_BYTES) {
    return Result<zqh::SignedIdentity>::fail(std::string(handshake_error::kSignatureMismatch));
  }
  auto identity = base::parse<zqh::SignedIdentity>(signed_bytes.substr(crypto_sign_BYTES));
  if (identity && identity.value->public_key().size() != kKeyBytes) {
    return Result<zqh::SignedIdentity>::fail(std::string(handshake_error::kWrongPublicLength));
  }
  return identity;
}

std::optional<std::string> decode_server_key(std::string_view base64) {
  ensure_sodium();
  std::string key(kKeyBytes + 1, '\0');
  size_t length = 0;
  if (sodium_base642bin(u8(key), key.size(), base64.data(), base64.size(), nullptr, &length,
                        nullptr, sodium_base64_VARIANT_ORIGINAL) != 0 ||
      length != kKeyBytes) {
    return std::nullopt;
  }
  key.resize(length);
  return key;
}

PeerSigningKey peer_signing_key(const std::optional<std::string>& server_key, std::string_view pk,
                                std::string_view expected_id) {
  if (pk.empty()) return {};
  const PeerSigningKey invalid{std::nullopt, std::string(handshake_error::kInvalidServerKey)};
  if (!server_key) return invalid;
  auto identity = check_signed_identity(pk, *server_key);
  if (!identity || identity.value->device_id() != expected_id) return invalid;
  return {identity.value->public_key(), {}};
}

PeerIdentity check_peer_first_message(const std::optional<Result<zqh::Message>>& first,
                                      const std::optional<std::string>& peer_signing_key,
                                      std::string_view expected_id, bool webrtc,
                                      const std::optional<std::string>& remote_fingerprint) {
  auto fail = [](std::string_view text) { return PeerIdentity{std::nullopt, false, std::string(text)}; };
  if (!first) return fail("Reset by the peer");
  if (!*first) {
    return fail(webrtc ? "WebRTC handshake received a malformed message"
                       : "Handshake failed: invalid message format");
  }
  const zqh::Message& message = *first->value;
  if (!message.has_signed_id()) {
    return fail(webrtc ? "WebRTC handshake received an unexpected message type"
                       : "Handshake failed: invalid message type");
  }
  const std::string& signed_bytes = message.signed_id().id();
  auto identity = peer_signing_key ? check_signed_identity(signed_bytes, *peer_signing_key)
                                   : read_identity_unverified(signed_bytes);
  if (!identity) {
    return fail(webrtc ? "WebRTC peer identity could not be verified (refusing unbound channel)"
                       : "Handshake failed: sign failure");
  }
  if (peer_signing_key && identity.value->device_id() != expected_id) {
    return fail(webrtc ? "WebRTC handshake id mismatch (possible MITM)"
                       : "Handshake failed: sign failure");
  }
  if (webrtc) {
    if (!remote_fingerprint) return fail("WebRTC DTLS fingerprint unavailable");
    if (*remote_fingerprint != identity.value->webrtc_fingerprint()) {
      return fail("WebRTC DTLS fingerprint not bound to peer identity (possible MITM)");
    }
  }
  return {std::move(identity.value), peer_signing_key.has_value(), {}};
}

std::uint32_t choose_kx_version(std::uint32_t offered, bool webrtc) {
  return offered != 0 && !webrtc ? 1 : 0;
}

Result<SessionOffer> make_session_offer(std::string_view their_box_public_key, std::uint32_t kx_version) {
  KeyPair ours = make_box_key_pair();
  SessionOffer offer;
  offer.session_key = random_bytes(kKeyBytes);
  auto sealed = seal(offer.session_key, their_box_public_key, ours.secret_key);
  sodium_memzero(ours.secret_key.data(), ours.secret_key.size());
  if (!sealed) {
    sodium_memzero(offer.session_key.data(), offer.session_key.size());
    return Result<SessionOffer>::fail(std::string(handshake_error::kBoxEncryptionFailure));
  }
  offer.answer.set_asymmetric_value(ours.public_key);
  offer.answer.set_symmetric_value(std::move(*sealed));
  offer.answer.set_kx_version(kx_version);
  return Result<SessionOffer>::ok(std::move(offer));
}

Result<AcceptedKey> accept_public_key(const zqh::PublicKey& answer,
                                      std::string_view our_box_secret_key,
                                      std::uint32_t offered_kx_version) {
  using R = Result<AcceptedKey>;
  const auto& their_public = answer.asymmetric_value();
  if (their_public.empty()) return R::ok({});  // the peer could not verify us: no encryption
  if (their_public.size() != kKeyBytes) return R::fail(std::string(handshake_error::kPublicKeyLength));
  auto key = unseal(answer.symmetric_value(), their_public, our_box_secret_key);
  if (!key) return R::fail(std::string(handshake_error::kBoxFailure));
  // A refused key is still a secret: wiped before its memory is freed.
  auto refuse = [&key](std::string error) {
    sodium_memzero(key->data(), key->size());
    return R::fail(std::move(error));
  };
  if (key->size() != kKeyBytes) return refuse(std::string(handshake_error::kSecretKeyLength));
  if (answer.kx_version() > offered_kx_version) {
    return refuse("Handshake failed: key exchange version " + std::to_string(answer.kx_version()) +
                  " not offered, " + std::to_string(offered_kx_version) + " was");
  }
  return R::ok({std::move(key), answer.kx_version()});
}

Result<ServerKeyExchange> check_server_key_exchange(const zqh::KeyExchange& message,
                                                    std::string_view server_key) {
  using R = Result<ServerKeyExchange>;
  if (server_key.size() != kKeyBytes) return R::fail(std::string(handshake_error::kInvalidServerKey));
  if (message.keys_size() != 1) return R::fail(std::string(handshake_error::kInvalidKeyExchange));
  auto ephemeral = open_combined(message.keys(0), server_key);
  if (!ephemeral) return R::fail(std::string(handshake_error::kKeyExchangeSignature));
  if (ephemeral->size() != kKeyBytes) return R::fail(std::string(handshake_error::kKeyExchangeLength));

  // A set top bit in the key's last byte asks for the signed parameters, so that a server
  // that offers them cannot be downgraded by stripping them.
  const bool params_required =
      (static_cast<std::uint8_t>(ephemeral->back()) & 0x80) != 0 || !message.signed_params().empty();
  if (params_required) {
    auto content = open_combined(message.signed_params(), server_key);
    if (!content || content->size() < kKeyExchangeParamsTag.size() ||
        std::string_view(*content).substr(0, kKeyExchangeParamsTag.size()) != kKeyExchangeParamsTag) {
      return R::fail(std::string(handshake_error::kMissingParams));
    }
    auto params = base::parse<zqh::KeyExchangeParams>(
        std::string_view(*content).substr(kKeyExchangeParamsTag.size()));
    if (!params) return R::fail(std::string(handshake_error::kMissingParams));
    if (params.value->ephemeral_key() != *ephemeral ||
        params.value->kx_version() != message.version()) {
      return R::fail(std::string(handshake_error::kParamsMismatch));
    }
  }
  return R::ok({std::move(*ephemeral), message.version()});
}

Result<KeyExchangeAnswer> answer_server_key_exchange(const ServerKeyExchange& server) {
  KeyPair ours = make_box_key_pair();
  KeyExchangeAnswer out;
  out.session_key = random_bytes(kKeyBytes);
  auto sealed = seal(out.session_key, server.ephemeral_key, ours.secret_key);
  sodium_memzero(ours.secret_key.data(), ours.secret_key.size());
  if (!sealed) {
    sodium_memzero(out.session_key.data(), out.session_key.size());
    return Result<KeyExchangeAnswer>::fail(std::string(handshake_error::kBoxEncryptionFailure));
  }
  out.answer.add_keys(ours.public_key);
  out.answer.add_keys(std::move(*sealed));
  out.answer.set_version(server.version != 0 ? 1 : 0);
  return Result<KeyExchangeAnswer>::ok(std::move(out));
}

zqh::KeyExchange make_server_key_exchange(std::string_view ephemeral_key, std::uint32_t version,
                                          std::string_view server_secret_key, bool with_params) {
  zqh::KeyExchange message;
  message.add_keys(sign_combined(ephemeral_key, server_secret_key));
  message.set_version(version);
  if (with_params) {
    zqh::KeyExchangeParams params;
    params.set_ephemeral_key(std::string(ephemeral_key));
    params.set_kx_version(version);
    message.set_signed_params(
        sign_combined(std::string(kKeyExchangeParamsTag) + base::encode(params), server_secret_key));
  }
  return message;
}

Result<std::string> open_key_exchange_answer(const zqh::KeyExchange& answer,
                                             std::string_view ephemeral_secret_key) {
  if (answer.keys_size() != 2 || answer.keys(0).size() != kKeyBytes) {
    return Result<std::string>::fail(std::string(handshake_error::kInvalidKeyExchange));
  }
  auto key = unseal(answer.keys(1), answer.keys(0), ephemeral_secret_key);
  if (!key) return Result<std::string>::fail(std::string(handshake_error::kBoxFailure));
  if (key->size() != kKeyBytes) return Result<std::string>::fail(std::string(handshake_error::kSecretKeyLength));
  return Result<std::string>::ok(std::move(*key));
}

}  // namespace zqh_common
