// The direct ways a punch-hole answer opens: the report by UDP followed by the reliable-UDP
// listener, the IPv6 listener, and the TCP punch with its listener on the same port.

#include "libs/zqh_common/src/async/timeout.h"
#include "libs/zqh_common/src/lib/common.h"
#include "libs/zqh_common/src/proxy/proxy.h"
#include "libs/zqh_common/src/rate_limiter.h"
#include "libs/zqh_common/src/socket_client.h"
#include "libs/zqh_common/src/tcp/byte_stream.h"
#include "libs/zqh_common/src/tcp/packet_stream.h"
#include "libs/zqh_common/src/tcp/socket.h"
#include "libs/zqh_common/src/udp.h"
#include "src/common/public_ipv6.h"
#include "src/rendezvous_mediator/answer_routes.h"
#include "src/rendezvous_mediator/log.h"
#include "libs/zqh_common/src/lib/log.h"

#include <boost/asio/redirect_error.hpp>
#include <fmt/format.h>
#include <boost/asio/this_coro.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>

namespace vantor::rendezvous_mediator {

namespace asio = boost::asio;
using asio::ip::tcp;
using asio::ip::udp;
using zqh_common::Error;
using namespace std::chrono_literals;

namespace {

constexpr auto kListenWindow = 18s;

zqh_common::RateLimiter& declined_limiter(std::string_view kind) {
  static auto* udp = new zqh_common::RateLimiter(60s);
  static auto* ipv6 = new zqh_common::RateLimiter(60s);
  static auto* tcp = new zqh_common::RateLimiter(60s);
  return kind == "UDP" ? *udp : kind == "IPv6" ? *ipv6 : *tcp;
}

// "declined a UDP punch: 32 UDP punches already in flight", rate-limited.
void warn_declined(std::string_view what, std::string_view pool) {
  auto count = declined_limiter(what).check(zqh_common::clock().now());
  if (!count) return;
  auto article = what == "IPv6" ? "an" : "a";
  mediator_log()->warn("{}", zqh_common::RateLimiter::with_count(
                                 fmt::format("declined {} {} punch: {} {} punches already in flight", article, what,
                                             kPunchesInFlightLimit, pool),
                                 *count));
}

uint64_t millis_until(TimePoint deadline) {
  auto now = zqh_common::clock().now();
  if (deadline <= now) return 0;
  return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count());
}

Task<void> serve_punched_connection(zqh_common::StreamPtr stream, tcp::endpoint peer, const PeerGrant& grant,
                                    server::ServerPtr server) {
  mediator_log()->info("Punched tcp hole to {}, connected on the punch itself", addr_text(peer));
  auto served = co_await serve_peer_stream(std::move(server), std::move(stream), peer, grant.accept_options());
  if (!served) {
    mediator_log()->warn("Failed to serve the connection punched to {}: {}", addr_text(peer), served.error().message);
  }
}

Task<void> serve_accepted_connection(tcp::socket socket, tcp::endpoint local, const PeerGrant& grant,
                                     server::ServerPtr server, const tcp::endpoint& reported) {
  boost::system::error_code ec;
  socket.set_option(tcp::no_delay(true), ec);
  auto peer = socket.remote_endpoint(ec);
  if (ec) {
    mediator_log()->warn("Failed to read the address accepted from {}: {}", addr_text(reported), ec.message());
    co_return;
  }
  auto own = socket.local_endpoint(ec);
  if (ec) own = local;
  auto stream = std::make_unique<zqh_common::PacketStream>(std::make_unique<zqh_common::TcpByteStream>(std::move(socket)), own);
  auto served = co_await serve_peer_stream(std::move(server), std::move(stream), peer, grant.accept_options());
  if (!served) mediator_log()->warn("Failed to serve the connection from {}: {}", addr_text(peer), served.error().message);
}

// Either branch may end empty-handed while the other goes on; the phase ends with the first
// connection or when both are done.
struct PunchOutcome {
  zqh_common::StreamPtr punched;
  std::optional<tcp::socket> accepted;
  tcp::endpoint accepted_from;
};

}  // namespace

