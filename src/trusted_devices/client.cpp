/*
 * Keeps the credential a host has issued to this device and carries it through a login. Loading
 * works out the issuer of the connection and returns a context only when there is one; the later
 * steps also accept a null context. Presenting and answering the second factor mark in the context
 * what was sent and what was asked for, and the login result is judged by those marks before a new
 * credential is stored. Trouble with a saved credential leads back to normal authentication and
 * does not stop the login.
 */
#include "src/trusted_devices/client.h"

#include "libs/zqh_common/src/config/config.h"
#include "libs/zqh_common/src/config/json_strict.h"
#include "libs/zqh_common/src/config/peer_profile.h"
#include "libs/zqh_common/src/lib/log.h"
#include "libs/zqh_common/src/password_security/password_security.h"
#include "libs/zqh_common/src/rate_limiter.h"
#include "src/client/session.h"
#include "src/common/validators.h"

#include <algorithm>

namespace vantor::trusted_devices {

using zqh_common::Error;
using zqh_common::Result;
using Json = zqh_common::config::Json;

namespace {

const std::shared_ptr<spdlog::logger>& log() {
  static const auto logger = zqh_common::log::target("vantor::trusted_devices::client");
  return logger;
}

// At most one line per 30 s per warning, with the count of the ones in between.
void warn_limited(zqh_common::RateLimiter& limiter, const std::string& text) {
  if (auto count = limiter.check()) log()->warn("{}", zqh_common::RateLimiter::with_count(text, *count));
}

// Each kind of warning has its own limiter, shared by all sessions in the process, so a run of one
// kind does not silence another.
zqh_common::RateLimiter& invalid_credential_limiter() {
  static zqh_common::RateLimiter limiter(std::chrono::seconds(30));
  return limiter;
}
zqh_common::RateLimiter& storage_limiter() {
  static zqh_common::RateLimiter limiter(std::chrono::seconds(30));
  return limiter;
}
zqh_common::RateLimiter& unavailable_limiter() {
  static zqh_common::RateLimiter limiter(std::chrono::seconds(30));
  return limiter;
}

// Goes through the text as unsigned bytes, so 0xff becomes 255. As a negative number it would be
// refused by bytes_of when read back.
Json byte_array(std::string_view bytes) {
  Json out = Json::array();
  for (unsigned char b : bytes) out.push_back(b);
  return out;
}

// One bad element refuses the whole array: -1, 1.5 and 256 each give none. An empty array gives an
// empty string, so callers that need a length check it themselves.
std::optional<std::string> bytes_of(const Json& value) {
  if (!value.is_array()) return std::nullopt;
  std::string out;
  for (const auto& v : value) {
    if (!v.is_number_unsigned() || v.get<uint64_t>() > 255) return std::nullopt;
    out.push_back(static_cast<char>(v.get<uint64_t>()));
  }
  return out;
}

// The fields of a record in its object form (no key twice; keys that are no field skipped)
// or its array form (the fields in order).
std::optional<std::vector<const Json*>> record_fields(const Json& value, std::initializer_list<const char*> names) {
  // A field missing from the object form stays null, and the caller decides whether that is
  // allowed. The pointers lead into `value`, which must outlive them.
  std::vector<const Json*> out(names.size(), nullptr);
  if (value.is_array()) {
    // The array form has no names to go by, so the count must match exactly.
    if (value.size() != names.size()) return std::nullopt;
    for (size_t i = 0; i < names.size(); ++i) out[i] = &value[i];
    return out;
  }
  if (!value.is_object()) return std::nullopt;
  for (const auto& [key, field] : value.items()) {
    if (zqh_common::config::is_repeated_key(key)) return std::nullopt;
    size_t i = 0;
    for (const char* name : names) {
      if (key == name) out[i] = &field;
      ++i;
    }
  }
  return out;
}

std::optional<Issuer> parse_issuer(const Json& value) {
  auto fields = record_fields(value, {"namespace", "public_key"});
  if (!fields || !(*fields)[0] || !(*fields)[0]->is_string()) return std::nullopt;
  Issuer issuer;
  issuer.name_space = (*fields)[0]->get<std::string>();
  // A missing key and a null one both mean an issuer without a public key, as for direct
  // addresses. A key that is there must have the full size, or the whole issuer is refused.
  if (const Json* key = (*fields)[1]; key && !key->is_null()) {
    auto bytes = bytes_of(*key);
    if (!bytes || bytes->size() != kCredentialSize) return std::nullopt;
    issuer.public_key = std::move(*bytes);
  }
  return issuer;
}

// Serves both directions: true seals a credential for storing, false opens a saved one.
std::optional<std::string> machine_crypt(std::string_view data, bool encrypt) {
  auto out = zqh_common::password_security::machine_key_crypt(
      std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(data.data()), data.size()), encrypt);
  if (!out) return std::nullopt;
  return std::string(out->begin(), out->end());
}

void set_session_flag(client::Session& session, bool on) {
  session.write([&](client::SessionLoginState& s) { s.enable_trusted_devices = on; });
}

}  // namespace

