#pragma once

// Answering the peer's login challenge: which password is used and in which form, the
// prompts on the way, and the request that carries it. Also the prompt for a connection whose
// peer identity could not be verified.

#include "libs/zqh_common/src/async/runtime.h"
#include "libs/zqh_common/src/error.h"
#include "libs/zqh_common/src/stream.h"
#include "proto/message.pb.h"
#include "src/trusted_devices/client.h"

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace vantor::client {

class Session;
class RequestQueue;

// SHA-256(password || salt): the form kept in the login state and the peer profile.
std::string salted_password(std::string_view clear, std::string_view salt);
// SHA-256(salted || challenge): the form sent in the login request; empty for an empty password.
std::string login_password(std::string_view salted, std::string_view challenge);

// Stores the challenge, picks the password and sends the login request. `trusted` is the
// connection's trusted-device context, if it has one; `forward` is the target of a forwarded
// connection (see `send_login_request`). False when this side refused to log in (an
// incoming-only installation) and told the peer so: the connection is over.
zqh_common::Task<bool> answer_login_challenge(std::shared_ptr<Session> session, zqh::Hash hash,
                                              trusted_devices::TrustedHostContext* trusted, zqh_common::Stream& stream,
                                              std::optional<zqh::PortForward> forward = std::nullopt);

// Builds and sends the login request, with the saved trusted-device credential when there is
// one. The clear legacy password goes only over a secured stream to a peer whose challenge
// asks for it. A port-forward session's forwards log in side by side on one login state:
// each passes the target of its own connection as `forward`, recorded as the state's target
// in the same hold of the state as the request is built.
zqh_common::Task<zqh_common::Result<void>> send_login_request(Session& session, const std::string& os_username,
                                                              const std::string& os_password,
                                                              const std::string& password,
                                                              trusted_devices::TrustedHostContext* trusted,
                                                              zqh_common::Stream& stream,
                                                              std::optional<zqh::PortForward> forward = std::nullopt);

// The 16 bytes of a hyphenated UUID text, or nothing when it is none.
std::optional<std::array<uint8_t, 16>> parse_switch_uuid(std::string_view text);

// Whether the local server process issued the switch-sides `uuid` for `peer_id` (asked with
// `accept` false before connecting, true when answering the challenge). False on any failure.
zqh_common::Task<bool> confirm_switch_sides_uuid(std::string peer_id, std::string uuid, bool accept);

// Shows the insecure-connection box and waits for the user's answer on the request queue:
// true to go on; a refusal, a close or the queue closing answer false. Other requests that
// arrive meanwhile are released.
zqh_common::Task<bool> ask_continue_insecure(Session& session, RequestQueue& requests);

}  // namespace vantor::client
