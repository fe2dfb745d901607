#pragma once

// Opening the peer stream of a session. A peer identifier that is an address (IPv4 or IPv6
// with an optional port, or a domain with a port) is dialled directly over TCP; the stream is
// then secured with the key exchange the peer starts. A direct dial has no signing key to
// check the peer's identity against: the session is encrypted but the identity is not
// verified, which the session loop shows to the user before going on.

#include "libs/zqh_common/src/async/runtime.h"
#include "libs/zqh_common/src/error.h"
#include "libs/zqh_common/src/stream.h"
#include "proto/rendezvous.pb.h"
#include "src/client/io_loop/status_tick.h"

#include <chrono>
#include <functional>

#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace vantor::kcp_stream {
class KcpStream;
}

namespace vantor::client {

class Session;
struct UdpPunchLeg;

inline constexpr int32_t kDirectDialPort = 21118;
inline constexpr uint64_t kConnectTimeoutMs = 18'000;

struct StartOutcome {
  zqh_common::StreamPtr stream;
  bool direct = false;
  // The peer's signing key when the rendezvous server vouched for it and it was checked.
  std::optional<std::string> peer_signing_key;
  std::string leg;  // "TCP", "UDP", "IPv6", "WebRTC", "Relay" or "WebSocket"
  uint32_t feedback = 0;
  bool punched = false;
  // Whether the peer's identity was checked against a signing key (never on a direct dial).
  bool identity_verified = false;
  // The device id the peer's identity carries.
  std::string peer_device_id;
  // Liveness of the legs that cannot tell a silent peer from a quiet one by themselves: the
  // WebRTC data channel carrying the stream and its silence flag, and the time since a
  // reliable-UDP connection last received data. Unset for the other legs.
  std::function<std::optional<WebRtcChannelState>()> webrtc_channel;
  std::function<std::chrono::milliseconds()> reliable_udp_idle;
  // The reliable-UDP connection under the stream of a UDP or IPv6 leg, kept alive with it.
  std::shared_ptr<kcp_stream::KcpStream> reliable_udp;
  // The rendezvous server the stream was arranged through (empty for a dialled address).
  std::string rendezvous_server;
};

// "host:port" to dial when the identifier is an address, else nothing (a device ID, which
// goes through the rendezvous server).
std::optional<std::string> direct_dial_target(std::string_view peer_id);

// On an installation that only takes incoming connections, an outgoing connection is allowed
// only as the confirmed switch of sides the session was opened for.
zqh_common::Task<bool> incoming_only_allows(Session& session);

// Opens and secures the session's peer stream. Errors are the texts the user sees.
zqh_common::Task<zqh_common::Result<StartOutcome>> start_connection(std::shared_ptr<Session> session);

// After a punched connection: moves the peer's stored direct-failure count (0 after a direct
// stream, 1 after a relayed one; never for a relay-only session) and keeps the profile copy.
void record_direct_failures(Session& session, bool direct);

// The UDP leg of a connection through the rendezvous server `server` ("host:port"): a socket
// and the NAT test against the server's UDP address, started on the current executor. A name
// is tried at each address it resolves to, in order: the server takes TCP and UDP on one port,
// so the leg uses the first address that accepts a TCP connection within 1 s (as the
// controlled side's UDP registration does), and the first address when none does. Nothing
// when the name gives no address or the socket cannot be bound.
zqh_common::Task<std::optional<UdpPunchLeg>> prepare_udp_leg(const std::string& server);

struct SecuredPeer {
  std::optional<std::string> signing_key;
  bool verified = false;
  std::string device_id;
};

// The controlling side of the key exchange on a fresh stream: reads the peer's SignedId,
// checks it with `signing_key` when there is one (else reads it unverified), answers with a
// sealed session key and installs it.
zqh_common::Task<zqh_common::Result<SecuredPeer>> secure_connection(zqh_common::Stream& stream, std::string peer_id,
                                                                    std::optional<std::string> signing_key);

}  // namespace vantor::client