Task<void> resend_punch_hole_sent(std::shared_ptr<udp::socket> socket, std::string report, udp::endpoint server) {
  for (int copy = 0; copy < 2; ++copy) {
    co_await zqh_common::sleep_ms(zqh_common::time_seeded_rand15() % 20 + 10);
    // The socket is connected to the peer by now: the port-unreachable report of a probe to the
    // peer waits on it and fails the next send, whatever its destination. That failed send
    // clears it; the copy goes out on the second try.
    for (int attempt = 0; attempt < 2; ++attempt) {
      boost::system::error_code ec;
      co_await socket->async_send_to(asio::buffer(report), server, asio::redirect_error(asio::use_awaitable, ec));
      if (ec != asio::error::connection_refused) break;
    }
  }
}

Task<Result<void>> udp_route(std::string report, SocketAddr peer_udp, PeerGrant grant, std::string server_address,
                             server::ServerPtr server, std::optional<PunchSlot> slot) {
  auto resolved = co_await zqh_common::connect_tcp_direct(server_address);
  if (!resolved) co_return resolved.error();
  udp::endpoint server_udp(resolved->address(), resolved->port());
  auto ex = co_await asio::this_coro::executor;
  auto any = server_udp.address().is_v6() ? udp::endpoint(asio::ip::address_v6::any(), 0)
                                          : udp::endpoint(asio::ip::address_v4::any(), 0);
  auto bound = zqh_common::new_udp_socket(ex, any, false, 0);
  if (!bound) co_return bound.error();
  auto socket = std::make_shared<udp::socket>(std::move(*bound));
  boost::system::error_code ec;
  co_await socket->async_send_to(asio::buffer(report), server_udp, asio::redirect_error(asio::use_awaitable, ec));
  if (ec) co_return Error::other(ec.message());
  if (!slot) {
    warn_declined("UDP", "UDP");
    co_return Result<void>{};
  }
  asio::co_spawn(ex, resend_punch_hole_sent(socket, std::move(report), server_udp), asio::detached);
  co_return co_await listen_kcp(std::move(grant), peer_udp, peer_udp, std::move(socket), std::move(slot),
                                std::move(server));
}

Task<std::string> ipv6_punch(PeerGrant grant, SocketAddr peer_v6, SocketAddr peer, server::ServerPtr server,
                             std::optional<PunchSlot> slot) {
  if (!slot) {
    warn_declined("IPv6", "UDP");
    co_return std::string();
  }
  // A probe started now is not waited for: the address recorded so far is used.
  co_await common::get_public_ipv6();
  auto bound = co_await common::bind_ipv6_punch_socket();
  if (!bound.socket) co_return std::string();
  auto listen = [](PeerGrant grant, SocketAddr peer_v6, SocketAddr peer, std::shared_ptr<udp::socket> socket,
                   std::optional<PunchSlot> slot, server::ServerPtr server) -> Task<void> {
    auto served = co_await listen_kcp(std::move(grant), peer_v6, peer, std::move(socket), std::move(slot), std::move(server));
    if (!served) zqh_common::log::log_dropped(kLog, served.error().message);
  };
  asio::co_spawn(co_await asio::this_coro::executor,
                 listen(std::move(grant), peer_v6, peer, std::move(bound.socket), std::move(slot), std::move(server)),
                 asio::detached);
  co_return std::move(bound.encoded_addr);
}

Task<Result<zqh_common::StreamPtr>> punch_tcp_until(TimePoint deadline, tcp::endpoint peer, tcp::endpoint local) {
  uint32_t count = 0;
  std::chrono::duration<double> pause = 150ms;
  for (;;) {
    auto now = zqh_common::clock().now();
    if (deadline <= now) {
      mediator_log()->debug("None of {} punches to {} was met", count, addr_text(peer));
      co_return Error::other(fmt::format("none of {} punches to {} was met", count, addr_text(peer)));
    }
    auto wait = std::min<zqh_common::Clock::Duration>(deadline - now,
                                                       std::chrono::duration_cast<zqh_common::Clock::Duration>(pause));
    co_await zqh_common::sleep_for(wait);
    pause = std::min<std::chrono::duration<double>>(pause * 1.5, 2s);
    auto stream = co_await zqh_common::dial_via_proxy(peer, local, millis_until(deadline) + 3000);
    if (stream) co_return std::move(*stream);
    ++count;
  }
}

