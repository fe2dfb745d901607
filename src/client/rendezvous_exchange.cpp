#include "src/client/rendezvous_exchange.h"

#include "libs/base/src/wire/render.h"
#include "libs/zqh_common/src/async/clock.h"
#include "libs/zqh_common/src/config/config.h"
#include "libs/zqh_common/src/socket_client.h"
#include "libs/zqh_common/src/wire/socket_addr.h"
#include "src/client/connect_peer.h"
#include "src/client/connect_rules.h"
#include "src/client/ice_exchange.h"
#include "src/client/leg_race.h"
#include "src/client/log.h"
#include "src/client/relay.h"
#include "src/client/session.h"
#include "src/client/webrtc_leg.h"
#include "src/common/rendezvous_handshake.h"
#include "src/common/rendezvous_servers.h"
#include "src/common/rendezvous_stream.h"
#include "src/version.h"

#include <fmt/chrono.h>
#include <fmt/format.h>

namespace vantor::client {

namespace cfg = zqh_common::config;
using zqh_common::Error;
using zqh_common::Result;
using zqh_common::StreamPtr;
using zqh_common::Task;
using Clock = zqh_common::Clock;

namespace {

// The wait for the service's NAT type when the request is built.
constexpr uint64_t kNatTypeWaitMs = 100;
constexpr uint64_t kIpv6LegTimeoutMs = 18'000;

std::chrono::milliseconds since(Clock::TimePoint start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(zqh_common::clock().now() - start);
}

std::string addr_text(const zqh_common::SocketAddr& addr) {
  if (addr.address().is_v6()) return fmt::format("[{}]:{}", addr.address().to_string(), addr.port());
  return fmt::format("{}:{}", addr.address().to_string(), addr.port());
}

// A decoded address that can be dialled (not the unspecified address of a bad encoding).
std::optional<zqh_common::SocketAddr> usable_addr(const std::string& encoded) {
  if (encoded.empty()) return std::nullopt;
  auto addr = zqh_common::decode_socket_addr(encoded);
  if (addr.port() == 0 || addr.address().is_unspecified()) return std::nullopt;
  return addr;
}

void connect_punched(const std::shared_ptr<boost::asio::ip::udp::socket>& socket, const zqh_common::SocketAddr& to) {
  boost::system::error_code ec;
  socket->connect(to, ec);
  if (ec) client_log()->debug("connecting the punch socket to {} failed: {}", addr_text(to), ec.message());
}

// The connection to the first server that opens, in order; the server actually used is
// written back into `args.server`.
Task<Result<StreamPtr>> open_rendezvous(ExchangeArgs& args) {
  const auto start = zqh_common::clock().now();
  auto opened = co_await zqh_common::open_stream(args.server, kConnectTimeoutMs);
  if (opened) {
    client_log()->debug("TCP connection establishment time used: {}", since(start));
  } else if (!args.other_servers.empty()) {
    client_log()->info("try the other servers: {}", opened.error().message);
    for (const auto& other : args.other_servers) {
      const std::string address = zqh_common::with_default_port(other, kRendezvousPort);
      opened = co_await zqh_common::open_stream(address, kConnectTimeoutMs);
      if (opened) {
        args.server = address;
        break;
      }
      client_log()->info("rendezvous server {} cannot be reached: {}", address, opened.error().message);
    }
  }
  if (!args.other_servers.empty() || !args.server_contained) common::start_latency_test();
  if (!opened) co_return opened.error();
  client_log()->info("rendezvous server: {}", args.server);
  co_return std::move(*opened);
}

struct Asked {
  std::optional<zqh::PunchHoleResponse> punch;
  std::optional<zqh::RelayResponse> relay;
};

// Up to three requests, each waiting 3, 6 and 9 s for a decisive answer.
Task<Result<Asked>> ask_for_peer(zqh_common::Stream& stream, const zqh::RendezvousMessage& request,
                                 const std::string& legs, const ExchangeArgs& args, PendingIceCandidates& ice) {
  for (int attempt = 1; attempt <= kPunchAttempts; ++attempt) {
    client_log()->info("#{} {} punch attempt with {}, id: {}", attempt, legs, args.server, args.peer_id);
    auto sent = co_await stream.send(request);
    if (!sent) co_return sent.error();
    const auto deadline = zqh_common::clock().now() + std::chrono::milliseconds(attempt * kPunchAttemptStepMs);
    for (;;) {
      const auto now = zqh_common::clock().now();
      if (now >= deadline) break;
      // Rounded up (so at least 1 ms): a read that gave up before the deadline would be taken
      // for a closed connection.
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - now).count();
      auto answer = co_await common::next_rendezvous_message(stream, static_cast<uint64_t>(left));
      if (!answer) {
        // Nothing before the limit moves on to the next attempt; nothing well before it means
        // the server closed the connection, and no later attempt can be answered on it.
        if (zqh_common::clock().now() < deadline) co_return Error::other("Failed to connect via rendezvous server");
        break;
      }
      if (answer->has_punch_hole_response()) {
        const auto& response = answer->punch_hole_response();
        if (response.socket_addr().empty()) co_return Error::other(punch_failure_text(response));
        co_return Asked{response, std::nullopt};
      }
      if (answer->has_relay_response()) {
        const auto& response = answer->relay_response();
        if (!response.refuse_reason().empty()) co_return Error::other(response.refuse_reason());
        co_return Asked{std::nullopt, response};
      }
      if (answer->has_ice_candidate()) {
        ice.add(answer->ice_candidate());
        continue;
      }
      client_log()->error("Unexpected protobuf msg received: {}", base::debug_string(*answer));
    }
  }
  co_return Error::other("Failed to connect via rendezvous server");
}

struct ExchangeState {
  ExchangeArgs args;
  Clock::TimePoint start;
  std::string legs;
  int32_t local_nat = zqh::UNKNOWN_NAT;
  uint16_t udp_port = 0;
  std::optional<boost::asio::ip::tcp::endpoint> local_addr;
  // The rendezvous connection, kept after the answer while it may carry candidates.
  StreamPtr rendezvous;
};

void drop_webrtc(ExchangeArgs& args) {
  if (args.webrtc) args.webrtc->close();
  args.webrtc.reset();
}

// Applies the peer's answer to our offer, adds the candidates that came before it and starts
// the candidate exchange on the rendezvous connection. Without an answer, or when it cannot be
// applied, the WebRTC leg is dropped (nothing to stop then).
Task<std::unique_ptr<IceExchangeStop>> start_webrtc(ExchangeState& st, const std::string& answer,
                                                    const PendingIceCandidates& ice, const char* failure) {
  auto& args = st.args;
  if (!args.webrtc) co_return nullptr;
  if (answer.empty()) {
    client_log()->info("the peer sent no WebRTC answer");
    drop_webrtc(args);
    co_return nullptr;
  }
  auto applied = co_await args.webrtc->set_remote_sdp(answer);
  if (!applied) {
    client_log()->warn(fmt::runtime(failure), applied.error().message);
    drop_webrtc(args);
    co_return nullptr;
  }
  for (const auto& candidate : ice.candidates()) {
    auto added = co_await args.webrtc->add_ice_candidate(candidate);
    if (!added) client_log()->warn("failed to add buffered WebRTC ICE candidate: {}", added.error().message);
  }
  if (!st.rendezvous) co_return nullptr;
  co_return spawn_ice_exchange(co_await boost::asio::this_coro::executor, std::move(st.rendezvous),
                               args.webrtc->take_local_candidates(), *args.webrtc, args.peer_id, args.webrtc->key());
}

Task<Result<StartOutcome>> on_punch_answer(ExchangeState& st, const zqh::PunchHoleResponse& answer,
                                           const PendingIceCandidates& ice) {
  auto& args = st.args;
  const bool is_local = answer.union_case() == zqh::PunchHoleResponse::kIsLocal && answer.is_local();
  const auto peer_nat = answer.union_case() == zqh::PunchHoleResponse::kNatType ? answer.nat_type() : zqh::UNKNOWN_NAT;
  const std::string relay_server = cfg::apply_dual_wan_host(answer.relay_server(), args.server);
  const auto peer = zqh_common::decode_socket_addr(answer.socket_addr());

  ConnectRequest request;
  if (st.udp_port != 0 && args.udp && answer.is_udp()) {
    connect_punched(args.udp->socket, peer);
    request.udp_socket = args.udp->socket;
  }
  args.udp.reset();
  if (args.ipv6) {
    if (auto v6 = usable_addr(answer.socket_addr_v6())) {
      connect_punched(args.ipv6->socket, *v6);
      request.ipv6_socket = args.ipv6->socket;
    }
    args.ipv6.reset();
  }
  client_log()->info("{} Hole Punched {} = {}", st.legs, args.peer_id, addr_text(peer));
  request.ice_stop = co_await start_webrtc(st, answer.webrtc_sdp_answer(), ice, "failed to set WebRTC answer: {}");
  request.webrtc = args.webrtc;
  client_log()->info("{} ms used to {} punch hole, relay_server: {}, {}", since(st.start).count(), st.legs,
                     relay_server,
                     is_local ? std::string("is_local: true") : "nat_type: " + zqh::NatType_Name(peer_nat));

  request.peer_addr = boost::asio::ip::tcp::endpoint(peer.address(), peer.port());
  request.local_addr = st.local_addr;
  request.peer_id = args.peer_id;
  request.signed_pk = answer.pk();
  request.relay_server = relay_server;
  request.rendezvous_server = args.server;
  request.punch_time_ms = static_cast<uint64_t>(since(st.start).count());
  request.rendezvous_key = args.rendezvous_key;
  request.token = args.token;
  request.session = args.session;
  request.punch_kind = st.legs;
  request.local_nat = st.local_nat;
  request.peer_nat = peer_nat;
  request.is_local = is_local;
  request.tcp_wanted = args.tcp;
  request.conn_type = args.conn_type;
  auto outcome = co_await connect_to_peer(std::move(request));
  if (!outcome) co_return outcome.error();
  outcome->feedback = static_cast<uint32_t>(answer.feedback());
  outcome->punched = true;
  co_return outcome;
}

Task<Result<StartOutcome>> on_relay_answer(ExchangeState& st, const zqh::RelayResponse& answer,
                                           const PendingIceCandidates& ice) {
  auto& args = st.args;
  const std::string relay_server = cfg::apply_dual_wan_host(answer.relay_server(), args.server);
  client_log()->info("relay requested from peer, time used: {}, relay_server: {}", since(st.start), relay_server);
  const auto start = zqh_common::clock().now();

  std::vector<Leg> legs;
  if (args.ipv6) {
    if (auto v6 = usable_addr(answer.socket_addr_v6())) {
      connect_punched(args.ipv6->socket, *v6);
      legs.push_back([socket = args.ipv6->socket]() { return connect_reliable_udp(socket, kIpv6LegTimeoutMs, "IPv6"); });
    }
  }
  args.udp.reset();
  // Kept until the exchange ends.
  auto ice_stop = co_await start_webrtc(st, answer.webrtc_sdp_answer(), ice, "failed to set WebRTC relay answer: {}");
  legs.push_back([uuid = answer.uuid(), relay_server, peer_id = args.peer_id, key = args.rendezvous_key,
                  conn_type = args.conn_type]() -> Task<LegResult> {
    auto stream = co_await create_relay(uuid, relay_server, peer_id, key, conn_type);
    if (!stream) co_return stream.error();
    co_return LegStream{std::move(*stream), nullptr, cfg::Config::allow_websocket() ? "WebSocket" : "Relay", false};
  });
  LegResult won = Error::other("no leg");
  if (args.webrtc) {
    const bool proxy_or_force_relay = args.session->read([](const SessionLoginState& s) { return s.relay_or_proxy(); });
    Leg webrtc = webrtc_leg(*args.webrtc, kConnectTimeoutMs);
    if (proxy_or_force_relay) {
      legs.push_back(std::move(webrtc));
      won = co_await first_success(std::move(legs));
    } else {
      won = co_await race_with_fallback(std::move(webrtc), std::move(legs), relay_fallback_delay_ms());
    }
  } else {
    won = co_await first_success(std::move(legs));
  }
  if (ice_stop) ice_stop->fire();
  args.ipv6.reset();
  if (!won) co_return won.error();
  client_log()->info("{} used to establish {} connection", since(start), won->name);
  const std::string pk = answer.union_case() == zqh::RelayResponse::kPk ? answer.pk() : std::string();
  RelayRequest relay;
  relay.relay_server = relay_server;
  relay.peer_id = args.peer_id;
  relay.rendezvous_server = args.server;
  relay.rendezvous_key = args.rendezvous_key;
  relay.token = args.token;
  relay.conn_type = args.conn_type;
  auto outcome = co_await secure_with_relay_fallback(std::move(*won), *args.session, std::move(relay), pk);
  if (!outcome) co_return outcome.error();
  outcome->feedback = static_cast<uint32_t>(answer.feedback());
  outcome->punched = false;
  co_return outcome;
}

}  // namespace

