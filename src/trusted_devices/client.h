#pragma once

// Trusted-device credentials on the controlling side. A host with trusted devices on issues a
// 32-byte credential to a device that passed its second factor and asked to be remembered;
// we keep it sealed with the machine key in the host's peer profile, bound to the identity we
// found the host under (its address, or the rendezvous servers and its public key), present
// it at later logins and store the credential a login answer re-issues.

#include "libs/zqh_common/src/error.h"
#include "proto/message.pb.h"

#include <optional>
#include <string>
#include <string_view>

namespace vantor::client {
class Session;
}

namespace vantor::trusted_devices {

inline constexpr size_t kCredentialSize = 32;

// Who issued a credential: where the host was found and, for a host found through rendezvous
// servers, the public key they vouched for.
struct Issuer {
  std::string name_space;
  std::optional<std::string> public_key;  // 32 bytes
  bool operator==(const Issuer&) const = default;
};

// One connection attempt's view of trusted devices.
struct TrustedHostContext {
  std::string peer_id;
  Issuer issuer;
  std::optional<std::string> credential;  // the saved credential for this issuer, in clear
  bool active = false;                    // the host takes credentials on this connection
  bool enrollment_requested = false;      // the user asked to trust this device with a 2FA code
  bool credential_presented = false;      // the last login request carried the credential
};

// The issuer of a connection to `peer_id`: "direct-ip:" + the address for an address; the
// rendezvous servers (as a compact JSON array) and `host_key` for a secured connection to an
// ID the servers vouched for; nothing otherwise. A key that is not 32 bytes is an error.
zqh_common::Result<std::optional<Issuer>> issuer_for(const std::string& peer_id, bool secured,
                                                     const std::optional<std::string>& host_key);

// The stored text of a sealed credential, and back.
std::string saved_token_text(const Issuer& issuer, std::string_view ciphertext);
struct SavedToken {
  Issuer issuer;
  std::string ciphertext;
};
std::optional<SavedToken> parse_saved_token(std::string_view text);

// The saved credential for `issuer`; nothing when none is saved, it belongs to another issuer
// or it is unusable (logged). Fails only when the profile cannot be read.
zqh_common::Result<std::optional<std::string>> read_saved_token(const std::string& peer_id, const Issuer& issuer);

// Seals `credential` and stores it in the peer's profile with the host's names.
zqh_common::Result<void> store_issued_token(const Issuer& issuer, const std::string& credential,
                                            const std::string& peer_id, const zqh::PeerInfo& host);

// The context of a new connection: nothing when the connection has no issuer or the peer's
// profile cannot be read (a bad host key and an unreadable profile are logged; the login then
// goes on with normal authentication).
zqh_common::Result<std::optional<TrustedHostContext>> load_trusted_device_credential(
    const std::string& peer_id, bool secured, const std::optional<std::string>& host_key);

// Marks an outgoing login request as taking credentials and puts the saved one in it.
void present_credential(TrustedHostContext* context, zqh::Message& message);

// What a two-factor answer asks: the host is asked to trust this device only when the host
// takes credentials on this connection, so that the one it issues can be kept.
void on_two_factor_answer(TrustedHostContext* context, zqh::Auth2FA& answer);

// The login answer's part: keeps a credential we asked for (or one the host re-issued for the
// one we presented), refuses one we did not, and records whether the session may offer
// "Trust this device". Storage failures are shown to the user; the login goes on.
void handle_trusted_device_login_result(TrustedHostContext* context, const zqh::LoginResponse& response,
                                        client::Session& session);

}  // namespace vantor::trusted_devices
