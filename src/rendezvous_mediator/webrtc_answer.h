#pragma once

// Answering a WebRTC offer carried in a punch-hole request. This build has no WebRTC stack
// yet: offers are declined (an empty answer), so the punch-hole answer goes on without the
// WebRTC way.

#include "libs/zqh_common/src/async/runtime.h"
#include "libs/zqh_common/src/wire/socket_addr.h"
#include "src/rendezvous_mediator/answer_routes.h"
#include "src/server/server.h"

#include <string>
#include <string_view>

namespace vantor::rendezvous_mediator {

// Whether an offer endpoint asks for every ICE candidate kind, not only relayed ones.
bool endpoint_allows_all_candidates(std::string_view offer);
// Whether a TURN server is configured.
bool has_turn_server();

// The answer endpoint text, empty when the offer was declined or could not be answered.
// Never fails.
zqh_common::Task<std::string> answer_webrtc_offer(std::string offer, bool relay_only, SocketAddr requester,
                                                  std::string socket_addr, PeerGrant grant,
                                                  std::string server_address, server::ServerPtr server);

}  // namespace vantor::rendezvous_mediator
