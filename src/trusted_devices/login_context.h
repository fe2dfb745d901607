#pragma once

// What the host's trusted-device checks need besides the grants: the current authentication
// settings, read so that a process whose memory and configuration files disagree notices it;
// the trusted-device part of a login request with the digest that binds a device; and the check
// that the login answered the password challenge with the current permanent password. Loading
// the settings reads files: call it on a blocking worker.

#include "libs/zqh_common/src/error.h"
#include "proto/message.pb.h"
#include "src/auth_2fa/two_factor.h"
#include "src/trusted_devices/auth_settings.h"

#include <optional>
#include <string>

namespace vantor::trusted_devices {

struct TrustedDeviceLogin {
  std::string password_proof;  // the login's answer to the password challenge
  std::string challenge, salt;  // what this connection's Hash message sent
  std::string presented_credential;
  std::optional<Bytes32> device_binding_digest;
  bool supported = false;
};

// The in-memory settings, provided the configuration files give the same scope and lifetime.
zqh_common::Result<TrustedDeviceAuthSettings> load_trusted_device_settings();

// SHA-256 of [[hwid bytes...],"id","name","platform"]; none for an empty identifier.
std::optional<Bytes32> device_binding_digest(std::string_view hwid, const std::string& id, const std::string& name,
                                             const std::string& platform);

// The trusted-device part of `request`; its presented credential is moved out of the request.
TrustedDeviceLogin trusted_device_login_context(zqh::LoginRequest& request, const std::string& salt,
                                                const std::string& challenge);

// The login's salt is the current one and its proof was made with the current password hash.
zqh_common::Result<void> check_password_proof(const TrustedDeviceAuthSettings& settings,
                                              const TrustedDeviceLogin& login);

// The second factor a trusted device may skip, when trusted devices and the factor are on and the
// login used the current permanent password; none when trusted devices do not apply.
zqh_common::Result<std::optional<auth_2fa::Totp>> prepare_trusted_device_login(const TrustedDeviceLogin& login);

// The rate-limited warning with which a login goes on without trusted devices.
void log_trusted_device_authority_unavailable(const zqh_common::Error& error);

}  // namespace vantor::trusted_devices
