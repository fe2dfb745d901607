#include "src/trusted_devices/grants_store.h"

#include "libs/zqh_common/src/config/config.h"
#include "libs/zqh_common/src/lib/log.h"
#include "libs/zqh_common/src/password_security/password_security.h"
#include "libs/zqh_common/src/rate_limiter.h"
#include "src/common/strict_json.h"
#include "src/trusted_devices/login_context.h"

#include <sodium.h>

#include <filesystem>

namespace vantor::trusted_devices {
namespace {

namespace cfg = zqh_common::config;
namespace ps = zqh_common::password_security;
using zqh_common::Error;
using zqh_common::Result;

constexpr int64_t kLegacyLifetimeMillis = 90 * kDayMillis;

std::mutex& storage_mutex() {
  static std::mutex mutex;
  return mutex;
}

Result<Grants> decode_stored(const std::string& text) {
  if (text.size() < 2 || !text.starts_with("00")) return Error::invalid_data("Invalid encrypted trusted-device grants");
  auto raw = ps::base64_decode(std::string_view(text).substr(2));
  if (!raw) return Error::invalid_data("Invalid encrypted trusted-device grants");
  auto plain = ps::machine_key_crypt(*raw, false);
  if (!plain) return Error::invalid_data("Could not decrypt trusted-device grants");
  return grants_from_json(std::string_view(reinterpret_cast<const char*>(plain->data()), plain->size()));
}

void warn_revoking(const Error& error) {
  static zqh_common::RateLimiter limiter(std::chrono::seconds(30));
  if (auto count = limiter.check())
    ZLOG_WARN("vantor::trusted_devices::storage", "{}",
              zqh_common::RateLimiter::with_count("Revoking unreadable trusted-device grants: " + error.message, *count));
}

struct LegacyDevice {
  std::string hwid;
  DeviceInfo info;
};

Result<std::vector<LegacyDevice>> read_legacy_list(const std::string& stored) {
  auto decoded = ps::decrypt_stored_str(stored, ps::kVersion);
  if (!decoded.decrypted) return Error::invalid_data("Could not decrypt legacy trusted devices");
  auto value = common::parse_strict_json(decoded.value);
  if (!value || !value->is_array()) return Error::invalid_data("Invalid legacy trusted devices");
  std::vector<LegacyDevice> devices;
  for (const auto& item : *value) {
    common::RecordReader fields(item, 6, common::RecordReader::Forms::ObjectOnly);
    LegacyDevice device;
    auto hwid = fields.bytes("hwid");
    device.hwid.assign(hwid.begin(), hwid.end());
    device.info.time = fields.signed_number("time");
    device.info.id = fields.text("id");
    device.info.name = fields.text("name");
    device.info.platform = fields.text("platform");
    if (!fields.ok()) return Error::invalid_data("Invalid legacy trusted devices");
    if (auto expires = item.find("expires_at"); expires != item.end() && !expires->is_null()) {
      if (!expires->is_number_integer()) return Error::invalid_data("Invalid legacy trusted devices");
      device.info.expires_at = expires->get<int64_t>();
    }
    devices.push_back(std::move(device));
  }
  return devices;
}

void import_legacy(Grants& grants, const std::vector<LegacyDevice>& devices, int64_t now) {
  for (const LegacyDevice& device : devices) {
    auto digest = device_binding_digest(device.hwid, device.info.id, device.info.name, device.info.platform);
    if (!digest) continue;
    DeviceInfo info = device.info;
    if (!info.expires_at)
      info.expires_at = info.time > INT64_MAX - kLegacyLifetimeMillis ? INT64_MAX : info.time + kLegacyLifetimeMillis;
    if (!is_valid_at(info, now)) continue;
    bool known = std::any_of(grants.records.begin(), grants.records.end(), [&](const Record& r) {
      return equal_in_constant_time(r.origin ? *r.origin : r.verifier, *digest);
    });
    if (!known) grants.records.push_back(Record{*digest, std::move(info), true, std::nullopt});
  }
}

}  // namespace

Error unavailable(Error error) {
  error.kind = zqh_common::ErrorKind::Unavailable;
  return error;
}

Result<StorageGuard> lock_grants_storage() {
  // A std::mutex cannot be left poisoned: a holder that throws releases it on unwinding.
  return StorageGuard(storage_mutex());
}

Result<void> save_grants(const Grants& grants) {
  const std::string text = grants_to_json(grants);
  auto sealed = ps::machine_key_crypt({reinterpret_cast<const uint8_t*>(text.data()), text.size()}, true);
  if (!sealed) return Error::other("Could not encrypt trusted-device grants");
  auto stored = cfg::Config::set_trusted_device_grants("00" + ps::base64_encode(*sealed));
  if (!stored.ok()) return Error::other(stored.error);
  return {};
}

Result<bool> grants_or_legacy_stored() {
  auto stored = cfg::Config::has_trusted_device_grants();
  if (!stored.ok()) return Error::other(stored.error);
  if (*stored.value) return true;
  auto texts = cfg::Config::get_trusted_device_grants();
  if (!texts.ok()) return Error::other(texts.error);
  return !texts.value->second.empty();
}

Result<void> reset_grants(Grants& grants, const std::optional<Bytes32>& scope) {
  if (sodium_init() < 0) return Error::other("Could not initialize secure random generation");
  randombytes_buf(grants.generation.data(), grants.generation.size());
  grants.records.clear();
  grants.scope = scope;
  return {};
}

Result<Grants> load_grants() {
  auto texts = cfg::Config::get_trusted_device_grants();
  if (!texts.ok()) return Error::other(texts.error);
  const auto& [grants_text, legacy_text] = *texts.value;
  Grants grants;
  if (!grants_text.empty()) {
    auto decoded = decode_stored(grants_text);
    if (!decoded) {
      warn_revoking(decoded.error());
      auto cleared = cfg::Config::set_trusted_device_grants("");
      if (!cleared.ok()) return Error::other(cleared.error);
      return Grants{};
    }
    grants = std::move(*decoded);
  }
  if (legacy_text.empty()) return grants;

  auto settings = load_trusted_device_settings();
  if (!settings) return settings.error();
  if (grants_text.empty())
    if (auto reset = reset_grants(grants, settings->scope); !reset) return reset.error();
  if (grants.scope && equal_in_constant_time(*grants.scope, settings->scope)) {
    auto devices = read_legacy_list(legacy_text);
    if (!devices) return devices.error();
    const int64_t now = now_millis();
    import_legacy(grants, *devices, now);
    cap_grant_expiry(grants, settings->expiration_days, now);
  }
  if (auto saved = save_grants(grants); !saved) return saved.error();  // clears the legacy list
  return grants;
}

Result<Grants> load_grants_for_scope(const Bytes32& scope) {
  auto grants = load_grants();
  if (!grants) return unavailable(grants.error());
  auto stored = cfg::Config::has_trusted_device_grants();
  if (!stored.ok()) return unavailable(Error::other(stored.error));
  bool fresh = false;
  if (!*stored.value) {
    auto texts = cfg::Config::get_trusted_device_grants();
    if (!texts.ok()) return unavailable(Error::other(texts.error));
    fresh = texts.value->second.empty();
  }
  if (fresh) {
    if (auto reset = reset_grants(*grants, scope); !reset) return reset.error();  // not a store failure
    if (auto saved = save_grants(*grants); !saved) return unavailable(saved.error());
  } else if (!grants->scope || !equal_in_constant_time(*grants->scope, scope)) {
    return unavailable(Error::other("Trusted-device grants are out of sync; restart the host to synchronize"));
  }
  if (prune_grants(*grants, now_millis()))
    if (auto saved = save_grants(*grants); !saved) return unavailable(saved.error());
  return grants;
}

void reconcile_trusted_devices() {
  auto debug = [](const Error& e) { ZLOG_DEBUG("vantor::trusted_devices::storage", "Trusted-device reconciliation: {}", e.message); };
  std::error_code exists_error;
  if (!std::filesystem::exists(cfg::Config2::file(), exists_error)) return;
  auto guard = lock_grants_storage();
  if (!guard) return debug(guard.error());
  auto stored = grants_or_legacy_stored();
  if (!stored) return debug(stored.error());
  if (!*stored) return;
  auto grants = load_grants();
  if (!grants) return debug(grants.error());
  auto settings = load_trusted_device_settings();
  if (!settings) return debug(settings.error());
  bool changed = false;
  if (!grants->scope || !equal_in_constant_time(*grants->scope, settings->scope)) {
    if (auto reset = reset_grants(*grants, settings->scope); !reset) return debug(reset.error());
    changed = true;
  }
  changed |= cap_grant_expiry(*grants, settings->expiration_days, now_millis());
  if (changed)
    if (auto saved = save_grants(*grants); !saved) debug(saved.error());
}

}  // namespace vantor::trusted_devices
