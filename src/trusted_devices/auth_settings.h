#pragma once

// The authentication settings every trusted-device grant is bound to: the permanent password's
// verifier and salt, the stored second-factor record and the switch "enable-trusted-devices".
// Their digest is a grant's scope, so changing any of them voids every grant; the grants'
// lifetime ("trusted-device-expiration-days") is not part of it. Stateless; any thread.

#include "libs/zqh_common/src/config/options.h"
#include "libs/zqh_common/src/error.h"
#include "src/trusted_devices/grants.h"

#include <optional>
#include <string>

namespace vantor::trusted_devices {

inline constexpr const char* kEnableOption = "enable-trusted-devices";
inline constexpr const char* kExpirationOption = "trusted-device-expiration-days";
inline constexpr uint32_t kDefaultExpirationDays = 90;

struct TrustedDeviceAuthSettings {
  std::string salt;
  std::string two_fa;  // the option "2fa" as stored
  Bytes32 scope{};
  uint32_t expiration_days = kDefaultExpirationDays;  // 0: grants never expire
  std::optional<Bytes32> password_hash;
  bool enabled = true;
};

// The grant lifetime of an option map: absent or empty 90, else one of 0, 1, 7, 30, 90; any other
// text gives 90 with a (rate-limited) warning.
uint32_t trusted_device_expiration_days(const zqh_common::config::OptionMap& options);

// Defaults, then `options`, then the overriding values: the effective options of one copy of the
// configuration.
zqh_common::config::OptionMap effective_options_from(const zqh_common::config::OptionMap& options);

struct PasswordVerifier {
  std::optional<Bytes32> hash;
  std::string salt;
};
// The permanent password's verifier from its storage text and salt; `maybe_encrypted` for values
// read from the files, where an older storage may still be in its encrypted form.
PasswordVerifier derive_password_verifier(const std::string& storage, const std::string& salt, bool maybe_encrypted);

zqh_common::Result<TrustedDeviceAuthSettings> build_auth_settings(const std::string& storage, const std::string& salt,
                                                                  const zqh_common::config::OptionMap& options,
                                                                  bool maybe_encrypted);

}  // namespace vantor::trusted_devices
