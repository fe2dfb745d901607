// test-label: wire
#include "libs/zqh_common/src/wire/handshake.h"
#include "libs/zqh_common/src/wire/password_proof.h"

#include "libs/base/src/wire/codec.h"
#include "tests/fixtures/freed_memory_scan.h"

#include <gtest/gtest.h>
#include <sodium.h>

#include <array>
#include <set>

namespace zqh_common {
namespace {

zqh::SignedIdentity identity_with_key(size_t key_length) {
  zqh::SignedIdentity id;
  id.set_device_id("123456789");
  id.set_public_key(std::string(key_length, '\x07'));
  id.set_kx_version(1);
  return id;
}

TEST(SignedIdentity, Checks) {
  const KeyPair signer = make_sign_key_pair();
  const std::string good = sign_identity(identity_with_key(32), signer.secret_key);

  auto ok = check_signed_identity(good, signer.public_key);
  ASSERT_TRUE(ok) << ok.error;
  EXPECT_EQ(ok.value->device_id(), "123456789");
  EXPECT_EQ(ok.value->kx_version(), 1u);

  for (size_t length : {31u, 33u}) {
    EXPECT_EQ(check_signed_identity(sign_identity(identity_with_key(length), signer.secret_key),
                                    signer.public_key).error,
              "Wrong their public length");
  }
  std::string flipped = good;
  flipped[70] ^= 0x01;
  const struct {
    std::string bytes;
    std::string key;
  } mismatches[] = {{good.substr(0, 63), signer.public_key},
                    {flipped, signer.public_key},
                    {good, make_sign_key_pair().public_key},
                    {good, ""}};
  for (const auto& m : mismatches) {
    EXPECT_EQ(check_signed_identity(m.bytes, m.key).error, "Signature mismatch");
  }
  // Content that is not a record fails with the read error.
  EXPECT_EQ(check_signed_identity(sign_combined("\x0a\x05", signer.secret_key), signer.public_key)
                .error,
            "Truncated message");
}

TEST(SignedIdentity, UnverifiedReadForDirectDial) {
  const KeyPair signer = make_sign_key_pair();
  const std::string signed_bytes = sign_identity(identity_with_key(32), signer.secret_key);
  auto identity = read_identity_unverified(signed_bytes);
  ASSERT_TRUE(identity) << identity.error;
  EXPECT_EQ(identity.value->device_id(), "123456789");
  EXPECT_EQ(read_identity_unverified(signed_bytes.substr(0, 63)).error, "Signature mismatch");
  EXPECT_EQ(read_identity_unverified(sign_identity(identity_with_key(31), signer.secret_key)).error,
            "Wrong their public length");
}

TEST(SignedIdentity, PeerSigningKeyFromRendezvous) {
  const KeyPair server = make_sign_key_pair();
  zqh::SignedIdentity record;
  record.set_device_id("123456789");
  record.set_public_key(std::string(32, 'k'));
  const std::string pk = sign_identity(record, server.secret_key);

  EXPECT_EQ(peer_signing_key(server.public_key, pk, "123456789").key, std::string(32, 'k'));
  EXPECT_FALSE(peer_signing_key(server.public_key, "", "123456789").key);
  EXPECT_TRUE(peer_signing_key(server.public_key, "", "123456789").error.empty());
  for (const auto& wrong : {peer_signing_key(server.public_key, pk, "987654321"),
                            peer_signing_key(std::nullopt, pk, "123456789"),
                            peer_signing_key(make_sign_key_pair().public_key, pk, "123456789")}) {
    EXPECT_FALSE(wrong.key);
    EXPECT_EQ(wrong.error, "Handshake failed: invalid public key from rendezvous server");
  }
}

TEST(SignedIdentity, PeerFirstMessage) {
  const KeyPair peer = make_sign_key_pair();
  zqh::SignedIdentity record = identity_with_key(32);
  record.set_webrtc_fingerprint("sha-256 AA");
  zqh::Message signed_id;
  signed_id.mutable_signed_id()->set_id(sign_identity(record, peer.secret_key));
  using First = std::optional<base::Result<zqh::Message>>;
  const First good = base::Result<zqh::Message>::ok(signed_id);
  const First other = base::Result<zqh::Message>::ok(zqh::Message());
  const First malformed = base::Result<zqh::Message>::fail("Truncated message");
  const std::optional<std::string> key = peer.public_key;
  const std::optional<std::string> wrong_key = make_sign_key_pair().public_key;
  const std::optional<std::string> fp = std::string("sha-256 AA");

  struct Case {
    const char* name;
    First first;
    std::optional<std::string> key;
    const char* id;
    bool webrtc;
    std::optional<std::string> fingerprint;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"verified", good, key, "123456789", false, {}, ""},
      {"webrtc verified", good, key, "123456789", true, fp, ""},
      {"direct dial", good, std::nullopt, "10.0.0.1:21118", false, {}, ""},
      {"ended", std::nullopt, key, "123456789", false, {}, "Reset by the peer"},
      {"ended webrtc", std::nullopt, key, "123456789", true, fp, "Reset by the peer"},
      {"other type", other, key, "123456789", false, {}, "Handshake failed: invalid message type"},
      {"other type webrtc", other, key, "123456789", true, fp,
       "WebRTC handshake received an unexpected message type"},
      {"malformed", malformed, key, "123456789", false, {}, "Handshake failed: invalid message format"},
      {"malformed webrtc", malformed, key, "123456789", true, fp,
       "WebRTC handshake received a malformed message"},
      {"bad signature", good, wrong_key, "123456789", false, {}, "Handshake failed: sign failure"},
      {"bad signature webrtc", good, wrong_key, "123456789", true, fp,
       "WebRTC peer identity could not be verified (refusing unbound channel)"},
      {"other id", good, key, "111111111", false, {}, "Handshake failed: sign failure"},
      {"other id webrtc", good, key, "111111111", true, fp, "WebRTC handshake id mismatch (possible MITM)"},
      {"no fingerprint", good, key, "123456789", true, std::nullopt, "WebRTC DTLS fingerprint unavailable"},
      {"other fingerprint", good, key, "123456789", true, std::string("sha-256 BB"),
       "WebRTC DTLS fingerprint not bound to peer identity (possible MITM)"},
  };
  for (const auto& c : cases) {
    PeerIdentity result = check_peer_first_message(c.first, c.key, c.id, c.webrtc, c.fingerprint);
    EXPECT_EQ(result.error, c.error) << c.name;
    EXPECT_EQ(result.identity.has_value(), c.error.empty()) << c.name;
    if (result.identity) {
      EXPECT_EQ(result.verified, c.key.has_value()) << c.name;
    }
  }
}

TEST(SessionKey, OfferAndAccept) {
  const KeyPair controlled = make_box_key_pair();
  auto made = make_session_offer(controlled.public_key, choose_kx_version(1, false));
  ASSERT_TRUE(made) << made.error;
  const SessionOffer& offer = *made.value;
  EXPECT_EQ(offer.answer.symmetric_value().size(), 48u);
  auto accepted = accept_public_key(offer.answer, controlled.secret_key, 1);
  ASSERT_TRUE(accepted) << accepted.error;
  EXPECT_EQ(accepted.value->session_key, offer.session_key);
  EXPECT_EQ(accepted.value->kx_version, 1u);

  EXPECT_EQ(choose_kx_version(1, true), 0u);
  EXPECT_EQ(choose_kx_version(0, false), 0u);
  EXPECT_EQ(choose_kx_version(7, false), 1u);

  // Version 1 answering an identity that offered 0 is refused.
  EXPECT_EQ(accept_public_key(offer.answer, controlled.secret_key, 0).error,
            "Handshake failed: key exchange version 1 not offered, 0 was");

  auto clear = accept_public_key(zqh::PublicKey(), controlled.secret_key, 1);
  ASSERT_TRUE(clear);
  EXPECT_FALSE(clear.value->session_key.has_value());

  zqh::PublicKey bad = offer.answer;
  bad.set_asymmetric_value(std::string(31, 'x'));
  EXPECT_EQ(accept_public_key(bad, controlled.secret_key, 1).error,
            "Handshake failed: invalid public sign key length from peer");
  bad = offer.answer;
  bad.mutable_symmetric_value()->back() ^= 1;
  EXPECT_EQ(accept_public_key(bad, controlled.secret_key, 1).error,
            "Handshake failed: box decryption failure");
}

// An opened session key that is then refused is wiped before its memory is freed.
TEST(SessionKey, RefusedKeysAreWiped) {
  const KeyPair controlled = make_box_key_pair();
  auto made = make_session_offer(controlled.public_key, 1);
  ASSERT_TRUE(made) << made.error;
  // A key of another length, sealed as a peer would seal it.
  const KeyPair peer = make_box_key_pair();
  std::string short_key = made.value->session_key.substr(0, 31);
  std::string sealed(short_key.size() + crypto_box_MACBYTES, '\0');
  const std::array<unsigned char, crypto_box_NONCEBYTES> nonce{};
  ASSERT_EQ(crypto_box_easy(reinterpret_cast<unsigned char*>(sealed.data()),
                            reinterpret_cast<const unsigned char*>(short_key.data()), short_key.size(), nonce.data(),
                            reinterpret_cast<const unsigned char*>(controlled.public_key.data()),
                            reinterpret_cast<const unsigned char*>(peer.secret_key.data())),
            0);
  zqh::PublicKey short_answer;
  short_answer.set_asymmetric_value(peer.public_key);
  short_answer.set_symmetric_value(sealed);
  struct Case {
    const char* name;
    const zqh::PublicKey& answer;
    std::string key;
    uint32_t offered;
    std::string error;
  };
  const Case cases[] = {
      {"version not offered", made.value->answer, made.value->session_key, 0,
       "Handshake failed: key exchange version 1 not offered, 0 was"},
      {"key of another length", short_answer, short_key, 1, "Handshake failed: invalid secret key length from peer"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    bool leaked = false;
    std::string error;
    {
      vantor::testkit::FreedMemoryScan scan(c.key);
      error = accept_public_key(c.answer, controlled.secret_key, c.offered).error;
      leaked = scan.seen();
    }
    EXPECT_EQ(error, c.error);
    EXPECT_FALSE(leaked) << "the refused session key was freed unwiped";
  }
}

// A box key that gives no shared secret (a point of small order, here zero) cannot carry a
// session key: sealing for it is an error, never a box of zeros sent as if sealed.
TEST(SessionKey, KeyWithoutASharedSecretIsRefused) {
  const std::string zero_key(32, '\0');
  auto offer = make_session_offer(zero_key, 1);
  EXPECT_FALSE(offer);
  EXPECT_EQ(offer.error, "Handshake failed: box encryption failure");
  auto answer = answer_server_key_exchange(ServerKeyExchange{zero_key, 1});
  EXPECT_FALSE(answer);
  EXPECT_EQ(answer.error, "Handshake failed: box encryption failure");
}

// A server ephemeral key whose last byte has the top bit set or clear.
std::string ephemeral_key(bool top_bit) {
  std::string key(32, '\x11');
  key.back() = top_bit ? '\x91' : '\x11';
  return key;
}

TEST(ServerKeyExchange, Checks) {
  const KeyPair server = make_sign_key_pair();
  const std::string bad_tag = "VANTOR-KX-2";

  struct Case {
    const char* name;
    zqh::KeyExchange message;
    std::string error;  // empty: accepted
  };
  auto with_params_content = [&](std::string content, bool top_bit) {
    zqh::KeyExchange m = make_server_key_exchange(ephemeral_key(top_bit), 1, server.secret_key, false);
    m.set_signed_params(sign_combined(content, server.secret_key));
    return m;
  };
  zqh::KeyExchange two_keys = make_server_key_exchange(ephemeral_key(false), 1, server.secret_key, true);
  two_keys.add_keys("x");
  zqh::KeyExchange bad_signature = make_server_key_exchange(ephemeral_key(false), 1, server.secret_key, false);
  bad_signature.mutable_keys(0)->front() ^= 1;
  zqh::KeyExchange short_key = make_server_key_exchange(std::string(31, 'a'), 1, server.secret_key, false);
  zqh::KeyExchange version_changed = make_server_key_exchange(ephemeral_key(true), 1, server.secret_key, true);
  version_changed.set_version(0);

  const std::vector<Case> cases = {
      {"clear bit, no params", make_server_key_exchange(ephemeral_key(false), 1, server.secret_key, false), ""},
      {"set bit, params", make_server_key_exchange(ephemeral_key(true), 1, server.secret_key, true), ""},
      {"set bit, no params", make_server_key_exchange(ephemeral_key(true), 1, server.secret_key, false),
       "Missing or invalid signed key exchange parameters"},
      {"two keys", two_keys, "Handshake failed: invalid key exchange message"},
      {"bad signature", bad_signature, "Signature mismatch in key exchange"},
      {"31-byte key", short_key, "Wrong their public length in key exchange"},
      {"10-byte params", with_params_content(std::string(kKeyExchangeParamsTag.substr(0, 10)), true),
       "Missing or invalid signed key exchange parameters"},
      {"other tag", with_params_content(bad_tag, false),
       "Missing or invalid signed key exchange parameters"},
      {"tag alone", with_params_content(std::string(kKeyExchangeParamsTag), true),
       "Key exchange version or public key does not match its signature"},
      {"version changed", version_changed,
       "Key exchange version or public key does not match its signature"},
  };
  for (const auto& c : cases) {
    auto checked = check_server_key_exchange(c.message, server.public_key);
    EXPECT_EQ(checked.error, c.error) << c.name;
  }
  EXPECT_EQ(check_server_key_exchange(cases[0].message, "short").error,
            "Handshake failed: invalid public key from rendezvous server");

  // The peer's answer: its box key, then the session key sealed for the ephemeral key.
  const KeyPair ephemeral = make_box_key_pair();
  auto checked = check_server_key_exchange(
      make_server_key_exchange(ephemeral.public_key, 1, server.secret_key, true), server.public_key);
  ASSERT_TRUE(checked) << checked.error;
  auto answered = answer_server_key_exchange(*checked.value);
  ASSERT_TRUE(answered) << answered.error;
  const KeyExchangeAnswer& answer = *answered.value;
  ASSERT_EQ(answer.answer.keys_size(), 2);
  EXPECT_EQ(answer.answer.version(), 1u);
  auto opened = open_key_exchange_answer(answer.answer, ephemeral.secret_key);
  ASSERT_TRUE(opened) << opened.error;
  EXPECT_EQ(*opened.value, answer.session_key);
  EXPECT_FALSE(open_key_exchange_answer(answer.answer, make_box_key_pair().secret_key));
}

TEST(ServerKey, Base64Setting) {
  const std::string key(32, '\x05');
  char text[64];
  sodium_bin2base64(text, sizeof text, reinterpret_cast<const unsigned char*>(key.data()), key.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  EXPECT_EQ(decode_server_key(text), key);
  EXPECT_FALSE(decode_server_key("").has_value());
  EXPECT_FALSE(decode_server_key("AAAA").has_value());
  EXPECT_FALSE(decode_server_key("not base64 at all!").has_value());
}

TEST(PasswordProof, HashProofAndChallenge) {
  const PasswordHash h = password_hash("secret", "salt");
  const PasswordHash unsalted = password_hash("secret", "");
  EXPECT_NE(h, unsalted);
  EXPECT_EQ(unsalted, password_hash("sec", "ret"));  // plain concatenation

  const std::string proof = password_proof(h, "qvl1:abcdef");
  EXPECT_EQ(proof.size(), 32u);
  EXPECT_TRUE(proof_matches(proof, h, "qvl1:abcdef"));
  EXPECT_FALSE(proof_matches(proof, h, "abcdef"));  // the prefix is part of the challenge
  EXPECT_FALSE(proof_matches(proof.substr(0, 31), h, "qvl1:abcdef"));
  EXPECT_FALSE(proof_matches(proof + "x", h, "qvl1:abcdef"));

  std::set<std::string> seen;
  for (int i = 0; i < 50; ++i) {
    const std::string c = make_challenge(false);
    ASSERT_EQ(c.size(), 6u);
    for (char ch : c) EXPECT_NE(kChallengeAlphabet.find(ch), std::string_view::npos);
    seen.insert(c);
  }
  EXPECT_GT(seen.size(), 45u);
  const std::string legacy = make_challenge(true);
  EXPECT_EQ(legacy.substr(0, 5), "qvl1:");
  EXPECT_EQ(legacy.size(), 11u);
}

}  // namespace
}  // namespace zqh_common
