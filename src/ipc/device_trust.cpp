#include "src/ipc/device_trust.h"

#include "libs/zqh_common/src/config/options.h"

#include <atomic>

namespace vantor::ipc {
namespace {

namespace cfg = zqh_common::config;

class PlainTrust final : public DeviceTrust {};

PlainTrust plain;
std::atomic<DeviceTrust*> installed{nullptr};

std::optional<std::string> lookup(const StringMap& map, const std::string& key) {
  auto it = map.find(key);
  if (it == map.end()) return std::nullopt;
  return it->second;
}

}  // namespace

std::optional<std::string> DeviceTrust::apply_options(const StringMap& options) {
  cfg::Config::set_options(cfg::OptionMap(options.begin(), options.end()));
  return std::nullopt;
}

std::optional<std::string> DeviceTrust::apply_synced_config(const cfg::Config& config, const cfg::Config2& config2) {
  // Without the trust module the grants stay as this side stores them: the synchronised form
  // leaves them out when empty, and taking that as "none" would drop them.
  cfg::Config2 merged = config2;
  const cfg::Config2 current = cfg::Config2::get();
  merged.trusted_devices = current.trusted_devices;
  merged.trusted_devices_v2 = current.trusted_devices_v2;
  cfg::Config::set(config);
  cfg::Config2::set(std::move(merged));
  return std::nullopt;
}

IpcResult<bool> DeviceTrust::set_permanent_password(const std::string& password, bool) {
  return cfg::Config::set_permanent_password(password);
}

std::optional<std::string> DeviceTrust::set_salt(const std::string& salt, bool) {
  cfg::Config::set_salt(salt);
  return salt_refusal(salt);
}

IpcResult<TrustedDeviceResponse> DeviceTrust::manage(const TrustedDeviceRequest&) {
  return ResultError{"Trusted-device management is not available on this device"};
}

bool DeviceTrust::policy_changed(const StringMap& options) {
  StringMap would_be = cfg::DEFAULT_SETTINGS.snapshot();
  for (const auto& [k, v] : options) would_be[k] = v;
  for (const auto& [k, v] : cfg::OVERRIDE_SETTINGS.snapshot()) would_be[k] = v;
  const auto current = cfg::Config::get_options();
  const StringMap now(current.begin(), current.end());
  for (const char* key : {"2fa", "enable-trusted-devices", "trusted-device-expiration-days"})
    if (lookup(would_be, key) != lookup(now, key)) return true;
  return false;
}

std::optional<std::string> salt_refusal(const std::string& salt) {
  if (cfg::Config::get_permanent_password_storage().second == salt) return std::nullopt;
  return std::string("Refusing to set salt because permanent password is hashed");
}

DeviceTrust& device_trust() {
  DeviceTrust* t = installed.load();
  return t ? *t : plain;
}

void set_device_trust(DeviceTrust* trust) { installed.store(trust); }

}  // namespace vantor::ipc
