#pragma once

// One conversation with a rendezvous server about one peer: open (and where required secure)
// a connection, ask for the peer with a PunchHoleRequest that advertises the prepared legs,
// wait for the answer (three attempts), and turn it into a peer stream: the punched address
// goes to connect_to_peer, a relay the peer asked for is raced with the IPv6 leg, and an answer
// without an address fails with its reason.

#include "libs/zqh_common/src/async/runtime.h"
#include "libs/zqh_common/src/error.h"
#include "libs/zqh_common/src/rate_limiter.h"
#include "libs/zqh_common/src/webrtc/rtc_channel_stream.h"
#include "proto/rendezvous.pb.h"
#include "src/client/connect.h"
#include "src/client/stop_signal.h"
#include "src/client/udp_nat_probe.h"

#include <boost/asio/ip/udp.hpp>

#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace vantor::client {

class Session;

inline constexpr int32_t kRendezvousPort = 21116;
inline constexpr int kPunchAttempts = 3;
inline constexpr uint64_t kPunchAttemptStepMs = 3'000;
inline constexpr size_t kPendingIceLimit = 64;

// The IPv4 UDP socket of the UDP leg with the NAT test that finds its public port.
struct UdpPunchLeg {
  std::shared_ptr<boost::asio::ip::udp::socket> socket;
  std::shared_ptr<PublicPortCell> port;
  std::shared_ptr<StopSender> nat_test_stop;
};
// The IPv6 socket with this machine's public address, encoded for `socket_addr_v6`.
struct Ipv6PunchLeg {
  std::shared_ptr<boost::asio::ip::udp::socket> socket;
  std::string encoded_addr;
};

struct ExchangeArgs {
  std::string peer_id;
  std::string rendezvous_key;
  std::string token;
  zqh::ConnType conn_type = zqh::DEFAULT_CONN;
  std::string server;  // host:port
  std::vector<std::string> other_servers;
  bool server_contained = false;  // the flag that came with the server choice
  std::shared_ptr<Session> session;
  std::optional<UdpPunchLeg> udp;
  std::optional<Ipv6PunchLeg> ipv6;
  bool tcp = false;  // TCP punching is advertised
  // The WebRTC offerer whose offer goes into the request; its answer is applied here.
  std::optional<zqh_common::webrtc::RtcChannelStream> webrtc;
};

// The request as sent; `nat_type` is already mapped (SYMMETRIC for a relay-only session).
struct PunchRequestInputs {
  std::string peer_id;
  zqh::NatType nat_type = zqh::UNKNOWN_NAT;
  std::string rendezvous_key;
  zqh::ConnType conn_type = zqh::DEFAULT_CONN;
  std::string token;
  uint16_t udp_port = 0;
  bool force_relay = false;
  std::string ipv6_addr;
  std::string switch_code;
  std::string webrtc_offer;  // the offerer's endpoint text, empty without a WebRTC leg
};
zqh::RendezvousMessage make_punch_hole_request(const PunchRequestInputs& in);

// The error of an answer without an address.
std::string punch_failure_text(const zqh::PunchHoleResponse& response);

// My NAT type as the request states it: SYMMETRIC for a relay-only session, else the stored
// type when it is one of the two known ones.
zqh::NatType request_nat_type(bool relay_only, int32_t local_nat);

// Remote ICE candidates that arrive before the SDP answer: those of our offer's session key,
// the newest 64 kept; others dropped and counted. Both reports are rate-limited.
class PendingIceCandidates {
 public:
  explicit PendingIceCandidates(std::string session_key) : session_key_(std::move(session_key)) {}
  void add(const zqh::IceCandidate& candidate);
  const std::deque<std::string>& candidates() const { return candidates_; }
  uint64_t dropped() const { return dropped_; }
  uint64_t evicted() const { return evicted_; }

 private:
  std::string session_key_;
  std::deque<std::string> candidates_;
  uint64_t dropped_ = 0;
  uint64_t evicted_ = 0;
  zqh_common::RateLimiter eviction_report_{std::chrono::seconds(60)};
  zqh_common::RateLimiter drop_report_{std::chrono::seconds(60)};
};

zqh_common::Task<zqh_common::Result<StartOutcome>> rendezvous_exchange(ExchangeArgs args);

}  // namespace vantor::client