// Tells two outcomes apart: an empty success means no issuer can be named for this connection,
// while an error means the host key has the wrong size.
Result<std::optional<Issuer>> issuer_for(const std::string& peer_id, bool secured,
                                         const std::optional<std::string>& host_key) {
  // A direct address is an issuer by itself and carries no key, so this comes before the test for
  // a secured connection.
  if (common::is_ip_or_domain_with_port(peer_id)) return std::optional<Issuer>(Issuer{"direct-ip:" + peer_id, {}});
  // Without a secured connection and a host key nothing ties a credential to this host, so none is
  // presented or saved.
  if (!secured || !host_key) return std::optional<Issuer>();
  if (host_key->size() != kCredentialSize) return Error::other("Invalid trusted host public key");
  std::vector<std::string> servers;
  if (auto at = peer_id.find('@'); at != std::string::npos) {
    // The part after the first @ names the server: "123@relay" gives the namespace ["relay"].
    servers.push_back(peer_id.substr(at + 1));
  } else {
    servers = zqh_common::config::Config::get_rendezvous_servers();
    // Issuers are compared exactly, so the servers are sorted; the same servers listed in another
    // order would otherwise make the saved credential look like another issuer's.
    std::sort(servers.begin(), servers.end());
  }
  return std::optional<Issuer>(Issuer{zqh_common::config::dump_compact(Json(servers)), host_key});
}

// Writes the object form, with null for an absent public key, which parse_saved_token reads back
// to an equal issuer.
std::string saved_token_text(const Issuer& issuer, std::string_view ciphertext) {
  Json issuer_json = Json::object();
  issuer_json["namespace"] = issuer.name_space;
  issuer_json["public_key"] = issuer.public_key ? byte_array(*issuer.public_key) : Json(nullptr);
  Json token = Json::object();
  token["issuer"] = std::move(issuer_json);
  token["ciphertext"] = byte_array(ciphertext);
  return zqh_common::config::dump_compact(token);
}

std::optional<SavedToken> parse_saved_token(std::string_view text) {
  // Repeated keys are kept by this parser so that record_fields can refuse them; an ordinary parse
  // would quietly settle on one of the values.
  auto json = zqh_common::config::parse_json_keeping_duplicates(text);
  if (!json) return std::nullopt;
  auto fields = record_fields(*json, {"issuer", "ciphertext"});
  if (!fields || !(*fields)[0] || !(*fields)[1]) return std::nullopt;
  auto issuer = parse_issuer(*(*fields)[0]);
  auto ciphertext = bytes_of(*(*fields)[1]);
  if (!issuer || !ciphertext) return std::nullopt;
  return SavedToken{std::move(*issuer), std::move(*ciphertext)};
}

// Fails only when the profile cannot be read. An empty, damaged or foreign token comes back as
// none, so that the device can be enrolled again.
Result<std::optional<std::string>> read_saved_token(const std::string& peer_id, const Issuer& issuer) {
  auto stored = zqh_common::config::PeerProfile::get_trusted_device_v2(peer_id);
  if (!stored.ok()) return Error::other(stored.error);
  if (stored.value->empty()) return std::optional<std::string>();
  auto unusable = [](const std::string& why) {
    warn_limited(invalid_credential_limiter(), "Ignoring invalid trusted-device credential; re-enrollment is available: " + why);
    return std::optional<std::string>();
  };
  auto token = parse_saved_token(*stored.value);
  if (!token) return unusable("Invalid stored trusted-device credential");
  if (!(token->issuer == issuer)) return std::optional<std::string>();  // another issuer's: not ours to present
  auto credential = machine_crypt(token->ciphertext, false);
  if (!credential) return unusable("Could not decrypt trusted-device credential");
  // Data that decrypts may still have the wrong length, so the size is checked before it is handed
  // on.
  if (credential->size() != kCredentialSize) return unusable("Invalid stored trusted-device credential");
  return std::optional<std::string>(std::move(*credential));
}

