// Answering a punch-hole request: which ways to this machine may work, the slots they run in,
// and the report (PunchHoleSent) or the relay that tells the requester where to go.

#include "libs/base/src/wire/codec.h"
#include "libs/zqh_common/src/config/config.h"
#include "libs/zqh_common/src/config/options.h"
#include "libs/zqh_common/src/socket_client.h"
#include "src/common/rendezvous_handshake.h"
#include "src/common/rendezvous_stream.h"
#include "src/rendezvous_mediator/answer_routes.h"
#include "src/rendezvous_mediator/log.h"
#include "libs/zqh_common/src/lib/log.h"
#include "src/rendezvous_mediator/answers.h"
#include "src/rendezvous_mediator/webrtc_answer.h"
#include "src/version.h"

#include <atomic>
#include <chrono>
#include <limits>
#include <utility>

namespace vantor::rendezvous_mediator {

namespace cfg = zqh_common::config;
using namespace std::chrono_literals;

namespace {

std::atomic<uint32_t>& pool_count(PunchPool pool) {
  static std::atomic<uint32_t> udp{0};
  static std::atomic<uint32_t> tcp{0};
  static std::atomic<uint32_t> relay{0};
  switch (pool) {
    case PunchPool::Udp: return udp;
    case PunchPool::Tcp: return tcp;
    case PunchPool::Relay: break;
  }
  return relay;
}

zqh::NatType own_nat_type() {
  switch (cfg::Config::get_nat_type()) {
    case 1: return zqh::ASYMMETRIC;
    case 2: return zqh::SYMMETRIC;
    default: return zqh::UNKNOWN_NAT;
  }
}

// The report goes to the rendezvous server over a fresh secured connection: it carries the
// WebRTC answer, and with it our DTLS fingerprint.
Task<Result<void>> send_report_secured(const std::string& server_address, const zqh::RendezvousMessage& report) {
  auto stream = co_await zqh_common::open_stream(server_address, kServerConnectTimeoutMs);
  if (!stream) co_return stream.error();
  auto key = co_await common::rendezvous_server_key(true);
  if (auto secured = co_await common::secure_rendezvous_connection(**stream, key); !secured) co_return secured.error();
  auto sent = co_await (*stream)->send(report);
  if (sent) sent = co_await (*stream)->flush();
  (*stream)->close();
  co_return sent;
}

Task<Result<void>> answer_punch_hole(zqh::PunchHole request, Mediator mediator, server::ServerPtr server) {
  auto peer = zqh_common::decode_socket_addr(request.socket_addr());
  if (last_punch_request().is_repeat(peer)) co_return Result<void>{};
  auto peer_v6 = zqh_common::decode_socket_addr(request.socket_addr_v6());
  const bool has_proxy = cfg::Config::has_proxy();
  const bool relay_forced = cfg::Config::allow_websocket() || has_proxy || request.force_relay();
  const auto& offer = request.webrtc_sdp_offer();
  auto grant = PeerGrant::of(request);
  // A port no UDP socket can have offers none: cut to 16 bits it would name another port.
  const int32_t udp_port =
      request.udp_port() > 0 && request.udp_port() <= std::numeric_limits<uint16_t>::max() ? request.udp_port() : 0;

  std::string webrtc_answer;
  const bool relay_only_offer = request.force_relay() && !endpoint_allows_all_candidates(offer);
  if (!offer.empty() && !has_proxy && !(relay_only_offer && !has_turn_server())) {
    webrtc_answer = co_await answer_webrtc_offer(offer, relay_only_offer, peer, request.socket_addr(), grant,
                                                 mediator.server_address, server);
  }

  bool must_relay = false, want_udp = false, want_tcp = false;
  if (request.nat_type() == zqh::SYMMETRIC || own_nat_type() == zqh::SYMMETRIC || relay_forced) {
    must_relay = true;
  } else if (cfg::is_hard_option_yes("disable-tcp-listen") && udp_port < 1) {
    must_relay = true;
  } else if (udp_port > 0) {
    want_udp = true;
  } else {
    want_tcp = offer.empty();
  }
  const bool want_ipv6 = peer_v6.port() != 0 && !relay_forced;

  std::optional<PunchSlot> udp_slot, ipv6_slot, tcp_slot;
  if (want_udp) udp_slot = PunchSlot::take(PunchPool::Udp);
  if (want_ipv6) ipv6_slot = PunchSlot::take(PunchPool::Udp);
  if (want_tcp) tcp_slot = PunchSlot::take(PunchPool::Tcp);

  std::string own_v6;
  if (want_ipv6) own_v6 = co_await ipv6_punch(grant, peer_v6, peer, server, std::move(ipv6_slot));

  auto relay_server = choose_relay_server(mediator, request.relay_server());
  record_offered_relay(relay_server, zqh_common::clock().now());

  if (must_relay) {
    RelayArgs args;
    args.grant = std::move(grant);
    args.socket_addr = request.socket_addr();
    args.relay_server = std::move(relay_server);
    args.uuid = new_relay_uuid();
    args.webrtc_answer = std::move(webrtc_answer);
    args.socket_addr_v6 = std::move(own_v6);
    args.secure = true;
    args.initiate = true;
    co_return co_await create_relay(std::move(args), std::move(mediator), std::move(server));
  }

  zqh::RendezvousMessage message;
  auto& sent = *message.mutable_punch_hole_sent();
  sent.set_socket_addr(request.socket_addr());
  sent.set_id(cfg::Config::get_id());
  sent.set_relay_server(relay_server);
  sent.set_nat_type(own_nat_type());
  sent.set_version(kProtocolVersion);
  sent.set_upnp_port(0);
  sent.set_socket_addr_v6(own_v6);
  sent.set_webrtc_sdp_answer(webrtc_answer);

  if (udp_port > 0) {
    auto report = base::encode(message);
    SocketAddr peer_udp(peer.address(), static_cast<uint16_t>(udp_port));
    co_return co_await udp_route(std::move(report), peer_udp, std::move(grant), mediator.server_address,
                                 std::move(server), std::move(udp_slot));
  }
  if (offer.empty()) {
    co_return co_await tcp_route(base::encode(message), peer, std::move(grant), mediator.server_address,
                                 std::move(server), std::move(tcp_slot));
  }
  co_return co_await send_report_secured(mediator.server_address, message);
}

}  // namespace

std::optional<PunchSlot> PunchSlot::take(PunchPool pool) {
  auto& count = pool_count(pool);
  uint32_t now = count.load();
  while (now < kPunchesInFlightLimit) {
    if (count.compare_exchange_weak(now, now + 1)) return PunchSlot(pool);
  }
  return std::nullopt;
}

PunchSlot& PunchSlot::operator=(PunchSlot&& other) noexcept {
  if (this != &other) {
    if (held_) pool_count(pool_).fetch_sub(1);
    pool_ = other.pool_;
    held_ = std::exchange(other.held_, false);
  }
  return *this;
}

PunchSlot::~PunchSlot() {
  if (held_) pool_count(pool_).fetch_sub(1);
}

uint32_t punches_in_flight(PunchPool pool) { return pool_count(pool).load(); }

RepeatFilter::RepeatFilter() : last_(boost::asio::ip::address_v4::any(), 0), at_(zqh_common::clock().now()) {}

bool RepeatFilter::is_repeat(const SocketAddr& from) {
  std::lock_guard lock(mutex_);
  auto now = zqh_common::clock().now();
  bool repeat = last_ == from && now - at_ < 100ms;
  last_ = from;
  at_ = now;
  return repeat;
}

RepeatFilter& last_punch_request() {
  static auto* filter = new RepeatFilter;
  return *filter;
}

Task<void> handle_punch_hole(zqh::PunchHole request, Mediator mediator, server::ServerPtr server) {
  auto done = co_await answer_punch_hole(std::move(request), std::move(mediator), std::move(server));
  if (!done) zqh_common::log::log_dropped(kLog, done.error().message);
}

}  // namespace vantor::rendezvous_mediator
