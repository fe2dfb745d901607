#include "libs/zqh_common/src/password_security/password_security.h"

#include <openssl/evp.h>
#include <sodium.h>

#include "libs/zqh_common/src/config/config.h"
#include "libs/zqh_common/src/config/record_file.h"
#include "libs/zqh_common/src/lib/log.h"
#include "libs/zqh_common/src/lib/machine_uid.h"

namespace zqh_common::password_security {
namespace {

constexpr uint8_t kBlobVersion = 0x01;
constexpr size_t kNonce = crypto_secretbox_NONCEBYTES;   // 24
constexpr size_t kMac = crypto_secretbox_MACBYTES;       // 16
constexpr size_t kKey = crypto_secretbox_KEYBYTES;       // 32

struct Key {
  std::array<uint8_t, kKey> bytes{};
  explicit Key(std::span<const uint8_t> material) {
    std::copy_n(material.begin(), std::min(material.size(), kKey), bytes.begin());
  }
  ~Key() { sodium_memzero(bytes.data(), bytes.size()); }
};

void ensure_sodium() {
  static const int rc = sodium_init();
  (void)rc;
}

std::optional<Bytes> open_box(std::span<const uint8_t> box, const uint8_t* nonce, const Key& key) {
  if (box.size() < kMac) return std::nullopt;
  Bytes out(box.size() - kMac);
  if (crypto_secretbox_open_easy(out.data(), box.data(), box.size(), nonce, key.bytes.data()) != 0)
    return std::nullopt;
  return out;
}

std::optional<Bytes> decrypt_with(std::span<const uint8_t> data, const Key& key) {
  if (data.size() >= 1 + kNonce + kMac && data[0] == kBlobVersion) {
    if (auto out = open_box(data.subspan(1 + kNonce), data.data() + 1, key)) return out;
  }
  static const std::array<uint8_t, kNonce> zero_nonce{};
  return open_box(data, zero_nonce.data(), key);
}

bool looks_encrypted(std::string_view text, std::string_view version) {
  if (text.size() <= 2 || !text.starts_with(version)) return false;
  auto raw = base64_decode(text.substr(2));
  return raw && raw->size() >= kMac;
}

size_t utf8_chars(std::string_view s) {
  size_t n = 0;
  for (unsigned char c : s)
    if ((c & 0xC0) != 0x80) ++n;
  return n;
}

}  // namespace

namespace {

std::string encode_variant(std::span<const uint8_t> data, int variant) {
  ensure_sodium();
  std::string out(sodium_base64_encoded_len(data.size(), variant), '\0');
  sodium_bin2base64(out.data(), out.size(), data.data(), data.size(), variant);
  out.resize(out.size() - 1);  // the terminating NUL
  return out;
}

std::optional<Bytes> decode_variant(std::string_view text, int variant) {
  ensure_sodium();
  Bytes out(text.size() / 4 * 3 + 3);
  size_t len = 0;
  const char* end = nullptr;
  if (sodium_base642bin(out.data(), out.size(), text.data(), text.size(), nullptr, &len, &end,
                        variant) != 0 ||
      end != text.data() + text.size())
    return std::nullopt;
  out.resize(len);
  return out;
}

}  // namespace

std::string base64_encode(std::span<const uint8_t> data) {
  return encode_variant(data, sodium_base64_VARIANT_ORIGINAL);
}
std::optional<Bytes> base64_decode(std::string_view text) {
  return decode_variant(text, sodium_base64_VARIANT_ORIGINAL);
}
std::string base64_encode_urlsafe(std::span<const uint8_t> data) {
  return encode_variant(data, sodium_base64_VARIANT_URLSAFE);
}
std::optional<Bytes> base64_decode_urlsafe(std::string_view text) {
  return decode_variant(text, sodium_base64_VARIANT_URLSAFE);
}

std::optional<Bytes> machine_key_crypt(std::span<const uint8_t> data, bool encrypt) {
  ensure_sodium();
  Bytes uid = get_machine_uid();
  Key key(uid);
  if (encrypt) {
    Bytes out(1 + kNonce + kMac + data.size());
    out[0] = kBlobVersion;
    randombytes_buf(out.data() + 1, kNonce);
    crypto_secretbox_easy(out.data() + 1 + kNonce, data.data(), data.size(), out.data() + 1,
                          key.bytes.data());
    return out;
  }
  if (auto out = decrypt_with(data, key)) return out;
  // A secret sealed while the machine identifier was unreadable used the public key.
  auto pair = config::Config::get_existing_key_pair();
  if (!pair || pair->public_key == uid) return std::nullopt;
  return decrypt_with(data, Key(pair->public_key));
}

namespace {

// The "00" form of any text within the limit, whatever it looks like.
std::string seal_text(std::string_view text, std::string_view version, size_t max_len) {
  if (utf8_chars(text) > max_len) return {};
  if (text.empty()) return {};
  auto sealed = machine_key_crypt(
      {reinterpret_cast<const uint8_t*>(text.data()), text.size()}, true);
  if (!sealed) {
    // Never written in the clear: the field is stored empty instead.
    ZLOG_ERROR("zqh_common::password_security", "Failed to encrypt a stored secret");
    return {};
  }
  return std::string(version) + base64_encode(*sealed);
}

Bytes seal_bytes(std::span<const uint8_t> data, std::string_view version, size_t max_len) {
  if (data.size() > max_len) return {};
  if (data.empty()) return {};
  auto sealed = machine_key_crypt(data, true);
  if (!sealed) {
    ZLOG_ERROR("zqh_common::password_security", "Failed to encrypt a stored secret");
    return {};
  }
  std::string out = std::string(version) + base64_encode(*sealed);
  return Bytes(out.begin(), out.end());
}

}  // namespace

std::string encrypt_stored_str(std::string_view text, std::string_view version, size_t max_len) {
  if (text.size() >= 3 && looks_encrypted(text, version)) {
    ZLOG_ERROR("zqh_common::password_security", "Duplicate encryption!");
    return std::string(text);
  }
  return seal_text(text, version, max_len);
}

Bytes encrypt_stored_bytes(std::span<const uint8_t> data, std::string_view version,
                           size_t max_len) {
  std::string_view as_text(reinterpret_cast<const char*>(data.data()), data.size());
  if (data.size() >= 3 && looks_encrypted(as_text, version)) {
    ZLOG_ERROR("zqh_common::password_security", "Duplicate encryption!");
    return Bytes(data.begin(), data.end());
  }
  return seal_bytes(data, version, max_len);
}

Decoded<std::string> decrypt_stored_str(std::string_view text, std::string_view version) {
  if (text.size() > 2 && text.starts_with(version)) {
    if (auto raw = base64_decode(text.substr(2))) {
      if (auto plain = machine_key_crypt(*raw, false)) {
        std::string_view pv(reinterpret_cast<const char*>(plain->data()), plain->size());
        return {config::utf8_lossy(pv), true, false};
      }
    }
  }
  if (text.empty()) return {{}, false, false};
  return {std::string(text), false, !looks_encrypted(text, version)};
}

Decoded<Bytes> decrypt_stored_bytes(std::span<const uint8_t> data, std::string_view version) {
  std::string_view text(reinterpret_cast<const char*>(data.data()), data.size());
  if (text.size() > 2 && text.starts_with(version)) {
    if (auto raw = base64_decode(text.substr(2))) {
      if (auto plain = machine_key_crypt(*raw, false)) return {std::move(*plain), true, false};
    }
  }
  Bytes same(data.begin(), data.end());
  if (data.empty()) return {same, false, false};
  return {same, false, !looks_encrypted(text, version)};
}

// A stored text that this machine cannot open comes back from the load as it is and is carried
// through unchanged. Any other value is sealed, also one that merely looks sealed: a PIN or a
// password may begin with "00" and go on like Base64, and would otherwise be written in the clear.
std::string reuse_or_encrypt_stored_str(std::string_view plain, std::string_view stored, size_t max_len) {
  if (plain == stored && looks_encrypted(stored, kVersion)) return std::string(stored);
  auto old = decrypt_stored_str(stored, kVersion);
  if (old.decrypted && old.value == plain) return std::string(stored);
  return seal_text(plain, kVersion, max_len);
}

Bytes reuse_or_encrypt_stored_bytes(std::span<const uint8_t> plain, std::span<const uint8_t> stored) {
  std::string_view stored_text(reinterpret_cast<const char*>(stored.data()), stored.size());
  if (std::equal(plain.begin(), plain.end(), stored.begin(), stored.end()) && looks_encrypted(stored_text, kVersion))
    return Bytes(stored.begin(), stored.end());
  auto old = decrypt_stored_bytes(stored, kVersion);
  if (old.decrypted && std::equal(old.value.begin(), old.value.end(), plain.begin(), plain.end()))
    return Bytes(stored.begin(), stored.end());
  return seal_bytes(plain, kVersion, kRecordFieldLimit);
}

Decoded<std::string> decrypt_permanent_password_storage(std::string_view text) {
  if (text.size() > 2 && text.starts_with("01")) {
    if (auto raw = base64_decode(text.substr(2))) {
      if (auto plain = machine_key_crypt(*raw, false)) {
        std::string_view pv(reinterpret_cast<const char*>(plain->data()), plain->size());
        return {config::utf8_lossy(pv), true, false};
      }
    }
  }
  return {std::string(text), false, !text.empty()};
}

std::array<uint8_t, 32> sha256_concat(std::string_view a, std::string_view b) {
  std::array<uint8_t, 32> out{};
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  unsigned int len = 0;
  EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr);
  EVP_DigestUpdate(ctx, a.data(), a.size());
  EVP_DigestUpdate(ctx, b.data(), b.size());
  EVP_DigestFinal_ex(ctx, out.data(), &len);
  EVP_MD_CTX_free(ctx);
  return out;
}

}  // namespace zqh_common::password_security
