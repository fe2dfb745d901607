/*
 * Checks a login against the stored device grants, issues new credentials, rechecks admitted
 * sessions and applies a received configuration. The first three start with the same preamble,
 * which locks the storage, loads the settings and then the grants, so each works on one state
 * until its Held goes away. A check returns an authorization with the scope and generation it saw;
 * issuing and rechecking take it back, and a scope that has changed since is refused. Grants are
 * changed in memory and then saved, and a failed save is reported instead of a result.
 */
#include "src/trusted_devices/authority.h"

#include "libs/zqh_common/src/config/instance_slot.h"
#include "src/trusted_devices/grants_store.h"
#include "src/trusted_devices/login_context.h"
#include "src/trusted_devices/policy.h"

#include <openssl/sha.h>
#include <sodium.h>

#include <limits>

namespace vantor::trusted_devices {
namespace {

namespace cfg = zqh_common::config;
using zqh_common::Error;
using zqh_common::Result;

// Members are destroyed in reverse order, so the guard, declared first, outlives the settings and
// grants read under it.
struct Held {
  StorageGuard guard;
  TrustedDeviceAuthSettings settings;
  Grants grants;
};

// Lock, settings, their checks, then the grants of `scope`. A lock failure is reported after the
// settings checks, so a settings error takes precedence over it.
Result<Held> preamble(const Bytes32& scope) {
  // Taken before the settings are read, so they cannot be loaded outside the lock once it is held.
  auto guard = lock_grants_storage();
  auto settings = load_trusted_device_settings();
  if (!settings) return settings.error();
  if (!settings->enabled || settings->two_fa.empty()) return Error::other(std::string(kNeeds2faText));
  if (!equal_in_constant_time(scope, settings->scope)) return Error::other(std::string(kSettingsChangedText));
  if (!guard) return guard.error();
  auto grants = load_grants_for_scope(scope);
  if (!grants) return grants.error();
  return Held{std::move(*guard), std::move(*settings), std::move(*grants)};
}

// A record can say "never expires" in two ways, with no end or with 0. Both become none, so that
// no caller takes 0 for a moment in 1970.
GrantEnd grant_end(const DeviceInfo& info) {
  if (!info.expires_at || *info.expires_at == 0) return std::nullopt;
  return info.expires_at;
}

}  // namespace

std::optional<Bytes32> credential_verifier(std::string_view credential) {
  if (credential.size() != 32) return std::nullopt;
  Bytes32 digest{};
  SHA256(reinterpret_cast<const unsigned char*>(credential.data()), credential.size(), digest.data());
  return digest;
}

// Tries the credential first and the legacy digest only when no credential matched. An unknown
// credential is no error: it ends as NoMatch, which still carries the key needed to enroll the
// device.
Result<TrustedDeviceAuthorization> check_trusted_device_credential(const Bytes32& scope,
                                                                   const std::optional<Bytes32>& presented,
                                                                   const std::optional<Bytes32>& digest) {
  auto held = preamble(scope);
  if (!held) return held.error();
  Grants& grants = held->grants;
  // The preamble compared the caller's scope with the settings; the loaded grants must belong to
  // it too, and grants without a scope are refused.
  if (!grants.scope || !equal_in_constant_time(*grants.scope, scope)) return Error::other(std::string(kSettingsChangedText));
  const CredentialKey key{scope, grants.generation};
  // One clock reading serves both lookups. With a second one the grant could expire in between,
  // and `used` below is dereferenced without a null check.
  const int64_t now = now_millis();
  auto verified = verify_grant(grants, key, presented, now);
  if (!verified) return verified.error();
  if (*verified) {
    const Record* used = valid_credential_grant(grants, *presented, now);
    // Read before the erase below, which may move or destroy the record `used` points at. The
    // origin is copied for the same reason.
    const GrantEnd end = grant_end(used->info);
    if (used->origin) {
      // The device uses its new credential: the legacy grant it was upgraded from retires.
      const Bytes32 origin = *used->origin;
      size_t removed = std::erase_if(grants.records, [&](const Record& r) {
        return r.legacy && equal_in_constant_time(r.verifier, origin);
      });
      // Saves only when a record went, so later logins with this credential write nothing.
      if (removed)
        if (auto saved = save_grants(grants); !saved) return unavailable(saved.error());
    }
    return TrustedDeviceAuthorization{TrustedDeviceMatch::Credential, presented, key, end};
  }
  if (digest) {
    // In a legacy record the verifier holds the device binding digest, not the hash of a
    // credential, so the legacy mark is tested along with it.
    for (const Record& r : grants.records)
      if (r.legacy && is_valid_at(r.info, now) && equal_in_constant_time(r.verifier, *digest))
        return TrustedDeviceAuthorization{TrustedDeviceMatch::LegacyGrant, digest, key, grant_end(r.info)};
  }
  return TrustedDeviceAuthorization{TrustedDeviceMatch::NoMatch, std::nullopt, key, std::nullopt};
}

// Stores the digest of a fresh random credential and returns the credential itself. A legacy match
// is upgraded, and its old grant stays until a check sees the new credential in use; other logins
// get a grant for the device.
Result<Bytes32> issue_trusted_device_credential(const TrustedDeviceAuthorization& authorization,
                                                const PeerDevice& device) {
  auto held = preamble(authorization.key.scope);
  if (!held) return held.error();
  // Returns 1 when the library is already set up, so only a negative value is a failure.
  if (sodium_init() < 0) return Error::other("Could not initialize secure random generation");
  std::string credential(32, '\0');
  randombytes_buf(credential.data(), credential.size());
  // Dereferenced unchecked because the string was made 32 bytes long above.
  const Bytes32 verifier = *credential_verifier(credential);
  const int64_t now = now_millis();
  Grants& grants = held->grants;
  if (authorization.match == TrustedDeviceMatch::LegacyGrant && authorization.value) {
    if (auto upgraded = upgrade_legacy_grant(grants, authorization.key, *authorization.value, verifier, now); !upgraded)
      return upgraded.error();
  } else {
    const uint32_t days = held->settings.expiration_days;
    const int64_t span = static_cast<int64_t>(days) * kDayMillis;
    // 0 days is stored as end 0, meaning never. The limit is compared with max - span because now
    // + span could itself overflow; a sum past the limit is clamped. With now = 1,000 and one day
    // the end is 86,401,000.
    const int64_t expires = days == 0 ? 0 : (now > std::numeric_limits<int64_t>::max() - span ? std::numeric_limits<int64_t>::max() : now + span);
    if (auto granted = grant_device(grants, authorization.key, verifier, {now, expires, device.id, device.name, device.platform});
        !granted)
      return granted.error();
  }
  // The credential is handed out only after this save, or the device could hold one the host does
  // not know.
  if (auto saved = save_grants(grants); !saved) return unavailable(saved.error());
  Bytes32 out{};
  std::copy(credential.begin(), credential.end(), out.begin());
  return out;
}

// Takes the end from the record as it stands now, not from the authorization, which keeps the end
// seen at login.
Result<GrantEnd> recheck_trusted_device_session(const TrustedDeviceAuthorization& authorization) {
  auto held = preamble(authorization.key.scope);
  if (!held) return held.error();
  const Grants& grants = held->grants;
  const int64_t now = now_millis();
  switch (authorization.match) {
    case TrustedDeviceMatch::Credential: {
      auto verified = verify_grant(grants, authorization.key, authorization.value, now);
      if (!verified) return verified.error();
      if (!*verified) return Error::other(std::string(kCredentialRevokedText));
      return grant_end(valid_credential_grant(grants, *authorization.value, now)->info);
    }
    case TrustedDeviceMatch::LegacyGrant: {
      if (!authorization.value) return Error::other(std::string(kCredentialRevokedText));
      // Also finds a grant already upgraded, through its origin, so an upgrade does not end the
      // session that asked for it.
      auto found = find_legacy_grant(grants, authorization.key, *authorization.value, now);
      if (!found) return found.error();
      if (!*found) return Error::other(std::string(kCredentialRevokedText));
      return grant_end((*found)->info);
    }
    case TrustedDeviceMatch::NoMatch:
      // A session that rests on no grant is still tied to the key, so revoking all grants ends it
      // through the new generation.
      if (!grants.scope || !equal_in_constant_time(*grants.scope, authorization.key.scope) ||
          !equal_in_constant_time(grants.generation, authorization.key.generation))
        return Error::other(std::string(kRevokedText));
      return GrantEnd();
  }
  return GrantEnd();
}

// Holds the lock from before the first setting changes until the credentials are stored, so a
// check that needs the same lock cannot pair new settings with old grants.
Result<void> apply_synced_config_with_trusted_devices(cfg::Config config, cfg::Config2 config2) {
  auto guard = lock_grants_storage();
  if (!guard) return guard.error();
  cfg::Config::set(std::move(config));
  // Copied before the move below, since the received credentials are stored from it afterwards.
  const cfg::Config2 received = config2;
  cfg::Config2::set(std::move(config2));
  note_trust_basis_changed();
  // Loaded only to learn whether the new settings can be used; on failure the configuration stays
  // set but the received credentials are not stored.
  if (auto settings = load_trusted_device_settings(); !settings) return settings.error();
  // An extra instance keeps no grants of its own (the store refuses them); its configuration
  // sync is done once the configuration is in.
  if (cfg::get_instance_slot()) return {};
  auto written = cfg::Config2::store_trust_credentials(received);
  if (!written.ok()) return Error::other(written.error);
  return {};
}

}  // namespace vantor::trusted_devices
