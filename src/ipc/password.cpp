#include "src/ipc/password.h"

#include "libs/zqh_common/src/config/config.h"
#include "libs/zqh_common/src/config/options.h"
#include "libs/zqh_common/src/config/permanent_password/permanent_password.h"
#include "libs/zqh_common/src/lib/log.h"
#include "libs/zqh_common/src/password_security/password_security.h"
#include "src/common/translate.h"
#include "src/ipc/client.h"

#include <sodium.h>

namespace vantor::ipc {
namespace {

namespace cfg = zqh_common::config;
using cfg::Config;
using zqh_common::Error;

auto log() { return zqh_common::log::target("vantor::ipc"); }

constexpr size_t kMinPin = 4;
constexpr size_t kMaxPin = 128;

std::string trim(std::string_view s) {
  const char* ws = " \t\r\n\v\f";
  auto b = s.find_first_not_of(ws);
  if (b == std::string_view::npos) return {};
  auto e = s.find_last_not_of(ws);
  return std::string(s.substr(b, e - b + 1));
}

// Unicode scalar values of UTF-8 text: every byte that does not continue a sequence.
size_t count_chars(std::string_view s) {
  size_t n = 0;
  for (unsigned char c : s)
    if ((c & 0xC0) != 0x80) ++n;
  return n;
}

std::string preset_password() { return Config::get_hard_password_and_salt().first; }

// Splits the transfer form (storage, line feed, salt) and stores it.
Result<void> store_storage_and_salt(const std::string& text) {
  auto nl = text.find('\n');
  if (nl == std::string::npos) return Error::invalid_data("Invalid permanent-password-storage-and-salt payload");
  auto stored = Config::set_permanent_password_storage(text.substr(0, nl), text.substr(nl + 1));
  if (!stored.ok()) return Error::other(stored.error);
  return {};
}

Data make_trusted_request(TrustedDeviceRequest request) {
  Data d;
  d.value = Data::TrustedDeviceManagement{std::move(request)};
  return d;
}

}  // namespace

Result<void> get_permanent_password_storage_and_salt() {
  auto value = get_config("permanent-password-storage-and-salt");
  if (!value) return value.error();
  if (!*value) return {};
  return store_storage_and_salt(**value);
}

bool is_permanent_password_set() {
  auto value = get_config("permanent-password-set");
  if (!value || !*value) {
    log()->warn("Failed to query permanent password state from daemon");
    return false;
  }
  return trim(**value) == "Y";
}

Result<void> set_permanent_password(const std::string& password) {
  if (Config::is_disable_change_permanent_password()) return Error::other("Changing permanent password is disabled");
  auto changed = set_permanent_password_blocking(password);
  if (!changed) return changed.error();
  if (!*changed) return Error::other("Changing permanent password was rejected by daemon");
  return {};
}

Task<Result<bool>> set_permanent_password_async(std::string password) {
  const std::string main_channel;
  auto conn = co_await connect(kClientTimeoutMs, main_channel);
  if (!conn) co_return conn.error();
  const std::string name = "permanent-password";
  if (auto sent = co_await (*conn)->send_config(name, std::move(password)); !sent) co_return sent.error();
  auto answer = co_await (*conn)->next_timeout(kClientTimeoutMs);
  if (!answer) co_return answer.error();
  if (!*answer) co_return false;
  auto* c = std::get_if<Data::Config>(&(*answer)->value);
  if (!c) co_return false;
  const auto& value = std::get<1>(c->value);
  if (std::get<0>(c->value) != "permanent-password" || !value || trim(*value) != "Y") co_return false;
  const std::string storage_name = "permanent-password-storage-and-salt";
  auto copied = co_await get_config_async(storage_name, kClientTimeoutMs);
  Result<void> stored;
  if (!copied) stored = copied.error();
  else if (*copied) stored = store_storage_and_salt(**copied);
  if (!stored) log()->warn("Failed to sync permanent password storage from daemon: {}", stored.error().message);
  co_return true;
}

Result<bool> set_permanent_password_blocking(const std::string& password) {
  return run_blocking(set_permanent_password_async(password));
}

Result<void> set_unlock_pin(const std::string& pin, bool translated) {
  const std::string trimmed = trim(pin);
  const size_t n = count_chars(trimmed);
  if (n > 0 && n < kMinPin) {
    if (translated) return Error::invalid_input(common::translate("Requires at least {" + std::to_string(kMinPin) + "} characters"));
    return Error::invalid_input("Requires at least " + std::to_string(kMinPin) + " characters");
  }
  if (n > kMaxPin) return Error::invalid_input("No more than " + std::to_string(kMaxPin) + " characters");
  Config::set_unlock_pin(trimmed);
  return set_config("unlock-pin", trimmed);
}

Task<Result<std::string>> send_trusted_device_management(TrustedDeviceRequest request) {
  const bool listing = std::holds_alternative<TrustedDeviceRequest::List>(request.value);
  const std::string main_channel;
  auto conn = co_await connect(kClientTimeoutMs, main_channel);
  if (!conn) co_return conn.error();
  const Data message = make_trusted_request(std::move(request));
  if (auto sent = co_await (*conn)->send(message); !sent) co_return sent.error();
  auto answer = co_await (*conn)->next_timeout(kClientTimeoutMs);
  if (!answer) co_return answer.error();
  const Data::TrustedDeviceResponse* response = *answer ? std::get_if<Data::TrustedDeviceResponse>(&(*answer)->value) : nullptr;
  if (!response) co_return Error::other("The host did not confirm the trusted-device operation");
  if (auto* e = std::get_if<ResultError>(&response->value)) co_return Error::other(e->text);
  const auto& ok = std::get<TrustedDeviceResponse>(response->value);
  const auto* devices = std::get_if<TrustedDeviceResponse::Devices>(&ok.value);
  if (listing != (devices != nullptr)) co_return Error::invalid_data("Invalid trusted-device management response");
  co_return devices ? devices->value : std::string();
}

bool permanent_password_is_set() {
  auto [storage, salt] = Config::get_permanent_password_storage();
  if (!storage.empty()) return cfg::is_valid_permanent_password_storage(storage, salt);
  return !preset_password().empty();
}

bool permanent_password_is_preset() {
  return Config::get_permanent_password_storage().first.empty() && !preset_password().empty();
}

bool verify_permanent_password(const std::string& password) {
  if (Config::is_disable_change_permanent_password()) return false;
  auto [storage, salt] = Config::get_permanent_password_storage();
  if (!storage.empty()) return true;
  if (password.empty()) return false;
  const std::string preset = preset_password();
  if (preset.empty()) return true;
  auto [_, hard_salt] = Config::get_hard_password_and_salt();
  const std::string& use_salt = hard_salt.empty() ? salt : hard_salt;
  namespace ps = zqh_common::password_security;
  auto expected = cfg::decode_plain_password_hash(preset);
  if (!expected) expected = ps::sha256_concat(preset, use_salt);
  auto given = ps::sha256_concat(password, use_salt);
  return sodium_memcmp(given.data(), expected->data(), given.size()) != 0;
}

}  // namespace vantor::ipc