Result<void> store_issued_token(const Issuer& issuer, const std::string& credential, const std::string& peer_id,
                                const zqh::PeerInfo& host) {
  // Checked before anything is written, so an empty or cut token cannot replace a saved
  // credential.
  if (credential.size() != kCredentialSize) return Error::other("Invalid issued trusted-device credential");
  auto sealed = machine_crypt(credential, true);
  if (!sealed) return Error::other("Could not encrypt trusted-device credential");
  auto stored = zqh_common::config::PeerProfile::set_trusted_device_v2(
      peer_id, saved_token_text(issuer, *sealed), {host.username(), host.hostname(), host.platform()});
  if (!stored.ok()) return Error::other(stored.error);
  return {};
}

// Each path returns a success; failures become a warning and an empty value. A known issuer
// without a saved credential still gives a context, because enrolling needs it.
Result<std::optional<TrustedHostContext>> load_trusted_device_credential(const std::string& peer_id, bool secured,
                                                                         const std::optional<std::string>& host_key) {
  auto unavailable = [](const Error& error) {
    warn_limited(unavailable_limiter(),
                 "Trusted-device credential unavailable; using normal authentication for this connection: " +
                     error.message);
    return std::optional<TrustedHostContext>();
  };
  auto issuer = issuer_for(peer_id, secured, host_key);
  if (!issuer) return unavailable(issuer.error());
  if (!*issuer) return std::optional<TrustedHostContext>();
  // A profile that cannot be read (a damaged file, say) must not keep the user from logging in
  // with the password and the code; the rest of the session reads it leniently too.
  auto credential = read_saved_token(peer_id, **issuer);
  if (!credential) return unavailable(credential.error());
  TrustedHostContext context;
  context.peer_id = peer_id;
  // Moved only now, since reading the saved token above still needed the issuer.
  context.issuer = std::move(**issuer);
  context.credential = std::move(*credential);
  return std::optional<TrustedHostContext>(std::move(context));
}

void present_credential(TrustedHostContext* context, zqh::Message& message) {
  if (!context) return;
  // Clears the marks of an earlier attempt, so a reused context does not judge the next response
  // by an old request.
  context->active = context->enrollment_requested = context->credential_presented = false;
  if (!message.has_login_request()) return;
  // Every connection with an issuer says it takes credentials, so that a device without one
  // can be enrolled; the credential itself goes only with a password.
  auto* login = message.mutable_login_request();
  login->set_trusted_device_v2_supported(true);
  // Cleared before the early return below, so a message used again without a password does not
  // carry an old credential along.
  login->clear_trusted_device_v2_token();
  if (!context->credential || login->password().empty()) return;
  login->set_trusted_device_v2_token(*context->credential);
  context->credential_presented = true;
}

void on_two_factor_answer(TrustedHostContext* context, zqh::Auth2FA& answer) {
  // The wish to trust this device is passed on only if the host's latest response announced
  // support. With a null context the answer is always set to false.
  const bool trust = context && context->active && answer.trust_this_device();
  if (context) context->enrollment_requested = trust;
  answer.set_trust_this_device(trust);
}

void handle_trusted_device_login_result(TrustedHostContext* context, const zqh::LoginResponse& response,
                                        client::Session& session) {
  if (!context) {
    set_session_flag(session, false);
    return;
  }
  // Set before the test for peer info, because a response that does not finish the login still has
  // to tell on_two_factor_answer whether the host supports trusted devices.
  context->active = response.trusted_device_v2_supported();
  if (!response.has_peer_info()) {
    set_session_flag(session, context->active);
    return;
  }
  const std::string& token = response.trusted_device_v2_token();
  std::optional<std::string> error;
  if (context->enrollment_requested) {
    // Enrollment was asked for, so a missing token counts as a failure to report, although the
    // login itself went through.
    if (token.empty()) error = "Login succeeded, but the host did not remember this device";
  } else if (!token.empty()) {
    // A token nobody asked for is accepted only as the replacement of a credential presented in
    // this login, from a host that announces support.
    if (!context->credential_presented || !response.trusted_device_v2_supported()) {
      error = "Host returned an unsolicited trusted-device credential";
    }
  } else {
    set_session_flag(session, context->active);
    return;
  }
  if (!error) {
    auto stored = store_issued_token(context->issuer, token, context->peer_id, response.peer_info());
    if (stored) {
      // Replaced only after the new one is stored, so a later login with this context presents
      // what the profile holds.
      context->credential = token;
      set_session_flag(session, context->active);
      return;
    }
    error = stored.error().message;
  }
  // Storage failures and refused tokens end here. The session goes on without the trusted-device
  // flag, and the user is told even when the limiter drops the log line.
  set_session_flag(session, false);
  warn_limited(storage_limiter(), "Trusted-device storage: " + *error);
  session.on_connection_error("custom-error-trusted-device", "Error", "Trusted-device storage: " + *error, "");
}

}  // namespace vantor::trusted_devices
