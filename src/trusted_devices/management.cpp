#include "src/trusted_devices/management.h"

#include "libs/zqh_common/src/config/config.h"
#include "libs/zqh_common/src/lib/log.h"
#include "libs/zqh_common/src/rate_limiter.h"
#include "src/trusted_devices/grants_store.h"
#include "src/trusted_devices/login_context.h"
#include "src/trusted_devices/policy.h"

#include <nlohmann/json.hpp>
#include <openssl/sha.h>

#include <algorithm>
#include <limits>

namespace vantor::trusted_devices {
namespace {

namespace cfg = zqh_common::config;
using zqh_common::Error;
using zqh_common::Result;


bool listed(const std::vector<Bytes32>& ids, const Bytes32& id) {
  return std::any_of(ids.begin(), ids.end(), [&](const Bytes32& x) { return equal_in_constant_time(x, id); });
}

Result<std::string> list_devices() {
  auto stored = grants_or_legacy_stored();
  if (!stored) return stored.error();
  nlohmann::json devices = nlohmann::json::array();
  if (*stored) {
    auto settings = load_trusted_device_settings();
    if (!settings) return settings.error();
    auto grants = load_grants_for_scope(settings->scope);
    if (!grants) return grants.error();
    const int64_t now = now_millis();
    std::vector<Bytes32> seen;
    for (const Record& record : grants->records) {
      const Bytes32 id = record_id(record);
      if (!is_valid_at(record.info, now) || listed(seen, id)) continue;
      seen.push_back(id);
      // nlohmann's objects keep their keys in byte order.
      devices.push_back({{"expires_at", record.info.expires_at ? nlohmann::json(*record.info.expires_at) : nlohmann::json()},
                         {"id", record.info.id},
                         {"name", record.info.name},
                         {"platform", record.info.platform},
                         {"record_id", std::vector<uint8_t>(id.begin(), id.end())},
                         {"time", record.info.time}});
    }
  }
  return nlohmann::json{{"devices", devices}}.dump();
}

Result<void> clear_devices() {
  auto stored = grants_or_legacy_stored();
  if (!stored) return stored.error();
  if (!*stored) return {};
  std::optional<Bytes32> scope;
  if (auto settings = load_trusted_device_settings())
    scope = settings->scope;
  else {
    static zqh_common::RateLimiter limiter(std::chrono::seconds(30));
    if (auto count = limiter.check())
      ZLOG_WARN("vantor::trusted_devices", "{}",
                zqh_common::RateLimiter::with_count(
                    "Cannot read trusted-device authentication settings; revoking grants without an authentication scope: " +
                        settings.error().message,
                    *count));
  }
  Grants grants;
  if (auto reset = reset_grants(grants, scope); !reset) return reset.error();
  if (auto saved = save_grants(grants); !saved) return saved.error();
  note_trust_basis_changed();  // sessions admitted on a revoked grant re-check it and end
  return {};
}

Result<void> remove_devices(const std::vector<Bytes32>& ids) {
  auto grants = load_grants();
  if (!grants) return grants.error();
  size_t removed = std::erase_if(grants->records, [&](const Record& r) { return listed(ids, record_id(r)); });
  if (!removed) return {};
  if (auto saved = save_grants(*grants); !saved) return saved.error();
  note_trust_basis_changed();
  return {};
}

Result<void> renew_devices(const std::vector<Bytes32>& ids) {
  auto settings = load_trusted_device_settings();
  if (!settings) return settings.error();
  if (!settings->enabled || settings->two_fa.empty())
    return Error::other("Trusted devices require two-factor authentication to be enabled");
  if (settings->expiration_days == 0) return Error::other("Trusted devices are configured to never expire");
  auto grants = load_grants_for_scope(settings->scope);
  if (!grants) return grants.error();
  const int64_t now = now_millis();
  for (const Bytes32& id : ids) {
    bool valid = std::any_of(grants->records.begin(), grants->records.end(), [&](const Record& r) {
      return is_valid_at(r.info, now) && equal_in_constant_time(record_id(r), id);
    });
    if (!valid) return Error::other("Trusted device expired or was revoked; refresh the list");
  }
  const int64_t span = static_cast<int64_t>(settings->expiration_days) * kDayMillis;
  const int64_t expires = now > std::numeric_limits<int64_t>::max() - span ? std::numeric_limits<int64_t>::max() : now + span;
  for (Record& record : grants->records)
    if (listed(ids, record_id(record))) record.info.expires_at = expires;
  return save_grants(*grants);
}

}  // namespace

Bytes32 record_id(const Record& record) {
  const Bytes32& source = record.origin ? *record.origin : record.verifier;
  Bytes32 id{};
  SHA256(source.data(), source.size(), id.data());
  return id;
}

Result<std::string> handle_trusted_device_request(const ManagementRequest& request) {
  if (request.kind == ManagementKind::Renew && request.record_ids.empty())
    return Error::invalid_input("Select at least one trusted device");
  auto guard = lock_grants_storage();
  if (!guard) return guard.error();
  switch (request.kind) {
    case ManagementKind::List: return list_devices();
    case ManagementKind::Clear:
      if (auto cleared = clear_devices(); !cleared) return cleared.error();
      return std::string();
    case ManagementKind::Remove:
      if (auto removed = remove_devices(request.record_ids); !removed) return removed.error();
      return std::string();
    case ManagementKind::Renew:
      if (auto renewed = renew_devices(request.record_ids); !renewed) return renewed.error();
      return std::string();
  }
  return std::string();
}

}  // namespace vantor::trusted_devices
