#pragma once

// Encryption of stored secrets with a key bound to this machine.
//
// Sealed blob: 0x01, a 24-byte random nonce, then the secret box (16-byte authenticator
// first) under the 32-byte machine key. Stored secret text: "00" + standard Base64 of a
// sealed blob. Older blobs (secret box under an all-zero nonce, no header) still open.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace zqh_common::password_security {

using Bytes = std::vector<uint8_t>;

// The only version prefix written.
inline constexpr std::string_view kVersion = "00";
// Limit of every configuration record field.
inline constexpr size_t kRecordFieldLimit = 128;
// Limit of the proxy password: proxies that take a token as the password take long ones.
inline constexpr size_t kProxyPasswordLimit = 1024;

// Encrypts (a sealed blob) or decrypts (a sealed or older blob, with the signing public key
// as a fallback key). Nothing on failure.
std::optional<Bytes> machine_key_crypt(std::span<const uint8_t> data, bool encrypt);

// The "00" form of `text`; the text itself when it already has that form (logged as
// "Duplicate encryption!"); the empty text when it is longer than `max_len` characters or
// when encryption fails (logged: a secret is never written in the clear).
std::string encrypt_stored_str(std::string_view text, std::string_view version, size_t max_len);
Bytes encrypt_stored_bytes(std::span<const uint8_t> data, std::string_view version,
                           size_t max_len);

template <typename T>
struct Decoded {
  T value;
  bool decrypted = false;
  bool store = false;  // the caller should store the value again (encrypted)
};

Decoded<std::string> decrypt_stored_str(std::string_view text, std::string_view version);
Decoded<Bytes> decrypt_stored_bytes(std::span<const uint8_t> data, std::string_view version);

// The previously stored text when it decrypts to exactly `plain` (or is `plain` itself and looks
// sealed: a value this machine cannot open, carried through), else a fresh encryption, also of a
// value that merely looks sealed.
std::string reuse_or_encrypt_stored_str(std::string_view plain, std::string_view stored,
                                        size_t max_len = kRecordFieldLimit);

Bytes reuse_or_encrypt_stored_bytes(std::span<const uint8_t> plain, std::span<const uint8_t> stored);

// Decodes a "01" + Base64 sealed text (the permanent password's hash storage). Anything else
// comes back unchanged, not decrypted, with `store` set when it is not empty.
Decoded<std::string> decrypt_permanent_password_storage(std::string_view text);

// SHA-256 of a followed by b.
std::array<uint8_t, 32> sha256_concat(std::string_view a, std::string_view b);

// Standard Base64 with padding.
std::string base64_encode(std::span<const uint8_t> data);
std::optional<Bytes> base64_decode(std::string_view text);
// The URL- and file-name-safe alphabet ("-" and "_"), with padding.
std::string base64_encode_urlsafe(std::span<const uint8_t> data);
std::optional<Bytes> base64_decode_urlsafe(std::string_view text);

}  // namespace zqh_common::password_security
