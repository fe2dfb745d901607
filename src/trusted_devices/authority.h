#pragma once

// The host's trusted-device authority: whether a login presents a valid credential (or comes
// from a trusted legacy device), the new credential a trusted device gets, whether an admitted
// session's trust still holds, and applying a configuration received from another process
// without tearing the grants. Each operation holds the storage lock for its whole run against
// the current settings; all are blocking (run them on a worker thread).
//
// A credential is 32 random bytes handed to the controlling side once; the host keeps only its
// SHA-256 (the grant's verifier), and a presented credential reaches the authority as that
// digest.

#include "libs/zqh_common/src/config/config.h"
#include "libs/zqh_common/src/error.h"
#include "src/trusted_devices/grants.h"

#include <optional>
#include <string>

namespace vantor::trusted_devices {

inline constexpr std::string_view kNeeds2faText = "Trusted devices require two-factor authentication to be enabled";
inline constexpr std::string_view kSettingsChangedText =
    "Trusted-device authentication settings changed; reconnect and authenticate again";
inline constexpr std::string_view kCredentialRevokedText =
    "Trusted-device credential expired or was revoked; reconnect and authenticate again";

enum class TrustedDeviceMatch { Credential, LegacyGrant, NoMatch };

// When a grant stops being valid (milliseconds since the epoch); none when it never does.
using GrantEnd = std::optional<int64_t>;

struct TrustedDeviceAuthorization {
  TrustedDeviceMatch match = TrustedDeviceMatch::NoMatch;
  std::optional<Bytes32> value;  // the verifier, or the device binding digest of a legacy match
  CredentialKey key;
  GrantEnd grant_end;  // of the grant that matched
};

struct PeerDevice {
  std::string id, name, platform;
};

zqh_common::Result<TrustedDeviceAuthorization> check_trusted_device_credential(
    const Bytes32& scope, const std::optional<Bytes32>& presented_verifier,
    const std::optional<Bytes32>& device_binding_digest);

// The new credential (to send once); the grant keeps its verifier.
zqh_common::Result<Bytes32> issue_trusted_device_credential(const TrustedDeviceAuthorization& authorization,
                                                            const PeerDevice& device);

// The end of the grant the session rests on as it now stands (none for a session let in without
// one), or why the trust no longer holds.
zqh_common::Result<GrantEnd> recheck_trusted_device_session(const TrustedDeviceAuthorization& authorization);

zqh_common::Result<void> apply_synced_config_with_trusted_devices(zqh_common::config::Config config,
                                                                  zqh_common::config::Config2 config2);

// SHA-256 of a presented credential; none when it is not 32 bytes.
std::optional<Bytes32> credential_verifier(std::string_view credential);

}  // namespace vantor::trusted_devices
