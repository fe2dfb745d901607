#pragma once

// Answering a WebRTC offer carried in a punch-hole request: the answering stream is made
// here, its answer endpoint goes back in the punch-hole answer, and three tasks carry the
// session on (the requester's candidates into the stream, ours to the rendezvous server, and
// the wait for the channel, which is then served like any accepted connection). At most 16
// answers are in flight at once.

#include "libs/zqh_common/src/async/runtime.h"
#include "libs/zqh_common/src/wire/socket_addr.h"
#include "src/rendezvous_mediator/answer_routes.h"
#include "src/server/server.h"

#include <string>
#include <string_view>

namespace vantor::rendezvous_mediator {

inline constexpr int kMaxWebRtcAnswerers = 16;

// Whether an offer endpoint asks for every ICE candidate kind, not only relayed ones.
bool endpoint_allows_all_candidates(std::string_view offer);
// Whether a TURN server is configured.
bool has_turn_server();

// The answer endpoint text, empty when the offer was declined or could not be answered.
// Never fails.
zqh_common::Task<std::string> answer_webrtc_offer(std::string offer, bool relay_only, SocketAddr requester,
                                                  std::string socket_addr, PeerGrant grant,
                                                  std::string server_address, server::ServerPtr server);

// Answers being set up or waiting for their connection.
int webrtc_answerers_in_flight();

}  // namespace vantor::rendezvous_mediator
