#include "src/trusted_devices/auth_settings.h"

#include "libs/zqh_common/src/config/config.h"
#include "libs/zqh_common/src/config/permanent_password/permanent_password.h"
#include "libs/zqh_common/src/lib/log.h"
#include "libs/zqh_common/src/password_security/password_security.h"
#include "libs/zqh_common/src/rate_limiter.h"

#include <nlohmann/json.hpp>
#include <openssl/sha.h>

namespace vantor::trusted_devices {
namespace {

namespace cfg = zqh_common::config;
namespace ps = zqh_common::password_security;

std::string option_or_empty(const cfg::OptionMap& options, const char* key) {
  auto it = options.find(key);
  return it == options.end() ? std::string() : it->second;
}

}  // namespace

uint32_t trusted_device_expiration_days(const cfg::OptionMap& options) {
  const std::string text = option_or_empty(options, kExpirationOption);
  if (text.empty()) return kDefaultExpirationDays;
  for (uint32_t days : {0u, 1u, 7u, 30u, 90u})
    if (text == std::to_string(days)) return days;
  static zqh_common::RateLimiter limiter(std::chrono::seconds(30));
  if (auto count = limiter.check())
    ZLOG_WARN("vantor::trusted_devices::policy", "{}",
              zqh_common::RateLimiter::with_count("Invalid trusted-device expiration period; using the default of " +
                                                      std::to_string(kDefaultExpirationDays) + " days",
                                                  *count));
  return kDefaultExpirationDays;
}

cfg::OptionMap effective_options_from(const cfg::OptionMap& options) {
  cfg::OptionMap merged = cfg::DEFAULT_SETTINGS.snapshot();
  for (const auto& [key, value] : options) merged[key] = value;
  for (auto& [key, value] : cfg::OVERRIDE_SETTINGS.snapshot()) merged[key] = std::move(value);
  return merged;
}

PasswordVerifier derive_password_verifier(const std::string& storage, const std::string& salt, bool maybe_encrypted) {
  std::string text = storage;
  if (maybe_encrypted && text.size() > 1 && text.starts_with("00")) {
    auto decoded = ps::decrypt_stored_str(text, ps::kVersion);
    if (decoded.decrypted) text = decoded.value;
  }
  if (!text.empty()) {
    if (!cfg::is_valid_permanent_password_storage(text, salt)) return {std::nullopt, salt};
    if (auto hash = cfg::decode_permanent_password_hash(text)) return {*hash, salt};
    return {ps::sha256_concat(text, salt), salt};
  }
  auto [password, builtin_salt] = cfg::Config::get_hard_password_and_salt();
  if (!cfg::is_hash_storage_consistent(password, builtin_salt)) return {std::nullopt, salt};
  if (!builtin_salt.empty()) return {cfg::decode_plain_password_hash(password), builtin_salt};
  return {ps::sha256_concat(password, salt), salt};
}

zqh_common::Result<TrustedDeviceAuthSettings> build_auth_settings(const std::string& storage, const std::string& salt,
                                                                  const cfg::OptionMap& options, bool maybe_encrypted) {
  TrustedDeviceAuthSettings settings;
  auto verifier = derive_password_verifier(storage, salt, maybe_encrypted);
  settings.password_hash = verifier.hash;
  settings.salt = std::move(verifier.salt);
  settings.two_fa = option_or_empty(options, "2fa");
  settings.enabled = cfg::option_value_to_bool(kEnableOption, option_or_empty(options, kEnableOption));
  settings.expiration_days = trusted_device_expiration_days(options);

  nlohmann::json scope_text = nlohmann::json::array();
  if (settings.password_hash)
    scope_text.push_back(std::vector<uint8_t>(settings.password_hash->begin(), settings.password_hash->end()));
  else
    scope_text.push_back(nullptr);
  scope_text.push_back(settings.salt);
  scope_text.push_back(settings.two_fa);
  scope_text.push_back(settings.enabled);
  std::string text;
  try {
    text = scope_text.dump();  // compact: no white space
  } catch (const nlohmann::json::exception& e) {
    return zqh_common::Error::invalid_data(std::string("Could not write the trusted-device scope: ") + e.what());
  }
  SHA256(reinterpret_cast<const unsigned char*>(text.data()), text.size(), settings.scope.data());
  return settings;
}

}  // namespace vantor::trusted_devices
