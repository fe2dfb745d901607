#pragma once

// Storage forms of the permanent password.
//
//   ""            no permanent password
//   "01"+Base64   the sealed hash text "00"+Base64(SHA-256(password + salt)); needs a salt
//   "00"+Base64   an older encrypted password (read only; turned into plain text in memory)
//   other text    an older plain password (read only)
//
// A storage that looks sealed but cannot be opened on this machine counts as no password.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace zqh_common::config {

struct Config;

std::optional<std::array<uint8_t, 32>> decode_plain_password_hash(std::string_view text);
std::optional<std::array<uint8_t, 32>> decode_permanent_password_hash(std::string_view storage);
bool is_hash_storage_consistent(std::string_view storage, std::string_view salt);
bool is_valid_permanent_password_storage(std::string_view storage, std::string_view salt);
// The hash storage of `password` with `salt`; nothing when sealing fails.
std::optional<std::string> make_permanent_password_storage(std::string_view password,
                                                            std::string_view salt);
// Whether Config::set_salt(salt) would store a new salt: it keeps the salt a hashed permanent
// password rests on.
bool salt_would_change(const std::string& salt);
// Whether the record's salt may be replaced: not while a hashed permanent password rests on it.
bool salt_may_change(const Config& rec);

}  // namespace zqh_common::config
