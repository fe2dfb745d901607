#pragma once

// The host's trusted-device grants, one per controlling device that passed its second factor
// and asked to be trusted, and the operations on a loaded copy of them. The copy lives only for
// one operation: the caller loads it under the storage lock, changes it here and saves it (see
// grants_store.h). All instants are milliseconds since the Unix epoch.
//
// A credential is checked against the scope (the authentication settings it was issued under)
// and the generation (renewed by every revocation of all grants), so changing the settings or
// revoking all grants voids every earlier credential at once.

#include "libs/zqh_common/src/error.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vantor::trusted_devices {

using Bytes32 = std::array<uint8_t, 32>;
using zqh_common::Result;

inline constexpr int64_t kDayMillis = 86'400'000;
inline constexpr size_t kMaxGrants = 128;  // non-legacy grants kept after pruning

inline constexpr std::string_view kRevokedText = "Trusted-device authorization was revoked; reconnect and authenticate again";
inline constexpr std::string_view kLegacyRevokedText = "Legacy trusted device expired or was revoked";

struct DeviceInfo {
  int64_t time = 0;
  std::optional<int64_t> expires_at;  // 0: never expires; none: not valid
  std::string id, name, platform;
  bool operator==(const DeviceInfo&) const = default;
};

struct Record {
  Bytes32 verifier{};  // a credential's SHA-256, or a legacy device's binding digest
  DeviceInfo info;
  bool legacy = false;
  std::optional<Bytes32> origin;  // the legacy digest an upgraded grant came from
  bool operator==(const Record&) const = default;
};

struct Grants {
  std::optional<Bytes32> scope;
  Bytes32 generation{};
  std::vector<Record> records;
  bool operator==(const Grants&) const = default;
};

// What a credential was issued under.
struct CredentialKey {
  Bytes32 scope{}, generation{};
};

// Valid at `now`: made no later than now, with an expiry that is 0 or after now.
bool is_valid_at(const DeviceInfo& info, int64_t now);

// The wall clock in milliseconds since the epoch (0 before it).
int64_t now_millis();

bool equal_in_constant_time(const Bytes32& a, const Bytes32& b);

// The first valid non-legacy grant with `verifier`, or null (the key is not checked).
const Record* valid_credential_grant(const Grants& grants, const Bytes32& verifier, int64_t now);
// True when a valid non-legacy grant has `value` as its verifier.
Result<bool> verify_grant(const Grants& grants, const CredentialKey& key, const std::optional<Bytes32>& value,
                          int64_t now);
// Replaces every grant of the same device ID with a new one.
Result<void> grant_device(Grants& grants, const CredentialKey& key, const Bytes32& verifier, DeviceInfo info);
// The first valid legacy grant of `digest`, or the grant upgraded from it.
Result<const Record*> find_legacy_grant(const Grants& grants, const CredentialKey& key, const Bytes32& digest,
                                        int64_t now);
// Adds a credential grant for the device of a legacy grant, expiring with it.
Result<void> upgrade_legacy_grant(Grants& grants, const CredentialKey& key, const Bytes32& digest,
                                  const Bytes32& verifier, int64_t now);
// Drops invalid grants, orders them by time and keeps the newest 128 non-legacy ones. True when
// anything was removed.
bool prune_grants(Grants& grants, int64_t now);
// Prunes, then brings every expiry to at most `days` from now (0: never expire). True on change.
bool cap_grant_expiry(Grants& grants, uint32_t days, int64_t now);

// The stored JSON form (compact, fields in order, "origin" only when present) and its reader.
std::string grants_to_json(const Grants& grants);
Result<Grants> grants_from_json(std::string_view text);

}  // namespace vantor::trusted_devices
