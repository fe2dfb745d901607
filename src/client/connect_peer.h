#pragma once

// The road from a rendezvous server's punch answer to one secured peer stream: the direct legs
// the answer allows (TCP to the punched address, reliable UDP over the punched IPv4 and IPv6
// sockets) race within a connect timeout; without a usable direct stream the rendezvous server
// is asked for a relay; the winner is secured with the peer's key the server signed.

#include "libs/zqh_common/src/async/runtime.h"
#include "libs/zqh_common/src/error.h"
#include "libs/zqh_common/src/stream.h"
#include "proto/rendezvous.pb.h"
#include "libs/zqh_common/src/webrtc/rtc_channel_stream.h"
#include "src/client/connect.h"
#include "src/client/ice_exchange.h"
#include "src/client/leg_race.h"
#include "src/client/relay.h"

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/udp.hpp>

#include <memory>
#include <optional>
#include <string>

namespace vantor::client {

class Session;

struct ConnectRequest {
  boost::asio::ip::tcp::endpoint peer_addr;
  // Where the rendezvous connection came from: the TCP leg dials from here so that the mapping
  // the punch opened is reused.
  std::optional<boost::asio::ip::tcp::endpoint> local_addr;
  std::string peer_id;
  std::string signed_pk;     // the server-signed identity of the peer; may be empty
  std::string relay_server;  // empty: no relay possible
  std::string rendezvous_server;
  uint64_t punch_time_ms = 0;
  std::string rendezvous_key;
  std::string token;
  std::shared_ptr<Session> session;
  // Punched sockets, already connected to the peer; absent when their leg does not run.
  std::shared_ptr<boost::asio::ip::udp::socket> udp_socket;
  std::shared_ptr<boost::asio::ip::udp::socket> ipv6_socket;
  std::string punch_kind;  // the legs text of the exchange, for log lines
  int32_t local_nat = zqh::UNKNOWN_NAT;
  zqh::NatType peer_nat = zqh::UNKNOWN_NAT;
  bool is_local = false;
  bool tcp_wanted = false;
  zqh::ConnType conn_type = zqh::DEFAULT_CONN;
  // The offerer whose answer was applied, and the candidate exchange that feeds it; the
  // exchange is stopped once the direct attempt is over.
  std::optional<zqh_common::webrtc::RtcChannelStream> webrtc;
  std::shared_ptr<IceExchangeStop> ice_stop;
};

// Closes the offerer it names when it goes, unless `keep` was set (the WebRTC leg carries the
// session): a dropped handle alone leaves the session open.
struct WebRtcCloser {
  std::optional<zqh_common::webrtc::RtcChannelStream>& webrtc;
  bool keep = false;
  ~WebRtcCloser() {
    if (webrtc && !keep) webrtc->close();
  }
};

// The direct legs, then the relay, then the handshake. The outcome's feedback and punched flag
// are the caller's to fill.
zqh_common::Task<zqh_common::Result<StartOutcome>> connect_to_peer(ConnectRequest request);

// A reliable-UDP stream over a punched socket: the punch is confirmed by probes, then one
// connection is opened within `timeout_ms`. The leg keeps the connection alive with the stream.
zqh_common::Task<LegResult> connect_reliable_udp(std::shared_ptr<boost::asio::ip::udp::socket> socket,
                                                 uint64_t timeout_ms, std::string name);

// The peer's signing key from the rendezvous server's `pk`: nothing for an empty `pk` (the peer
// is then read unverified, as on a direct dial), the key when the server's signature and the
// id check out, else "Handshake failed: invalid public key from rendezvous server".
zqh_common::Result<std::optional<std::string>> signing_key_from_rendezvous(const std::string& signed_pk,
                                                                          const std::string& rendezvous_key,
                                                                          const std::string& peer_id);

// The handshake on a leg's stream with the peer key of a rendezvous answer; fills the stream,
// leg, direct flag, key and identity of the outcome. A WebRTC stream's direct flag is checked
// again after the handshake (the selected pair may have changed) and the outcome gets the
// channel probe of the status tick.
zqh_common::Task<zqh_common::Result<StartOutcome>> secure_leg(LegStream leg, std::string peer_id,
                                                             std::string signed_pk, std::string rendezvous_key);

// The handshake on the winner of a race; when it fails on the WebRTC leg and `relay` names a
// relay server, the WebRTC stream is closed and a relay stream is asked for and secured
// instead. On failure the session's direct state is set (false after the relay was tried).
// `relay.secure` is derived from `signed_pk`.
zqh_common::Task<zqh_common::Result<StartOutcome>> secure_with_relay_fallback(LegStream won, Session& session,
                                                                             RelayRequest relay,
                                                                             std::string signed_pk);

}  // namespace vantor::client