Task<Result<void>> tcp_route(std::string report, SocketAddr peer_addr, PeerGrant grant, std::string server_address,
                             server::ServerPtr server, std::optional<PunchSlot> slot) {
  using namespace asio::experimental::awaitable_operators;
  const auto peer = to_tcp(peer_addr);
  mediator_log()->debug("Punch tcp hole to {}", addr_text(peer));
  auto rendezvous = co_await zqh_common::open_stream(server_address, kServerConnectTimeoutMs);
  if (!rendezvous) co_return rendezvous.error();
  auto local_addr = (*rendezvous)->local_addr();
  if (!local_addr) co_return Error::other("the connection to the rendezvous server has no local address");
  const tcp::endpoint local = *local_addr;
  // Opens our NAT's mapping toward the peer from the port it is told about.
  if (auto first = co_await zqh_common::dial_via_proxy(peer, local, 30); first) {
    (*first)->close();
  } else {
    zqh_common::log::log_dropped(kLog, first.error().message);
  }
  auto sent = co_await (*rendezvous)->send_bytes(
      std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(report.data()), report.size()));
  if (sent) sent = co_await (*rendezvous)->flush();
  (*rendezvous)->close();
  if (!sent) co_return sent.error();
  if (!slot) {
    warn_declined("TCP", "TCP");
    co_return Result<void>{};
  }

  std::optional<tcp::acceptor> listener;
  if (auto bound = co_await zqh_common::bind_listener(addr_text(local), true); bound) {
    listener.emplace(std::move(*bound));
    mediator_log()->info("Server listening on: {}", addr_text(local));
  } else {
    mediator_log()->warn("Failed to listen on {} after punching: {}", addr_text(local), bound.error().message);
  }
  const TimePoint deadline = zqh_common::clock().now() + kListenWindow;

  auto outcome = std::make_shared<PunchOutcome>();
  auto ended = std::make_shared<std::atomic<int>>(listener ? 0 : 1);
  // An empty-handed branch waits for the other unless it was the last one running.
  auto finish = [ended]() -> Task<void> {
    if (ended->fetch_add(1) + 1 < 2) co_await zqh_common::sleep_for(zqh_common::Clock::Duration::max());
  };
  auto punch_branch = [&]() -> Task<void> {
    auto punched = co_await punch_tcp_until(deadline, peer, local);
    if (punched) {
      outcome->punched = std::move(*punched);
      co_return;
    }
    co_await finish();
  };
  auto accept_branch = [&]() -> Task<void> {
    for (;;) {
      auto remaining = millis_until(deadline);
      if (remaining == 0) break;
      auto accepted = co_await zqh_common::timeout(remaining, [&]() -> Task<Result<tcp::socket>> {
        boost::system::error_code ec;
        auto socket = co_await listener->async_accept(asio::redirect_error(asio::use_awaitable, ec));
        if (ec) co_return Error::other(ec.message());
        co_return std::move(socket);
      }());
      if (accepted) {
        outcome->accepted.emplace(std::move(*accepted));
        co_return;
      }
      if (accepted.error() == Error::deadline_elapsed()) break;
      mediator_log()->warn("Failed to accept from {}: {}", addr_text(peer), accepted.error().message);
      co_await zqh_common::sleep_for(1s);
    }
    mediator_log()->info("Nothing connected to the hole punched to {}", addr_text(peer));
    co_await finish();
  };
  if (listener) {
    co_await (punch_branch() || accept_branch());
    listener->close();
  } else {
    co_await punch_branch();
  }
  slot.reset();
  if (outcome->punched) {
    co_await serve_punched_connection(std::move(outcome->punched), peer, grant, std::move(server));
  } else if (outcome->accepted) {
    co_await serve_accepted_connection(std::move(*outcome->accepted), local, grant, std::move(server), peer);
  }
  co_return Result<void>{};
}

}  // namespace vantor::rendezvous_mediator
