// Answering a local-address request: a requester on our network is told the local address of
// a fresh connection to the rendezvous server and accepted on that port; when that cannot
// work, this machine proposes a relay itself.

#include "libs/base/src/wire/codec.h"
#include "libs/zqh_common/src/async/timeout.h"
#include "libs/zqh_common/src/config/config.h"
#include "libs/zqh_common/src/config/options.h"
#include "libs/zqh_common/src/rate_limiter.h"
#include "libs/zqh_common/src/socket_client.h"
#include "libs/zqh_common/src/tcp/byte_stream.h"
#include "libs/zqh_common/src/tcp/packet_stream.h"
#include "libs/zqh_common/src/tcp/socket.h"
#include "src/rendezvous_mediator/answer_routes.h"
#include "src/rendezvous_mediator/log.h"
#include "libs/zqh_common/src/lib/log.h"
#include "src/rendezvous_mediator/answers.h"
#include "src/server/connection/log.h"
#include "src/version.h"

#include <boost/asio/redirect_error.hpp>
#include <fmt/format.h>

#include <chrono>

namespace vantor::rendezvous_mediator {

namespace asio = boost::asio;
namespace cfg = zqh_common::config;
using asio::ip::tcp;
using zqh_common::Error;
using namespace std::chrono_literals;

namespace {

constexpr uint64_t kLanAcceptTimeoutMs = 18'000;

zqh_common::RateLimiter& declined_lan_limiter() {
  static auto* limiter = new zqh_common::RateLimiter(60s);
  return *limiter;
}

bool talks_over_ipv6(const Mediator& mediator) {
  return std::visit([](const auto& target) { return target.address().is_v6(); }, mediator.server_target);
}

// Waits for the requester on the port it was told; every failure from here is only logged.
Task<Result<void>> accept_on_told_port(tcp::endpoint local, PeerGrant grant,
                                       server::ServerPtr server, PunchSlot slot) {
  auto listener = co_await zqh_common::bind_listener(addr_text(local), true);
  if (!listener) co_return listener.error();
  boost::system::error_code ec;
  auto bound = listener->local_endpoint(ec);
  server::server_log()->info("Server listening on: {}", addr_text(bound));
  auto accepted = co_await zqh_common::timeout(kLanAcceptTimeoutMs, [&]() -> Task<Result<tcp::socket>> {
    boost::system::error_code accept_ec;
    auto socket = co_await listener->async_accept(asio::redirect_error(asio::use_awaitable, accept_ec));
    if (accept_ec) co_return Error::other(accept_ec.message());
    co_return std::move(socket);
  }());
  listener->close();
  if (!accepted) co_return accepted.error();
  { auto released = std::move(slot); }
  auto socket = std::move(*accepted);
  socket.set_option(tcp::no_delay(true), ec);
  auto peer = socket.remote_endpoint(ec);
  if (ec) co_return Error::other(ec.message());
  auto own = socket.local_endpoint(ec);
  if (ec) co_return Error::other(ec.message());
  auto stream = std::make_unique<zqh_common::PacketStream>(std::make_unique<zqh_common::TcpByteStream>(std::move(socket)), own);
  co_return co_await serve_peer_stream(std::move(server), std::move(stream), peer, grant.accept_options());
}

// Errors before the LocalAddr is sent send the caller to the relay; after it, none comes back.
// `own_v6` is the address of our IPv6 punch (empty when none runs): the requester dials it.
Task<Result<void>> lan_answer(SocketAddr requester, const std::string& relay_server, const std::string& own_v6,
                              const PeerGrant& grant, const Mediator& mediator, server::ServerPtr server) {
  mediator_log()->debug("Handle intranet from {}", addr_text(requester));
  auto slot = PunchSlot::take(PunchPool::Tcp);
  if (!slot) {
    if (auto count = declined_lan_limiter().check(zqh_common::clock().now())) {
      mediator_log()->warn("{}", zqh_common::RateLimiter::with_count(
                                     fmt::format("declined a LAN listen: {} TCP punches already in flight",
                                                 kPunchesInFlightLimit),
                                     *count));
    }
    co_return Error::other("no place among the punches in flight");
  }
  auto stream = co_await zqh_common::open_stream(mediator.server_address, kServerConnectTimeoutMs);
  if (!stream) co_return stream.error();
  auto local = (*stream)->local_addr().value_or(tcp::endpoint(asio::ip::address_v4::any(), 0));
  if (local.address().is_v6()) {
    co_return Error::invalid_input("invalid socket address syntax: " + local.address().to_string() + ":" +
                                   std::to_string(local.port()));
  }
  zqh::RendezvousMessage message;
  auto& answer = *message.mutable_local_addr();
  answer.set_socket_addr(zqh_common::encode_socket_addr(requester));
  answer.set_local_addr(zqh_common::encode_socket_addr(SocketAddr(local.address(), local.port())));
  answer.set_relay_server(relay_server);
  answer.set_id(cfg::Config::get_id());
  answer.set_version(kProtocolVersion);
  answer.set_socket_addr_v6(own_v6);
  auto bytes = base::encode(message);
  auto sent = co_await (*stream)->send_bytes(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
  if (sent) sent = co_await (*stream)->flush();
  if (!sent) co_return sent.error();
  (*stream)->close();
  auto served = co_await accept_on_told_port(local, grant, std::move(server), std::move(*slot));
  if (!served) {
    server::server_log()->warn("Failed to accept connection from {}: {}",
                               addr_text(requester), served.error().message);
  }
  co_return Result<void>{};
}

Task<Result<void>> answer_intranet(zqh::FetchLocalAddr request, server::ServerPtr server, Mediator mediator) {
  auto requester = zqh_common::decode_socket_addr(request.socket_addr());
  if (last_punch_request().is_repeat(requester)) co_return Result<void>{};
  auto requester_v6 = zqh_common::decode_socket_addr(request.socket_addr_v6());
  auto relay_server = choose_relay_server(mediator, request.relay_server());
  record_offered_relay(relay_server, zqh_common::clock().now());
  const bool relay_only = cfg::Config::allow_websocket() || cfg::Config::has_proxy();
  auto grant = PeerGrant::of(request);

  std::string own_v6;
  if (requester_v6.port() != 0 && !relay_only) {
    own_v6 = co_await ipv6_punch(grant, requester_v6, requester, server, PunchSlot::take(PunchPool::Udp));
  }
  if (!talks_over_ipv6(mediator) && !relay_only && !zqh_common::config::is_hard_option_yes("disable-tcp-listen")) {
    auto answered = co_await lan_answer(requester, relay_server, own_v6, grant, mediator, server);
    if (answered) co_return answered;
    mediator_log()->debug("Failed to handle intranet: {}, will try relay", answered.error().message);
  }
  RelayArgs args;
  args.grant = std::move(grant);
  args.socket_addr = request.socket_addr();
  args.relay_server = std::move(relay_server);
  args.uuid = new_relay_uuid();
  args.socket_addr_v6 = std::move(own_v6);
  args.secure = true;
  args.initiate = true;
  co_return co_await create_relay(std::move(args), std::move(mediator), std::move(server));
}

}  // namespace

Task<void> handle_intranet(zqh::FetchLocalAddr request, server::ServerPtr server, Mediator mediator) {
  auto done = co_await answer_intranet(std::move(request), std::move(server), std::move(mediator));
  if (!done) zqh_common::log::log_dropped(kLog, done.error().message);
}

}  // namespace vantor::rendezvous_mediator
