// test-label: transport
#include "libs/zqh_common/src/tcp/session_cipher.h"

#include <gtest/gtest.h>
#include <sodium.h>

#include <string>

namespace zqh_common {
namespace {

// Writes each byte as two lower-case digits, high half first, so 0x5A becomes "5a" and the text
// compares directly with the expected digests and keys below.
std::string hex(std::span<const uint8_t> bytes) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (uint8_t b : bytes) {
    out += digits[b >> 4];
    out += digits[b & 15];
  }
  return out;
}

// Gives the bytes 0 to 31, the same on every call. Two ciphers that each call it therefore hold
// equal keys, and set_directional_keys can wipe its own copy without disturbing another test step.
SecretKey counting_secret() {
  std::array<uint8_t, 32> k;
  for (int i = 0; i < 32; ++i) k[i] = static_cast<uint8_t>(i);
  return SecretKey(k);
}

// The initiator's key is all 0x11 and the acceptor's all 0x22, so swapping the two fields in the
// hash would change the derived key.
KeyExchangeTranscript sample_transcript() { return {Bytes(32, 0x11), Bytes(32, 0x22), 1, 1}; }

// Returns the plaintext when `sealed` opens under `key` with the nonce of frame `counter`.
std::optional<Bytes> open_at(const SecretKey& key, uint64_t counter, const Bytes& sealed) {
  std::array<uint8_t, 24> nonce{};
  // The counter goes into the first eight nonce bytes, lowest byte first, and the other sixteen
  // stay zero: counter 258 gives 02 01 00 and so on.
  for (int i = 0; i < 8; ++i) nonce[i] = static_cast<uint8_t>(counter >> (8 * i));
  // `sealed` must hold at least the 16-byte tag, as the subtraction is unsigned.
  Bytes plain(sealed.size() - 16);
  if (crypto_secretbox_open_easy(plain.data(), sealed.data(), sealed.size(), nonce.data(), key.data()) != 0)
    return std::nullopt;
  return plain;
}

// Fixed results pin the derivation itself. A change to the label, the field order or the encoding
// would still let two ends built from the same code agree, and only vectors like these would show
// it.
TEST(ChannelKeys, OurDerivationVectors) {
  const struct {
    uint8_t direction;
    uint32_t advertised, chosen;
    const char* key;
  } cases[] = {
      {1, 1, 1, "891999fe08563aa65636407894a70a687bec87227d8a0ceb22e559655157399e"},
      {2, 1, 1, "fb5af26b9b822c8ad309db2884d460701b18854a7bcecb85a1d282c70241e127"},
      {1, 0, 0, "f0a209f12a3f7ba91c87dc97701a6fac8d004fc19245f072d8d5a10d977e5de0"},
  };
  for (const auto& c : cases) {
    auto t = sample_transcript();
    t.advertised_version = c.advertised;
    t.chosen_version = c.chosen;
    auto key = derive_channel_key(counting_secret(), c.direction, t);
    ASSERT_TRUE(key);
    // The direction is cast to int because a uint8_t would be printed as a character.
    EXPECT_EQ(hex(key->bytes()), c.key) << int(c.direction) << " " << c.advertised << " " << c.chosen;
  }
}

TEST(ChannelKeys, EveryTranscriptFieldChangesTheKey) {
  auto base = derive_channel_key(counting_secret(), 1, sample_transcript()).value();
  // Each variant differs from the base in one field only, the public keys by a single bit. The
  // flip in byte 31 also catches a derivation that leaves out the end of a key.
  std::vector<KeyExchangeTranscript> variants(4, sample_transcript());
  variants[0].initiator_public_key[5] ^= 1;
  variants[1].acceptor_public_key[31] ^= 1;
  variants[2].advertised_version = 2;
  variants[3].chosen_version = 0;
  for (const auto& v : variants) EXPECT_NE(derive_channel_key(counting_secret(), 1, v).value(), base);
  EXPECT_NE(derive_channel_key(counting_secret(), 2, sample_transcript()).value(), base);
}

TEST(ChannelKeys, WrongKeyLengthInTranscript) {
  // One key is a byte short, then the other a byte long. Both entry points must refuse the
  // transcript, and the cipher must stay without a key.
  for (auto t : {KeyExchangeTranscript{Bytes(31), Bytes(32), 1, 1}, KeyExchangeTranscript{Bytes(32), Bytes(33), 1, 1}}) {
    auto r = derive_channel_keys(counting_secret(), true, t);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, "key exchange transcript has a public key of the wrong length");
    SessionCipher cipher;
    EXPECT_FALSE(cipher.set_directional_keys(counting_secret(), true, t));
    EXPECT_EQ(cipher.kind(), SessionCipher::Kind::None);
  }
}

// Opens the frames with libsodium directly instead of SessionCipher::decrypt, which could agree
// with encrypt on a wrong nonce. The first frame uses counter 1, not 0, and one byte of text plus
// the 16-byte tag gives 17.
TEST(SessionCipher, FirstFrameUsesCounterOne) {
  SessionCipher cipher;
  cipher.set_shared_key(counting_secret());
  Bytes first = cipher.encrypt(Bytes{'a'});
  Bytes second = cipher.encrypt(Bytes{'b'});
  EXPECT_EQ(first.size(), 17u);
  EXPECT_EQ(open_at(counting_secret(), 1, first), Bytes{'a'});
  EXPECT_EQ(open_at(counting_secret(), 2, second), Bytes{'b'});
  EXPECT_FALSE(open_at(counting_secret(), 0, first));
}

