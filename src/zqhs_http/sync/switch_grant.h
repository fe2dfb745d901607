#pragma once

// Registration of a switch grant with the API server: a later connection request carrying the
// switch code can then be matched to this device. The code itself never leaves the machine,
// only a verifier derived from it, signed with this device's key together with its id and a
// timestamp. Started by the account code as a task of its own; the outcome is only logged.

#include "libs/zqh_common/src/async/runtime.h"

#include <string>
#include <string_view>

namespace vantor::zqhs_http {

// Labels that separate these hashes and signatures from every other use of the same inputs;
// the API server uses the same ones.
inline constexpr std::string_view kSwitchCodeVerifierLabel = "vantor/switch-code/v1";
inline constexpr std::string_view kSwitchGrantSigningLabel = "vantor/grant";
static_assert(kSwitchCodeVerifierLabel.size() == 21 && kSwitchGrantSigningLabel.size() == 12);

// Base64 of SHA-256 over the verifier label, a zero byte and Base64 of SHA-256 of the code.
std::string switch_code_verifier(std::string_view switch_code);

// POSTs the grant to "<api server>/api/switch-grant". A rejected timestamp is retried once
// with the server's time; does nothing without an API server.
zqh_common::Task<void> register_switch_grant(std::string switch_code);

// Starts `register_switch_grant` as a task of its own on the caller's runtime and returns at
// once, without its outcome.
zqh_common::Task<void> spawn_switch_grant_registration(std::string switch_code);

}  // namespace vantor::zqhs_http
