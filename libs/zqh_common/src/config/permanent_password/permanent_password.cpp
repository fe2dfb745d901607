#include "libs/zqh_common/src/config/permanent_password/permanent_password.h"

#include "libs/zqh_common/src/config/state.h"
#include "libs/zqh_common/src/lib/log.h"
#include "libs/zqh_common/src/password_security/password_security.h"

namespace zqh_common::config {

namespace ps = password_security;
namespace {
constexpr const char* kPwTarget = "zqh_common::config::permanent_password";
constexpr size_t kSaltLength = 32;
}  // namespace

std::optional<std::array<uint8_t, 32>> decode_plain_password_hash(std::string_view text) {
  if (text.size() < 2 || !text.starts_with("00")) return std::nullopt;
  auto raw = ps::base64_decode(text.substr(2));
  if (!raw || raw->size() != 32) return std::nullopt;
  std::array<uint8_t, 32> out{};
  std::copy(raw->begin(), raw->end(), out.begin());
  return out;
}

std::optional<std::array<uint8_t, 32>> decode_permanent_password_hash(std::string_view storage) {
  auto dec = ps::decrypt_permanent_password_storage(storage);
  if (!dec.decrypted) return std::nullopt;
  return decode_plain_password_hash(dec.value);
}

bool is_hash_storage_consistent(std::string_view storage, std::string_view salt) {
  if (storage.empty()) return false;
  if (salt.empty()) return true;
  return decode_plain_password_hash(storage).has_value();
}

bool is_valid_permanent_password_storage(std::string_view storage, std::string_view salt) {
  if (storage.empty()) return false;
  if (decode_permanent_password_hash(storage)) return !salt.empty();
  if (storage.size() > 1 && storage.starts_with("01")) {
    if (ps::decrypt_permanent_password_storage(storage).decrypted)
      ZLOG_ERROR(kPwTarget, "Permanent password storage looks current but cannot be decoded as a hash");
    else
      ZLOG_ERROR(kPwTarget, "Permanent password storage looks sealed but cannot be decrypted");
    return false;
  }
  auto dec = ps::decrypt_stored_str(storage, ps::kVersion);
  if (!storage.starts_with("00") || dec.decrypted || dec.store) return true;
  ZLOG_ERROR(kPwTarget, "Permanent password storage looks encrypted but cannot be decrypted");
  return false;
}

std::optional<std::string> make_permanent_password_storage(std::string_view password,
                                                            std::string_view salt) {
  auto digest = ps::sha256_concat(password, salt);
  std::string hash_text = "00" + ps::base64_encode(digest);
  auto sealed = ps::machine_key_crypt(
      {reinterpret_cast<const uint8_t*>(hash_text.data()), hash_text.size()}, true);
  if (!sealed) return std::nullopt;
  return "01" + ps::base64_encode(*sealed);
}

std::optional<std::string> check_permanent_password_storage(Config& record) {
  if (record.password.empty()) return std::nullopt;
  if (record.password.starts_with("00")) {
    auto dec = ps::decrypt_stored_str(record.password, ps::kVersion);
    if (dec.decrypted) {
      record.password = dec.value;
      return std::nullopt;
    }
    if (dec.store) return std::nullopt;
    return "Invalid permanent password encrypted hash storage";
  }
  auto dec = ps::decrypt_permanent_password_storage(record.password);
  if (!dec.decrypted) return std::nullopt;
  if (record.salt.empty()) return "Permanent password hash storage requires a non-empty salt";
  if (decode_plain_password_hash(dec.value)) return std::nullopt;
  return "Invalid permanent password encrypted hash storage";
}

bool Config::set_permanent_password(const std::string& password) {
  if (is_disable_change_permanent_password()) return false;
  auto& cell = config_cell();
  std::unique_lock lock(cell.mu);
  std::string storage;
  if (!password.empty()) {
    if (cell.record.salt.empty()) cell.record.salt = generate_random_password(kSaltLength);
    auto made = make_permanent_password_storage(password, cell.record.salt);
    if (!made) {
      ZLOG_ERROR(kLogTarget, "Failed to compute permanent password storage; refusing update");
      return false;
    }
    storage = std::move(*made);
  }
  if (storage != cell.record.password) {
    cell.record.password = std::move(storage);
    store(cell.record);
  }
  return true;
}

std::pair<std::string, std::string> Config::get_permanent_password_storage() {
  auto& cell = config_cell();
  std::shared_lock lock(cell.mu);
  return {cell.record.password, cell.record.salt};
}

Result<bool> Config::set_permanent_password_storage(const std::string& storage,
                                                    const std::string& salt) {
  auto& cell = config_cell();
  std::unique_lock lock(cell.mu);
  Config& rec = cell.record;
  if (!storage.empty()) {
    if (salt.empty()) return {std::nullopt, "Refusing to persist permanent password storage without salt"};
    if (!decode_permanent_password_hash(storage)) {
      ZLOG_ERROR(kLogTarget, "Rejecting non-current permanent password storage sync payload");
      return {std::nullopt, "Invalid permanent password storage sync payload"};
    }
    if (rec.password == storage && rec.salt == salt) return {false, {}};
    rec.password = storage;
    rec.salt = salt;
    store(rec);
    return {true, {}};
  }
  if (!rec.password.empty()) {
    rec.password.clear();
    if (!salt.empty()) rec.salt = salt;
    store(rec);
    return {true, {}};
  }
  if (!salt.empty() && salt != rec.salt) {
    rec.salt = salt;
    store(rec);
    return {true, {}};
  }
  return {false, {}};
}

bool Config::has_permanent_password() {
  auto [storage, salt] = get_permanent_password_storage();
  return !storage.empty() && is_valid_permanent_password_storage(storage, salt);
}

bool Config::has_valid_permanent_password_storage() { return has_permanent_password(); }

std::string Config::get_salt() {
  {
    auto& cell = config_cell();
    std::shared_lock lock(cell.mu);
    if (!cell.record.salt.empty()) return cell.record.salt;
  }
  std::string salt = generate_random_password(kSaltLength);
  set_salt(salt);
  return salt;
}

namespace {

// A storage of an earlier version (plain or "00"-encrypted text), whose salt may still change.
bool is_legacy_storage(const std::string& storage) {
  if (storage.starts_with("01") || decode_permanent_password_hash(storage)) return false;
  auto dec = ps::decrypt_stored_str(storage, ps::kVersion);
  return dec.decrypted || dec.store;
}

}  // namespace

bool salt_may_change(const Config& rec) {
  return rec.password.empty() || rec.salt.empty() || is_legacy_storage(rec.password);
}

bool salt_would_change(const std::string& salt) {
  auto& cell = config_cell();
  std::shared_lock lock(cell.mu);
  return cell.record.salt != salt && salt_may_change(cell.record);
}

void Config::set_salt(const std::string& salt) {
  auto& cell = config_cell();
  std::unique_lock lock(cell.mu);
  Config& rec = cell.record;
  if (rec.salt == salt) return;
  if (rec.password.empty() || is_legacy_storage(rec.password)) {
    rec.salt = salt;
    store(rec);
    return;
  }
  if (!rec.salt.empty()) {
    ZLOG_ERROR(kLogTarget, "Refusing to set salt because permanent password is hashed");
    return;
  }
  ZLOG_WARN(kLogTarget, "Salt is empty but permanent password is hashed and salt is empty");
  rec.salt = salt;
  store(rec);
}

std::string Config::get_salt_for_verification() {
  if (has_permanent_password() || get_permanent_password_storage().first.empty()) return get_salt();
  return {};
}

std::pair<std::string, std::string> Config::get_hard_password_and_salt() {
  return {HARD_SETTINGS.get("password").value_or(""), HARD_SETTINGS.get("salt").value_or("")};
}

}  // namespace zqh_common::config