TEST(SessionCipher, DirectionalKeysPairUpAndARoleSwapFailsEveryFrame) {
  SessionCipher initiator, acceptor, confused;
  ASSERT_TRUE(initiator.set_directional_keys(counting_secret(), true, sample_transcript()));
  ASSERT_TRUE(acceptor.set_directional_keys(counting_secret(), false, sample_transcript()));
  // `confused` takes the sender's own role, so its receive key is the one for the opposite
  // direction.
  ASSERT_TRUE(confused.set_directional_keys(counting_secret(), true, sample_transcript()));
  for (int i = 0; i < 3; ++i) {
    Bytes up = initiator.encrypt(Bytes{1, 2, 3});
    // decrypt works in place, so the copy must be taken before the acceptor opens the frame.
    Bytes copy = up;
    ASSERT_TRUE(acceptor.decrypt(up));
    EXPECT_EQ(up, (Bytes{1, 2, 3}));
    EXPECT_EQ(confused.decrypt(copy).error(), Error::other("decryption error"));
    Bytes down = acceptor.encrypt(Bytes{4});
    ASSERT_TRUE(initiator.decrypt(down));
    EXPECT_EQ(down, Bytes{4});
  }
}

TEST(SessionCipher, ShortFramesUnderAKey) {
  SessionCipher cipher;
  cipher.set_shared_key(counting_secret());
  Bytes empty;
  EXPECT_TRUE(cipher.decrypt(empty)) << "an empty frame is a heartbeat";
  EXPECT_EQ(cipher.receive_counter(), 0u);
  // Lengths 1 and 2 are shorter than the tag, while 16 is a whole tag around an empty text and
  // fails on authentication. A fresh cipher for each length makes the expected counter 1 every
  // time.
  for (size_t len : {1, 2, 16}) {
    SessionCipher c;
    c.set_shared_key(counting_secret());
    Bytes frame(len, 0);
    EXPECT_EQ(c.decrypt(frame).error(), Error::other("decryption error")) << len;
    EXPECT_EQ(c.receive_counter(), 1u) << "a failed attempt consumes a nonce";
  }
}

TEST(SessionCipher, ReplayReorderAndRekeyFail) {
  SessionCipher tx, rx;
  tx.set_shared_key(counting_secret());
  rx.set_shared_key(counting_secret());
  Bytes f1 = tx.encrypt(Bytes{1});
  Bytes f2 = tx.encrypt(Bytes{2});
  // The receiver expects counter 1 and `f2` was sealed under 2. The failed attempt also moves its
  // counter, which is why the replay check below starts with a new receiver.
  EXPECT_FALSE(rx.decrypt(f2)) << "out of order";

  SessionCipher rx2;
  rx2.set_shared_key(counting_secret());
  // Kept because decrypt replaces `f1` with its plaintext. The second attempt is made under
  // counter 2, where the same bytes no longer authenticate.
  Bytes again = f1;
  EXPECT_TRUE(rx2.decrypt(f1));
  EXPECT_FALSE(rx2.decrypt(again)) << "replayed";

  // Installing a key restarts the counters; frames sealed before no longer open.
  SessionCipher a, b;
  a.set_shared_key(counting_secret());
  b.set_shared_key(counting_secret());
  Bytes old = a.encrypt(Bytes{9});
  std::array<uint8_t, 32> other;
  other.fill(0x42);
  b.set_shared_key(SecretKey(other));
  EXPECT_EQ(b.send_counter(), 0u);
  EXPECT_FALSE(b.decrypt(old));
}

TEST(OpenSymmetricKeyMsg, OpensWhatWasSealedAndNamesEachFailure) {
  uint8_t our_pk[32], our_sk_raw[32], their_pk[32], their_sk[32];
  crypto_box_keypair(our_pk, our_sk_raw);
  crypto_box_keypair(their_pk, their_sk);
  SecretKey our_sk(std::span<const uint8_t, 32>(our_sk_raw, 32));
  std::array<uint8_t, 24> zero_nonce{};
  // Plays the peer: seals `len` bytes to our public key with the peer's secret key. The 16 extra
  // bytes hold the tag.
  auto seal = [&](size_t len) {
    Bytes secret(len, 0x5A), sealed(len + 16);
    EXPECT_EQ(crypto_box_easy(sealed.data(), secret.data(), len, zero_nonce.data(), our_pk, their_sk), 0);
    return sealed;
  };
  Bytes their(their_pk, their_pk + 32);

  auto opened = open_symmetric_key_msg(seal(32), their, our_sk);
  ASSERT_TRUE(opened);
  EXPECT_EQ(hex(opened->bytes()), hex(Bytes(32, 0x5A)));

  // The rows fail at successive checks: the length of the public key, a message shorter than the
  // tag, a message of the right size (32 + 16) whose tag is wrong, and one that opens correctly
  // but holds 31 bytes.
  const struct {
    Bytes sealed;
    Bytes pk;
    const char* error;
  } failures[] = {
      {seal(32), Bytes(their.begin(), their.begin() + 31), "Handshake failed: pk length 31"},
      {Bytes(15, 0), their, "Handshake failed: box decryption failure"},
      {Bytes(48, 0), their, "Handshake failed: box decryption failure"},
      {seal(31), their, "Handshake failed: invalid secret key length from peer"},
  };
  for (const auto& f : failures) {
    auto r = open_symmetric_key_msg(f.sealed, f.pk, our_sk);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, f.error);
  }
}

TEST(Sha256Concat, IsTheDigestOfBothInOrder) {
  const uint8_t abc[] = {'a', 'b', 'c'};
  auto digest = sha256_concat({}, abc);
  EXPECT_EQ(hex(digest), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  // Splitting the input as "a" and "bc" must give the digest of "abc", so nothing such as a length
  // or separator goes between the parts.
  EXPECT_EQ(sha256_concat(std::span(abc, 1), std::span(abc + 1, 2)), digest);
}

}  // namespace
}  // namespace zqh_common
