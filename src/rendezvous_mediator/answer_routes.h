#pragma once

// What the answers to relayed requests share: the process-wide memories and slot counts, the
// relay procedure and the direct ways (UDP with reliable UDP, IPv6, TCP punch). The handlers of
// answers.h are built from these; each runs in the task of one request, on the server
// process's runtime. Nothing here holds a lock across a wait.

#include "libs/zqh_common/src/async/clock.h"
#include "libs/zqh_common/src/async/runtime.h"
#include "libs/zqh_common/src/error.h"
#include "libs/zqh_common/src/stream.h"
#include "libs/zqh_common/src/wire/socket_addr.h"
#include "proto/rendezvous.pb.h"
#include "src/rendezvous_mediator/mediator_record.h"
#include "src/server/accept.h"
#include "src/server/server.h"

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/udp.hpp>
#include <spdlog/logger.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace vantor::rendezvous_mediator {

using zqh_common::Result;
using zqh_common::SocketAddr;
using zqh_common::Task;
using TimePoint = zqh_common::Clock::TimePoint;

inline constexpr uint64_t kServerConnectTimeoutMs = 18'000;
inline constexpr int32_t kDefaultRelayPort = 21117;
inline constexpr uint32_t kPunchesInFlightLimit = 32;

const std::shared_ptr<spdlog::logger>& mediator_log();

// Text that a peer or the rendezvous server chose (a relay server, a session key), made fit for
// one log line: printable ASCII passes, a backslash and every other byte become "\\xNN", so a
// line break cannot start a forged line of its own.
std::string log_text(std::string_view text);


// The socket address as a TCP endpoint (the server connection's peer address type).
boost::asio::ip::tcp::endpoint to_tcp(const SocketAddr& addr);
// "1.2.3.4:5" or "[::1]:5", as logs and listeners take addresses.
std::string addr_text(const boost::asio::ip::address& ip, uint16_t port);
template <class Endpoint>
std::string addr_text(const Endpoint& e) {
  return addr_text(e.address(), e.port());
}

// What the rendezvous server grants the session that results from a request; passed on
// unchanged to the server connection.
struct PeerGrant {
  std::optional<zqh::ControlPermissions> control_permissions;
  std::optional<zqh::ControlledContext> controlled_context;

  template <class Request>
  static PeerGrant of(const Request& request) {
    PeerGrant grant;
    if (request.has_control_permissions()) grant.control_permissions = request.control_permissions();
    if (request.has_controlled_context()) grant.controlled_context = request.controlled_context();
    return grant;
  }
  server::AcceptOptions accept_options() const;
};

// Hands a connected, not yet secured stream to the server connection (secure handshake and
// login) on a strand of its own, and waits until the connection has ended.
Task<Result<void>> serve_peer_stream(server::ServerPtr server, zqh_common::StreamPtr stream,
                                     boost::asio::ip::tcp::endpoint peer, server::AcceptOptions options);

// One of the 32 places of the UDP punches (UDP route, IPv6 punch, reliable-UDP listener), of
// the TCP punches (TCP route, LAN listen) or of the relays (each holds two connections for the
// life of its session). Held by whoever runs the way; given back when the last holder drops it.
enum class PunchPool { Udp, Tcp, Relay };
class PunchSlot {
 public:
  // Nothing when the pool is full.
  static std::optional<PunchSlot> take(PunchPool pool);
  PunchSlot(PunchSlot&& other) noexcept : pool_(other.pool_), held_(other.held_) { other.held_ = false; }
  PunchSlot& operator=(PunchSlot&& other) noexcept;
  ~PunchSlot();

 private:
  explicit PunchSlot(PunchPool pool) : pool_(pool) {}
  PunchPool pool_;
  bool held_ = true;
};
uint32_t punches_in_flight(PunchPool pool);

// The last request of one kind: a request from the same address within 100 ms of the previous
// one is a repeat and is dropped without a word.
class RepeatFilter {
 public:
  RepeatFilter();
  bool is_repeat(const SocketAddr& from);

 private:
  std::mutex mutex_;
  SocketAddr last_;
  TimePoint at_;
};
// Punch-hole and local-address requests share one memory; relay requests have their own.
RepeatFilter& last_punch_request();
RepeatFilter& last_relay_request();

// Relay servers.
std::string new_relay_uuid();
// The "relay-server" option, else `provided`, else the rendezvous server's port + 1; the
// dual-WAN host choice applied.
std::string choose_relay_server(const Mediator& mediator, std::string_view provided);
// Remembers that this machine named `relay_server` to a peer (32 entries, 600 s each).
void record_offered_relay(std::string_view relay_server, TimePoint now);
void forget_offered_relays();
// A relay request is honoured only for a well-formed uuid and a relay server this machine
// offered or uses itself.
Result<void> validate_relay_request(const Mediator& mediator, const zqh::RequestRelay& request, TimePoint now);

struct RelayArgs {
  PeerGrant grant;
  std::string socket_addr;  // the requester's encoded address, as received
  std::string relay_server;
  std::string uuid;
  std::string webrtc_answer;
  std::string socket_addr_v6;  // this machine's encoded IPv6 address, may be empty
  bool secure = true;
  // Whether the RelayResponse announces the relay (uuid, relay server, id) itself.
  bool initiate = false;
};
// Tells the rendezvous server, connects to the relay, serves the relayed connection. An error
// when the rendezvous side failed or 32 relays are already in flight (nothing is sent then);
// the relay's own failures are logged.
Task<Result<void>> create_relay(RelayArgs args, Mediator mediator, server::ServerPtr server);

// Direct ways. `report` is the serialised RendezvousMessage holding the PunchHoleSent.
// UDP: the report as a datagram (three copies with a slot), then the reliable-UDP listener.
Task<Result<void>> udp_route(std::string report, SocketAddr peer_udp, PeerGrant grant,
                             std::string server_address, server::ServerPtr server, std::optional<PunchSlot> slot);
// The two later copies of the UDP report, each after a pause of 10 to 29 ms, from the same socket.
Task<void> resend_punch_hole_sent(std::shared_ptr<boost::asio::ip::udp::socket> socket, std::string report,
                                  boost::asio::ip::udp::endpoint server);
// IPv6: a listener on this machine's public IPv6 address; its encoded address, or empty.
Task<std::string> ipv6_punch(PeerGrant grant, SocketAddr peer_v6, SocketAddr peer, server::ServerPtr server,
                             std::optional<PunchSlot> slot);
// TCP: the report over a fresh connection, then punches from and a listener on its port.
Task<Result<void>> tcp_route(std::string report, SocketAddr peer, PeerGrant grant, std::string server_address,
                             server::ServerPtr server, std::optional<PunchSlot> slot);
Task<Result<zqh_common::StreamPtr>> punch_tcp_until(TimePoint deadline, boost::asio::ip::tcp::endpoint peer,
                                                    boost::asio::ip::tcp::endpoint local);

// Punches the hole on `socket` toward `peer_udp`, accepts one reliable-UDP connection over it
// and serves it as `report_peer`. The slot is given back once the connection is up.
Task<Result<void>> listen_kcp(PeerGrant grant, SocketAddr peer_udp, SocketAddr report_peer,
                              std::shared_ptr<boost::asio::ip::udp::socket> socket, std::optional<PunchSlot> slot,
                              server::ServerPtr server);

}  // namespace vantor::rendezvous_mediator
