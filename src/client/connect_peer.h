#pragma once

// The road from a rendezvous server's punch answer to one secured peer stream: the direct legs
// the answer allows (TCP to the punched address, reliable UDP over the punched IPv4 and IPv6
// sockets) race within a connect timeout; without a usable direct stream the rendezvous server
// is asked for a relay; the winner is secured with the peer's key the server signed.

#include "libs/zqh_common/src/async/runtime.h"
#include "libs/zqh_common/src/error.h"
#include "libs/zqh_common/src/stream.h"
#include "proto/rendezvous.pb.h"
#include "src/client/connect.h"
#include "src/client/leg_race.h"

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
// leg, direct flag, key and identity of the outcome.
zqh_common::Task<zqh_common::Result<StartOutcome>> secure_leg(LegStream leg, std::string peer_id,
                                                             std::string signed_pk, std::string rendezvous_key);

}  // namespace vantor::client
