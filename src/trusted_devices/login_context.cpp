#include "src/trusted_devices/login_context.h"

#include "libs/zqh_common/src/config/config.h"
#include "libs/zqh_common/src/lib/log.h"
#include "libs/zqh_common/src/rate_limiter.h"

#include <nlohmann/json.hpp>
#include <openssl/crypto.h>
#include <openssl/sha.h>
#include <toml++/toml.h>

#include <fstream>
#include <sstream>

namespace vantor::trusted_devices {
namespace {

namespace cfg = zqh_common::config;
using zqh_common::Error;
using zqh_common::Result;

// The file's text; a missing file is empty.
Result<std::string> read_config_file(const std::filesystem::path& path) {
  std::error_code error;
  if (!std::filesystem::exists(path, error) && !error) return std::string();
  std::ifstream in(path, std::ios::binary);
  if (!in) return Error::other("Open trusted-device authentication settings: cannot open " + path.string());
  std::ostringstream text;
  text << in.rdbuf();
  if (in.bad()) return Error::other("Open trusted-device authentication settings: cannot read " + path.string());
  return text.str();
}

Result<toml::table> parse_config(const std::string& text) {
  try {
    return toml::parse(text);
  } catch (const toml::parse_error& e) {
    return Error::invalid_data(std::string("Read trusted-device authentication settings: ") +
                               std::string(e.description()));
  }
}

// The "password" and "salt" texts of the main configuration file.
Result<std::pair<std::string, std::string>> password_view_from_disk() {
  auto text = read_config_file(cfg::Config::file());
  if (!text) return text.error();
  auto table = parse_config(*text);
  if (!table) return table.error();
  auto member = [&](const char* key) -> Result<std::string> {
    auto node = (*table)[key];
    if (!node) return std::string();
    if (!node.is_string()) return Error::invalid_data(std::string("Read trusted-device authentication settings: `") + key + "` is not a string");
    return std::string(*node.value<std::string>());
  };
  auto password = member("password");
  if (!password) return password.error();
  auto salt = member("salt");
  if (!salt) return salt.error();
  return std::pair{*password, *salt};
}

// The "options" table of the second configuration file.
Result<cfg::OptionMap> options_view_from_disk() {
  auto text = read_config_file(cfg::Config2::file());
  if (!text) return text.error();
  auto table = parse_config(*text);
  if (!table) return table.error();
  cfg::OptionMap options;
  auto node = (*table)["options"];
  if (!node) return options;
  const toml::table* map = node.as_table();
  if (!map) return Error::invalid_data("Read trusted-device authentication settings: `options` is not a table");
  for (const auto& [key, value] : *map) {
    auto text_value = value.value<std::string>();
    if (!value.is_string() || !text_value)
      return Error::invalid_data("Read trusted-device authentication settings: option `" + std::string(key.str()) +
                                 "` is not a string");
    options[std::string(key.str())] = *text_value;
  }
  return options;
}

bool equal_bytes(std::string_view a, std::string_view b) {
  return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

}  // namespace

Result<TrustedDeviceAuthSettings> load_trusted_device_settings() {
  const cfg::Config memory = cfg::Config::get();
  auto in_memory = build_auth_settings(memory.password, memory.salt, cfg::Config::get_options(), false);
  if (!in_memory) return in_memory.error();
  auto options = options_view_from_disk();
  if (!options) return options.error();
  auto password = password_view_from_disk();
  if (!password) return password.error();
  auto on_disk = build_auth_settings(password->first, password->second, effective_options_from(*options), true);
  if (!on_disk) return on_disk.error();
  if (!equal_in_constant_time(in_memory->scope, on_disk->scope) ||
      in_memory->expiration_days != on_disk->expiration_days)
    return Error::other("Trusted-device authentication settings are out of sync; reconnect after configuration sync");
  return in_memory;
}

std::optional<Bytes32> device_binding_digest(std::string_view hwid, const std::string& id, const std::string& name,
                                             const std::string& platform) {
  if (hwid.empty()) return std::nullopt;
  std::string text = "[[";
  for (size_t i = 0; i < hwid.size(); ++i) {
    if (i) text += ",";
    text += std::to_string(static_cast<unsigned char>(hwid[i]));
  }
  text += "]";
  for (const std::string* part : {&id, &name, &platform})
    text += "," + nlohmann::json(*part).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  text += "]";
  Bytes32 digest{};
  SHA256(reinterpret_cast<const unsigned char*>(text.data()), text.size(), digest.data());
  return digest;
}

TrustedDeviceLogin trusted_device_login_context(zqh::LoginRequest& request, const std::string& salt,
                                                const std::string& challenge) {
  TrustedDeviceLogin login;
  login.password_proof = request.password();
  login.challenge = challenge;
  login.salt = salt;
  login.presented_credential = std::move(*request.mutable_trusted_device_v2_token());
  request.clear_trusted_device_v2_token();
  login.device_binding_digest = device_binding_digest(request.hwid(), request.my_id(), request.my_name(),
                                                      request.my_platform());
  login.supported = request.trusted_device_v2_supported();
  return login;
}

Result<void> check_password_proof(const TrustedDeviceAuthSettings& settings, const TrustedDeviceLogin& login) {
  if (!settings.password_hash) return Error::other("Permanent password is unavailable for trusted devices");
  std::string message(settings.password_hash->begin(), settings.password_hash->end());
  message += login.challenge;
  unsigned char expected[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(message.data()), message.size(), expected);
  bool salt_matches = equal_bytes(login.salt, settings.salt);
  bool proof_matches = equal_bytes(login.password_proof, std::string_view(reinterpret_cast<char*>(expected), sizeof expected));
  if (!salt_matches || !proof_matches)
    return Error::other("Trusted-device password configuration changed; reconnect and authenticate again");
  return {};
}

Result<std::optional<auth_2fa::Totp>> prepare_trusted_device_login(const TrustedDeviceLogin& login) {
  auto settings = load_trusted_device_settings();
  if (!settings) return settings.error();
  if (!settings->enabled || settings->two_fa.empty()) return std::optional<auth_2fa::Totp>();
  if (auto checked = check_password_proof(*settings, login); !checked) return checked.error();
  auto totp = auth_2fa::decode_totp_info(settings->two_fa);
  if (!totp) return totp.error();
  return std::optional<auth_2fa::Totp>(std::move(*totp));
}

void log_trusted_device_authority_unavailable(const Error& error) {
  static zqh_common::RateLimiter limiter(std::chrono::seconds(30));
  if (auto count = limiter.check())
    ZLOG_WARN("vantor::trusted_devices::host", "{}",
              zqh_common::RateLimiter::with_count(
                  "Trusted-device authority unavailable; continuing password/TOTP without trusted devices: " +
                      error.message,
                  *count));
}

}  // namespace vantor::trusted_devices
