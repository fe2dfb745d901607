#pragma once

// What happens to the trusted-device grants when the host's settings change. A change of what a
// device was trusted under ("2fa", "enable-trusted-devices", the permanent password or its salt)
// revokes every grant; a change of the lifetime only brings expiries forward (or, to 0, makes
// them permanent). The blocking operations hold the storage lock from the check for stored grants
// to the last save; run them on a worker thread.

#include "libs/zqh_common/src/async/runtime.h"
#include "libs/zqh_common/src/config/options.h"
#include "libs/zqh_common/src/error.h"

#include <cstdint>
#include <string>

namespace vantor::trusted_devices {

// "2fa" or "enable-trusted-devices" differ as texts (absent and "Y" differ).
bool trusted_device_options_changed(const zqh_common::config::OptionMap& a, const zqh_common::config::OptionMap& b);
// Whether storing `options` would change those two or the lifetime.
bool trusted_device_policy_changed(const zqh_common::config::OptionMap& options);

// Stores the server options with the grant handling; the async form first refuses a revoking
// change while the settings in memory and in the files disagree.
zqh_common::Task<zqh_common::Result<void>> apply_options_async(zqh_common::config::OptionMap options);
// The same, blocking, for callers already on a worker thread.
zqh_common::Result<void> apply_options_checked(const zqh_common::config::OptionMap& options);
zqh_common::Result<void> apply_options_with_trusted_devices(const zqh_common::config::OptionMap& options);

// True when setting `password` would change the effective permanent password.
bool permanent_password_would_change(const std::string& password);
// The store's answer (stored or not), or the error of the grant handling.
zqh_common::Result<bool> set_permanent_password_with_trusted_devices(const std::string& password);
zqh_common::Result<void> set_salt_with_trusted_devices(const std::string& salt);

// Moves whenever what a device's trust rests on may have changed (a revoking change, a shorter
// lifetime, a synchronised configuration, grants the user revoked): a session admitted on trust
// re-checks it when it sees a new value.
uint64_t trust_basis_generation();
void note_trust_basis_changed();

}  // namespace vantor::trusted_devices
