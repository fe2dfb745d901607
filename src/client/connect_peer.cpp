#include "src/client/connect_peer.h"

#include "libs/zqh_common/src/async/clock.h"
#include "libs/zqh_common/src/proxy/proxy.h"
#include "libs/zqh_common/src/wire/handshake.h"
#include "src/client/connect_rules.h"
#include "src/client/log.h"
#include "src/client/relay.h"
#include "src/client/session.h"
#include "src/client/webrtc_leg.h"
#include "src/common/punch_confirm.h"
#include "src/common/rendezvous_servers.h"
#include "src/kcp_stream.h"

#include <fmt/chrono.h>
#include <fmt/format.h>

namespace vantor::client {

using zqh_common::Error;
using zqh_common::Result;
using zqh_common::Task;

namespace {

// The wait for the service's NAT type when the connect timeout needs it.
constexpr uint64_t kNatTypeWaitMs = 100;

std::string elapsed_text(zqh_common::Clock::TimePoint since) {
  return fmt::format("{}", std::chrono::duration_cast<std::chrono::milliseconds>(zqh_common::clock().now() - since));
}

// How long the TCP leg waits before dialling again after a refusal.
constexpr auto kTcpRedialPause = std::chrono::milliseconds(50);

// TCP to the punched address from the rendezvous connection's local address. The peer starts
// listening only after it has punched toward us, so a refusal (which a NAT never sends, but a
// peer on the same network does) is dialled again until the leg's time is up.
Task<LegResult> tcp_leg(boost::asio::ip::tcp::endpoint peer, std::optional<boost::asio::ip::tcp::endpoint> local,
                        uint64_t timeout_ms) {
  const auto deadline = zqh_common::clock().now() + std::chrono::milliseconds(timeout_ms);
  for (;;) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - zqh_common::clock().now()).count();
    auto stream = co_await zqh_common::dial_via_proxy(peer, local, static_cast<uint64_t>(std::max<int64_t>(left, 1)));
    if (stream) co_return LegStream{std::move(*stream), nullptr, "TCP", true};
    if (zqh_common::clock().now() + kTcpRedialPause >= deadline) co_return stream.error();
    co_await zqh_common::sleep_for(kTcpRedialPause);
  }
}

}  // namespace

Task<LegResult> connect_reliable_udp(std::shared_ptr<boost::asio::ip::udp::socket> socket, uint64_t timeout_ms,
                                     std::string name) {
  auto confirmed = co_await common::confirm_udp_punch(socket, false);
  if (!confirmed) {
    client_log()->debug("{}", confirmed.error().message);
    co_return confirmed.error();
  }
  auto kcp = co_await kcp_stream::KcpStream::connect(socket, timeout_ms);
  if (!kcp) {
    client_log()->debug("Failed to connect KCP stream: {}", kcp.error().message);
    co_return kcp.error();
  }
  std::shared_ptr<kcp_stream::KcpStream> connection = std::move(*kcp);
  auto stream = connection->take_packet_stream();
  if (!stream) co_return Error::other("Failed to create KcpStream");
  LegStream leg;
  leg.stream = std::move(stream);
  leg.reliable_udp = std::move(connection);
  leg.name = std::move(name);
  leg.direct = true;
  co_return leg;
}

Result<std::optional<std::string>> signing_key_from_rendezvous(const std::string& signed_pk,
                                                               const std::string& rendezvous_key,
                                                               const std::string& peer_id) {
  if (signed_pk.empty()) return std::optional<std::string>();
  auto checked = zqh_common::peer_signing_key(zqh_common::decode_server_key(rendezvous_key), signed_pk, peer_id);
  if (!checked.key) {
    client_log()->debug("peer key from the rendezvous server refused: {}", checked.error);
    return Error::other("Handshake failed: invalid public key from rendezvous server");
  }
  return std::optional<std::string>(std::move(*checked.key));
}

Task<Result<StartOutcome>> secure_leg(LegStream leg, std::string peer_id, std::string signed_pk,
                                      std::string rendezvous_key) {
  auto key = signing_key_from_rendezvous(signed_pk, rendezvous_key, peer_id);
  if (!key) {
    leg.stream->close();
    co_return key.error();
  }
  if (!*key) client_log()->warn("the rendezvous server vouches for no key of {}: its identity is not verified", peer_id);
  auto secured = co_await secure_connection(*leg.stream, peer_id, *key);
  if (!secured) {
    leg.stream->close();
    co_return secured.error();
  }
  StartOutcome outcome;
  outcome.stream = std::move(leg.stream);
  outcome.direct = leg.direct;
  outcome.peer_signing_key = secured->signing_key;
  outcome.identity_verified = secured->verified;
  outcome.peer_device_id = secured->device_id;
  outcome.leg = std::move(leg.name);
  if (leg.reliable_udp) {
    std::weak_ptr<kcp_stream::KcpStream> weak = leg.reliable_udp;
    outcome.reliable_udp_idle = [weak]() -> std::chrono::milliseconds {
      auto kcp = weak.lock();
      if (!kcp) return std::chrono::milliseconds::max();
      auto idle = kcp->endpoint().time_since_last_packet(kcp->conn_id());
      return idle ? std::chrono::duration_cast<std::chrono::milliseconds>(*idle) : std::chrono::milliseconds::max();
    };
    outcome.reliable_udp = std::move(leg.reliable_udp);
  }
  if (outcome.leg == "WebRTC") {
    outcome.direct = webrtc_direct_after_handshake(*outcome.stream);
    outcome.webrtc_channel = webrtc_channel_probe(*outcome.stream);
  }
  co_return outcome;
}