zqh::NatType request_nat_type(bool relay_only, int32_t local_nat) {
  if (relay_only || local_nat == zqh::SYMMETRIC) return zqh::SYMMETRIC;
  return local_nat == zqh::ASYMMETRIC ? zqh::ASYMMETRIC : zqh::UNKNOWN_NAT;
}

zqh::RendezvousMessage make_punch_hole_request(const PunchRequestInputs& in) {
  zqh::RendezvousMessage message;
  auto& r = *message.mutable_punch_hole_request();
  r.set_id(in.peer_id);
  r.set_nat_type(in.nat_type);
  r.set_licence_key(in.rendezvous_key);
  r.set_conn_type(in.conn_type);
  r.set_token(in.token);
  r.set_version(kProtocolVersion);
  r.set_udp_port(in.udp_port);
  r.set_force_relay(in.force_relay);
  r.set_upnp_port(0);
  r.set_socket_addr_v6(in.ipv6_addr);
  r.set_switch_code(in.switch_code);
  r.set_webrtc_sdp_offer(in.webrtc_offer);
  return message;
}

std::string punch_failure_text(const zqh::PunchHoleResponse& response) {
  if (!response.other_failure().empty()) return response.other_failure();
  switch (static_cast<int>(response.failure())) {
    case zqh::PunchHoleResponse::ID_NOT_EXIST: return "ID does not exist";
    case zqh::PunchHoleResponse::OFFLINE: return "Remote desktop is offline";
    case zqh::PunchHoleResponse::LICENSE_MISMATCH: return "Key mismatch";
    case zqh::PunchHoleResponse::LICENSE_OVERUSE: return "Key overuse";
    default: return "other punch hole failure";
  }
}

