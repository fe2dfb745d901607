#include "src/rendezvous_mediator/webrtc_answer.h"

namespace vantor::rendezvous_mediator {

bool endpoint_allows_all_candidates(std::string_view) { return false; }

bool has_turn_server() { return false; }

zqh_common::Task<std::string> answer_webrtc_offer(std::string, bool, SocketAddr, std::string, PeerGrant, std::string,
                                                  server::ServerPtr) {
  mediator_log()->debug("WebRTC offer not answered: no WebRTC support in this build");
  co_return std::string();
}

}  // namespace vantor::rendezvous_mediator
