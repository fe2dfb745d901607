#pragma once

// The account and device-trust operations that IPC requests reach: storing options, the
// synchronised configuration, the permanent password and the salt with the trusted-device
// grants kept in line, and managing the grants. The server process installs the real
// implementation at start; until one is installed the plain one answers: it stores without
// reconciling grants (there are none to reconcile without it) and refuses grant management
// with a clear error.
//
// Calls block (they take file locks): the request handler runs them on its blocking pool. Any
// thread; the installed object outlives every call.

#include "src/ipc/data.h"

#include <optional>
#include <string>

namespace vantor::ipc {

class DeviceTrust {
 public:
  virtual ~DeviceTrust() = default;
  // Stores the server options; an error text when the grants cannot follow a policy change.
  virtual std::optional<std::string> apply_options(const StringMap& options);
  // Stores a configuration received from the root service (or pushed to it); an error text
  // when refused.
  virtual std::optional<std::string> apply_synced_config(const zqh_common::config::Config& config,
                                                         const zqh_common::config::Config2& config2);
  // Stores a new permanent password. `replaces_credential`: the change replaces a credential
  // (the grants follow first). Whether it changed, or an error text.
  virtual IpcResult<bool> set_permanent_password(const std::string& password, bool replaces_credential);
  // Stores a new salt; `differs`: it is not the stored one. An error text when refused.
  virtual std::optional<std::string> set_salt(const std::string& salt, bool differs);
  // Lists, clears, removes or renews trusted-device grants.
  virtual IpcResult<TrustedDeviceResponse> manage(const TrustedDeviceRequest& request);
  // Deletes the legacy password-hash file after a password change.
  virtual void remove_previous_password_hashes() {}
  // Whether the account server confirmed the last heartbeat.
  virtual bool heartbeat_confirmed() { return false; }
  // Whether storing `options` would change the trusted-device policy ("2fa",
  // "enable-trusted-devices", "trusted-device-expiration-days"), against the merged options.
  virtual bool policy_changed(const StringMap& options);
};

// The refusal to answer a salt write with when the store kept its salt instead of `salt` (it
// keeps the salt of a hashed permanent password and only logs that); none when `salt` is stored.
std::optional<std::string> salt_refusal(const std::string& salt);

DeviceTrust& device_trust();
// Installs `trust` (nullptr: the plain one). The caller keeps it alive.
void set_device_trust(DeviceTrust* trust);

}  // namespace vantor::ipc