void PendingIceCandidates::add(const zqh::IceCandidate& candidate) {
  const auto now = zqh_common::clock().now();
  if (session_key_.empty() || candidate.session_key() != session_key_) {
    ++dropped_;
    if (auto n = drop_report_.check(now)) {
      client_log()->debug("dropped {} ICE candidate(s) for unexpected WebRTC session key, last: {}", *n,
                          candidate.session_key());
    }
    return;
  }
  if (candidates_.size() >= kPendingIceLimit) {
    candidates_.pop_front();
    ++evicted_;
    if (auto n = eviction_report_.check(now)) {
      client_log()->warn("WebRTC ICE pending buffer full ({}), evicted {} oldest", kPendingIceLimit, *n);
    }
  }
  candidates_.push_back(candidate.candidate());
}

Task<Result<StartOutcome>> rendezvous_exchange(ExchangeArgs args) {
  ExchangeState st;
  st.start = zqh_common::clock().now();
  st.args = std::move(args);
  auto& a = st.args;
  auto opened = co_await open_rendezvous(a);
  if (!opened) co_return opened.error();
  StreamPtr stream = std::move(*opened);
  st.local_addr = stream->local_addr();

  const auto [relay_only, switch_code] = a.session->read([](const SessionLoginState& s) {
    return std::make_tuple(s.relay_only, s.switch_code());
  });
  st.local_nat = relay_only ? zqh::SYMMETRIC : co_await common::get_nat_type_async(kNatTypeWaitMs);
  const bool secure = !a.rendezvous_key.empty() && (!a.token.empty() || !switch_code.empty());
  // The offerer is closed when the exchange ends without the WebRTC leg carrying the session.
  WebRtcCloser close_unused{a.webrtc};
  bool secured_already = false;
  if (a.webrtc) {
    // The offer and the candidates name our addresses and the DTLS fingerprint: they travel
    // only over an encrypted connection (over WebSocket too).
    auto secured = co_await common::secure_rendezvous_handshake(*stream, a.rendezvous_key, true);
    secured_already = secured && *secured;
    if (!secured_already) {
      const std::string reason =
          secured ? std::string("the rendezvous server did not complete the key exchange") : secured.error().message;
      client_log()->warn("WebRTC signalling to {} cannot be encrypted, punching without WebRTC: {}", a.server, reason);
      drop_webrtc(a);
      stream->close();
      auto fresh = co_await zqh_common::open_stream(a.server, kConnectTimeoutMs);
      if (!fresh) co_return fresh.error();
      stream = std::move(*fresh);
      st.local_addr = stream->local_addr();
    }
  }
  if (secure && !secured_already) {
    auto secured = co_await common::secure_rendezvous_connection(*stream, a.rendezvous_key);
    if (!secured) co_return Error::other("Failed to secure tcp: " + secured.error().message);
  }

  if (a.udp) {
    // The test ends here; its port is final.
    if (a.udp->nat_test_stop) a.udp->nat_test_stop->fire();
    a.udp->nat_test_stop.reset();
    st.udp_port = a.udp->port->get();
  }
  LegsAdvertised advertised;
  advertised.udp = st.udp_port != 0;
  advertised.tcp = a.tcp;
  advertised.ipv6 = a.ipv6.has_value();
  advertised.webrtc = a.webrtc.has_value();
  st.legs = legs_text(advertised);

  PunchRequestInputs in;
  in.peer_id = a.peer_id;
  in.nat_type = request_nat_type(relay_only, st.local_nat);
  in.rendezvous_key = a.rendezvous_key;
  in.conn_type = a.conn_type;
  // The account's token only goes over a secured connection: without a rendezvous key there
  // is none, and the server gets the request without it.
  if (stream->is_secured()) in.token = a.token;
  in.udp_port = st.udp_port;
  in.force_relay = relay_only;
  if (a.ipv6) in.ipv6_addr = a.ipv6->encoded_addr;
  in.switch_code = switch_code;
  if (a.webrtc) in.webrtc_offer = a.webrtc->local_endpoint();
  PendingIceCandidates ice{a.webrtc ? a.webrtc->key() : std::string()};
  auto asked = co_await ask_for_peer(*stream, make_punch_hole_request(in), st.legs, a, ice);
  if (!asked) {
    stream->close();
    co_return asked.error();
  }
  // Without WebRTC nothing more is read from the server on this connection; with it the
  // candidate exchange takes the connection over.
  if (a.webrtc) {
    st.rendezvous = std::move(stream);
  } else {
    stream->close();
  }
  stream.reset();

  Result<StartOutcome> outcome = Error::other("no answer");
  if (asked->punch) {
    outcome = co_await on_punch_answer(st, *asked->punch, ice);
  } else {
    outcome = co_await on_relay_answer(st, *asked->relay, ice);
  }
  if (st.rendezvous) st.rendezvous->close();
  if (outcome) outcome->rendezvous_server = a.server;
  close_unused.keep = outcome && outcome->leg == "WebRTC";
  co_return outcome;
}

}  // namespace vantor::client
