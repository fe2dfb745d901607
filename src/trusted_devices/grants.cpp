#include "src/trusted_devices/grants.h"

#include "src/common/strict_json.h"

#include <openssl/crypto.h>

#include <algorithm>
#include <chrono>
#include <limits>

namespace vantor::trusted_devices {
namespace {

using json = nlohmann::json;
using zqh_common::Error;

Result<void> check_key(const Grants& grants, const CredentialKey& key) {
  if (!grants.scope || !equal_in_constant_time(*grants.scope, key.scope) ||
      !equal_in_constant_time(grants.generation, key.generation))
    return Error::invalid_input(std::string(kRevokedText));
  return {};
}

int64_t saturating_add(int64_t a, int64_t b) {
  if (b > 0 && a > std::numeric_limits<int64_t>::max() - b) return std::numeric_limits<int64_t>::max();
  return a + b;
}

int64_t days_from(int64_t now, uint32_t days) {
  int64_t span = static_cast<int64_t>(days) * kDayMillis;  // at most about 3.7e17: no overflow
  return saturating_add(now, span);
}

json bytes_json(const Bytes32& bytes) { return json(std::vector<uint8_t>(bytes.begin(), bytes.end())); }

// An array of exactly 32 numbers 0 to 255.
std::optional<Bytes32> read_bytes32(const json& value) {
  if (!value.is_array() || value.size() != 32) return std::nullopt;
  Bytes32 out{};
  for (size_t i = 0; i < 32; ++i) {
    if (!value[i].is_number_unsigned() || value[i].get<uint64_t>() > 255) return std::nullopt;
    out[i] = static_cast<uint8_t>(value[i].get<uint64_t>());
  }
  return out;
}

Error invalid(std::string why) { return Error::invalid_data("Invalid trusted-device grants: " + why); }

Result<DeviceInfo> read_info(const json& value) {
  if (!value.is_object()) return invalid("`info` is not an object");
  common::RecordReader fields(value, 5, common::RecordReader::Forms::ObjectOnly);
  DeviceInfo info;
  info.time = fields.signed_number("time");
  info.id = fields.text("id");
  info.name = fields.text("name");
  info.platform = fields.text("platform");
  if (!fields.ok()) return invalid(fields.error());
  if (auto expires = value.find("expires_at"); expires != value.end() && !expires->is_null()) {
    if (!expires->is_number_integer() || (expires->is_number_unsigned() && expires->get<uint64_t>() > INT64_MAX))
      return invalid("`expires_at` is not an integer");
    info.expires_at = expires->get<int64_t>();
  }
  return info;
}

Result<Record> read_record(const json& value) {
  if (!value.is_object()) return invalid("a record is not an object");
  Record record;
  auto verifier = value.find("verifier");
  auto info = value.find("info");
  if (verifier == value.end() || info == value.end()) return invalid("a record lacks `verifier` or `info`");
  auto bytes = read_bytes32(*verifier);
  if (!bytes) return invalid("`verifier` is not 32 bytes");
  record.verifier = *bytes;
  auto device = read_info(*info);
  if (!device) return device.error();
  record.info = std::move(*device);
  if (auto legacy = value.find("legacy"); legacy != value.end()) {
    if (!legacy->is_boolean()) return invalid("`legacy` is not a boolean");
    record.legacy = legacy->get<bool>();
  }
  if (auto origin = value.find("origin"); origin != value.end()) {
    auto digest = read_bytes32(*origin);
    if (!digest) return invalid("`origin` is not 32 bytes");
    record.origin = *digest;
  }
  return record;
}

}  // namespace

bool is_valid_at(const DeviceInfo& info, int64_t now) {
  return info.time <= now && info.expires_at && (*info.expires_at == 0 || now < *info.expires_at);
}

int64_t now_millis() {
  auto since = std::chrono::system_clock::now().time_since_epoch();
  int64_t millis = std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
  return millis < 0 ? 0 : millis;
}

bool equal_in_constant_time(const Bytes32& a, const Bytes32& b) { return CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0; }

const Record* valid_credential_grant(const Grants& grants, const Bytes32& verifier, int64_t now) {
  for (const Record& record : grants.records)
    if (!record.legacy && is_valid_at(record.info, now) && equal_in_constant_time(record.verifier, verifier)) return &record;
  return nullptr;
}

Result<bool> verify_grant(const Grants& grants, const CredentialKey& key, const std::optional<Bytes32>& value,
                          int64_t now) {
  if (auto checked = check_key(grants, key); !checked) return checked.error();
  return value && valid_credential_grant(grants, *value, now);
}

Result<void> grant_device(Grants& grants, const CredentialKey& key, const Bytes32& verifier, DeviceInfo info) {
  if (auto checked = check_key(grants, key); !checked) return checked.error();
  std::erase_if(grants.records, [&](const Record& r) { return r.info.id == info.id; });
  const int64_t time = info.time;
  grants.records.push_back(Record{verifier, std::move(info), false, std::nullopt});
  prune_grants(grants, time);
  return {};
}

Result<const Record*> find_legacy_grant(const Grants& grants, const CredentialKey& key, const Bytes32& digest,
                                        int64_t now) {
  if (auto checked = check_key(grants, key); !checked) return checked.error();
  for (const Record& record : grants.records) {
    if (!is_valid_at(record.info, now)) continue;
    bool legacy_match = record.legacy && equal_in_constant_time(record.verifier, digest);
    bool upgraded_match = record.origin && equal_in_constant_time(*record.origin, digest);
    if (legacy_match || upgraded_match) return &record;
  }
  return static_cast<const Record*>(nullptr);
}

Result<void> upgrade_legacy_grant(Grants& grants, const CredentialKey& key, const Bytes32& digest,
                                  const Bytes32& verifier, int64_t now) {
  auto found = find_legacy_grant(grants, key, digest, now);
  if (!found) return found.error();
  if (!*found) return Error::invalid_input(std::string(kLegacyRevokedText));
  DeviceInfo info = (*found)->info;
  info.time = now;
  grants.records.push_back(Record{verifier, std::move(info), false, digest});
  prune_grants(grants, now);
  return {};
}

bool prune_grants(Grants& grants, int64_t now) {
  const size_t before = grants.records.size();
  std::erase_if(grants.records, [&](const Record& r) { return !is_valid_at(r.info, now); });
  std::stable_sort(grants.records.begin(), grants.records.end(),
                   [](const Record& a, const Record& b) { return a.info.time < b.info.time; });
  size_t kept = std::count_if(grants.records.begin(), grants.records.end(), [](const Record& r) { return !r.legacy; });
  for (auto it = grants.records.begin(); kept > kMaxGrants && it != grants.records.end();) {
    if (it->legacy) {
      ++it;
      continue;
    }
    it = grants.records.erase(it);
    --kept;
  }
  return grants.records.size() != before;
}

bool cap_grant_expiry(Grants& grants, uint32_t days, int64_t now) {
  bool changed = prune_grants(grants, now);
  const int64_t deadline = days_from(now, days);
  const bool never = days == 0 || deadline == 0;
  for (Record& record : grants.records) {
    auto& expires = record.info.expires_at;
    if (!expires) continue;
    int64_t capped = never ? 0 : (*expires != 0 && *expires < deadline ? *expires : deadline);
    if (capped != *expires) {
      *expires = capped;
      changed = true;
    }
  }
  return changed;
}

std::string grants_to_json(const Grants& grants) {
  // nlohmann orders object keys; the stored order is written piece by piece.
  std::string out = "{\"scope\":" + (grants.scope ? bytes_json(*grants.scope).dump() : std::string("null")) +
                    ",\"generation\":" + bytes_json(grants.generation).dump() + ",\"records\":[";
  for (size_t i = 0; i < grants.records.size(); ++i) {
    const Record& r = grants.records[i];
    if (i) out += ",";
    out += "{\"verifier\":" + bytes_json(r.verifier).dump() + ",\"info\":{\"time\":" + std::to_string(r.info.time) +
           ",\"expires_at\":" + (r.info.expires_at ? std::to_string(*r.info.expires_at) : std::string("null")) +
           ",\"id\":" + json(r.info.id).dump() + ",\"name\":" + json(r.info.name).dump() +
           ",\"platform\":" + json(r.info.platform).dump() + "},\"legacy\":" + (r.legacy ? "true" : "false");
    if (r.origin) out += ",\"origin\":" + bytes_json(*r.origin).dump();
    out += "}";
  }
  return out + "]}";
}

Result<Grants> grants_from_json(std::string_view text) {
  auto value = common::parse_strict_json(text);
  if (!value) return invalid(value.error().message);
  if (!value->is_object()) return invalid("not an object");
  Grants grants;
  auto generation = value->find("generation");
  auto records = value->find("records");
  if (generation == value->end() || records == value->end()) return invalid("`generation` or `records` is missing");
  auto generation_bytes = read_bytes32(*generation);
  if (!generation_bytes) return invalid("`generation` is not 32 bytes");
  grants.generation = *generation_bytes;
  if (auto scope = value->find("scope"); scope != value->end() && !scope->is_null()) {
    auto scope_bytes = read_bytes32(*scope);
    if (!scope_bytes) return invalid("`scope` is not 32 bytes");
    grants.scope = *scope_bytes;
  }
  if (!records->is_array()) return invalid("`records` is not an array");
  for (const json& item : *records) {
    auto record = read_record(item);
    if (!record) return record.error();
    grants.records.push_back(std::move(*record));
  }
  return grants;
}

}  // namespace vantor::trusted_devices