Task<Result<StartOutcome>> secure_with_relay_fallback(LegStream won, Session& session, RelayRequest relay,
                                                      std::string signed_pk) {
  const bool direct = won.direct;
  const bool webrtc = won.name == "WebRTC";
  auto set_direct = [&session](bool d) {
    session.write([d](SessionLoginState& s) { s.direct = d ? DirectState::Direct : DirectState::Relayed; });
  };
  // secure_leg closes a stream whose handshake fails (a WebRTC one on its own runtime).
  auto secured = co_await secure_leg(std::move(won), relay.peer_id, signed_pk, relay.rendezvous_key);
  if (secured) co_return secured;
  if (!webrtc || relay.relay_server.empty()) {
    set_direct(direct);
    co_return secured.error();
  }
  const std::string failure = secured.error().message;
  client_log()->warn("WebRTC secure handshake failed ({}), falling back to relay", failure);
  relay.switch_code = session.read([](const SessionLoginState& s) { return s.switch_code(); });
  relay.secure = !signed_pk.empty();
  auto relayed = co_await request_relay(relay);
  if (!relayed) {
    set_direct(direct);
    co_return Error::other("WebRTC secure failed (" + failure + "); relay fallback also failed: " +
                           relayed.error().message);
  }
  // Named first: an aggregate built inside the await would be destroyed twice.
  LegStream relay_leg{std::move(*relayed), nullptr, "Relay", false};
  auto again = co_await secure_leg(std::move(relay_leg), relay.peer_id, std::move(signed_pk), relay.rendezvous_key);
  if (!again) set_direct(false);
  co_return again;
}

Task<Result<StartOutcome>> connect_to_peer(ConnectRequest r) {
  auto& session = *r.session;
  const auto [direct_failures, relay_only, switch_code] = session.read([](const SessionLoginState& s) {
    return std::make_tuple(s.profile.direct_failures, s.relay_only, s.switch_code());
  });

  ConnectTimeoutInputs inputs;
  inputs.is_local = r.is_local;
  inputs.peer_nat = r.peer_nat;
  inputs.has_relay_server = !r.relay_server.empty();
  inputs.local_nat = r.local_nat;
  inputs.direct_failures = direct_failures;
  inputs.punch_time_ms = r.punch_time_ms;
  // The service's NAT type is asked only when the timeout depends on it.
  if (!r.is_local && r.peer_nat == zqh::ASYMMETRIC && inputs.has_relay_server && r.local_nat == zqh::UNKNOWN_NAT) {
    inputs.local_nat = co_await common::get_nat_type_async(kNatTypeWaitMs);
  }
  const uint64_t timeout = connect_timeout_ms(inputs, {});
  client_log()->info("peer address: {}:{}, timeout: {}", r.peer_addr.address().to_string(), r.peer_addr.port(),
                     timeout);
  const auto start = zqh_common::clock().now();

  std::vector<Leg> legs;
  if (r.tcp_wanted) {
    legs.push_back([peer = r.peer_addr, local = r.local_addr, timeout]() { return tcp_leg(peer, local, timeout); });
  }
  if (r.udp_socket) {
    legs.push_back([socket = r.udp_socket, timeout]() { return connect_reliable_udp(socket, timeout, "UDP"); });
  }
  if (r.ipv6_socket) {
    legs.push_back([socket = r.ipv6_socket, timeout]() { return connect_reliable_udp(socket, timeout, "IPv6"); });
  }
  LegResult won = Error::other("no direct leg");
  if (r.webrtc) {
    const uint64_t delay = relay_fallback_delay_ms();
    Leg webrtc = webrtc_leg(*r.webrtc, std::max(timeout, delay));
    if (legs.empty()) {
      won = co_await webrtc();
    } else {
      won = co_await race_with_fallback(std::move(webrtc), std::move(legs), delay);
    }
  } else if (!legs.empty()) {
    won = co_await first_success(std::move(legs));
  }
  // The direct attempt is over: no more candidates are exchanged, and the punched sockets now
  // live only in the winning leg, if any.
  if (r.ice_stop) r.ice_stop->fire();
  r.ice_stop.reset();
  r.udp_socket.reset();
  r.ipv6_socket.reset();
  // The offerer is closed unless it carries the session.
  WebRtcCloser close_unused{r.webrtc};

  if (won && relay_only && won->name != "WebRTC") {
    won->stream->close();
    won = Error::other("a direct stream is not used by a relay-only session");
  }
  RelayRequest relay;
  relay.relay_server = r.relay_server;
  relay.peer_id = r.peer_id;
  relay.rendezvous_server = r.rendezvous_server;
  relay.rendezvous_key = r.rendezvous_key;
  relay.token = r.token;
  relay.switch_code = switch_code;
  relay.secure = !r.signed_pk.empty();
  relay.conn_type = r.conn_type;
  if (!won) {
    client_log()->debug("direct connection to {} failed: {}", r.peer_id, won.error().message);
    if (r.relay_server.empty()) co_return Error::other("Failed to make direct connection to remote desktop");
    auto relayed = co_await request_relay(relay);
    if (!relayed) {
      session.write([](SessionLoginState& s) { s.direct = DirectState::Relayed; });
      co_return Error::other("Failed to connect via relay server: " + relayed.error().message);
    }
    won = LegStream{std::move(*relayed), nullptr, "Relay", false};
  }
  client_log()->info("{} used to establish {} connection with {} punch", elapsed_text(start), won->name,
                     r.punch_kind);

  auto secured = co_await secure_with_relay_fallback(std::move(*won), session, std::move(relay), r.signed_pk);
  if (!secured) co_return secured.error();
  close_unused.keep = secured->leg == "WebRTC";
  client_log()->debug("{} punch secure_connection ok", r.punch_kind);
  co_return secured;
}

}  // namespace vantor::client
