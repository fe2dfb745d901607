#include "src/common/public_ipv6.h"

#include <chrono>
#include <cstring>
#include <mutex>

#include <stun/stunagent.h>
#include <stun/usages/bind.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/udp.hpp>
#include <boost/asio/redirect_error.hpp>

#include <array>

#include "libs/zqh_common/src/async/clock.h"
#include "libs/zqh_common/src/config/config.h"
#include "libs/zqh_common/src/async/timeout.h"
#include "libs/zqh_common/src/lib/log.h"
#include "libs/zqh_common/src/socket_client.h"
#include "libs/zqh_common/src/tcp/socket.h"
#include "libs/zqh_common/src/udp.h"
#include "libs/zqh_common/src/wire/socket_addr.h"
#include "src/common/process.h"

namespace vantor::common {
namespace {

namespace asio = boost::asio;
using asio::ip::address_v6;
using asio::ip::udp;
using zqh_common::Clock;

const char* const kTarget = "vantor::common";
constexpr Clock::Duration kProbeGap = std::chrono::seconds(60);
// A well-known public resolver: only the route towards it is looked up, nothing is sent.
const char* const kRouteProbeAddress = "2001:4860:4860::8888";
constexpr int kStunPort = 3478;
constexpr uint64_t kStunRaceMs = 5000;
constexpr auto kStunResend = std::chrono::seconds(1);
constexpr auto kStunGiveUp = std::chrono::seconds(10);
const char* const kStunSoftware = "Vantor";

struct Record {
  std::mutex mutex;
  std::optional<address_v6> address;
  std::optional<Clock::TimePoint> last_probe;
};

Record& record() {
  static Record r;
  return r;
}

// 2000::/3.
bool is_global_unicast(const address_v6& a) { return (a.to_bytes()[0] & 0xe0) == 0x20; }

// The source address the system would choose towards the public IPv6 internet.
std::optional<address_v6> local_route_source(const zqh_common::Executor& ex) {
  boost::system::error_code ec;
  udp::socket probe(ex);
  probe.open(udp::v6(), ec);
  if (!ec) probe.bind(udp::endpoint(udp::v6(), 0), ec);
  if (!ec) probe.connect(udp::endpoint(asio::ip::make_address_v6(kRouteProbeAddress), 53), ec);
  udp::endpoint local;
  if (!ec) local = probe.local_endpoint(ec);
  if (ec) {
    ZLOG_WARN(kTarget, "Failed to bind IPv6 socket: {}", ec.message());
    return std::nullopt;
  }
  if (!local.address().is_v6()) return std::nullopt;
  return local.address().to_v6();
}

// "host:port" or "[v6]:port" split at the last colon, brackets dropped.
std::optional<std::pair<std::string, std::string>> split_server(const std::string& server) {
  const size_t colon = server.rfind(':');
  if (colon == std::string::npos) return std::nullopt;
  std::string host = server.substr(0, colon);
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  return std::pair{host, server.substr(colon + 1)};
}

// The look-up ends with a cancel of its query (the end of the race) even while the system has not
// answered: the runtime that ran the query must not wait for the system resolver's time-out.
zqh_common::Task<std::optional<udp::endpoint>> resolve_ipv6(const std::string& server) {
  auto parts = split_server(server);
  if (!parts) co_return std::nullopt;
  auto found = co_await zqh_common::resolve_all(server);
  if (!found) co_return std::nullopt;
  for (const auto& entry : *found)
    if (entry.address().is_v6()) co_return udp::endpoint(entry.address(), entry.port());
  co_return std::nullopt;
}

std::string endpoint_text(const sockaddr_storage& addr, socklen_t len) {
  udp::endpoint ep;
  std::memcpy(ep.data(), &addr, std::min<size_t>(len, ep.capacity()));
  ep.resize(len);
  return ep.address().to_string();
}

}  // namespace

std::optional<address_v6> public_ipv6() {
  std::lock_guard lock(record().mutex);
  return record().address;
}

void record_public_ipv6(const address_v6& address) {
  std::lock_guard lock(record().mutex);
  record().address = address;
}

zqh_common::Task<bool> get_public_ipv6(StunQueries stun) {
  {
    Record& r = record();
    std::lock_guard lock(r.mutex);
    const Clock::TimePoint now = zqh_common::clock().now();
    if (r.last_probe && now - *r.last_probe < kProbeGap) co_return false;
    r.last_probe = now;
  }
  if (auto found = local_route_source(co_await asio::this_coro::executor); found && is_global_unicast(*found)) {
    record_public_ipv6(*found);
    ZLOG_DEBUG(kTarget, "Found public IPv6 address locally: {}", found->to_string());
  }
  if (get_stun_servers().empty()) co_return true;
  if (stun == StunQueries::OnOwnThread) {
    spawn_thread([] {
      asio::io_context io(1);
      asio::co_spawn(io, race_stun_servers_ipv6(), asio::detached);
      io.run();
    });
  } else {
    asio::co_spawn(co_await asio::this_coro::executor, race_stun_servers_ipv6(), asio::detached);
  }
  co_return true;
}

std::vector<std::string> get_stun_servers() {
  const std::string host = zqh_common::config::default_rendezvous_host();
  if (host.empty()) return {};
  return {zqh_common::with_default_port(host, kStunPort)};
}

zqh_common::Task<void> race_stun_servers_ipv6() {
  const auto servers = get_stun_servers();
  if (servers.empty()) co_return;
  auto ex = co_await asio::this_coro::executor;
  // Each query reports here; the first success or the last failure ends the race.
  auto answers = std::make_shared<zqh_common::Channel<zqh_common::Result<StunAnswer>>>(ex, servers.size());
  // One signal per query: a slot holds one handler.
  auto stops = std::make_shared<std::vector<std::unique_ptr<asio::cancellation_signal>>>();
  for (const auto& server : servers) {
    auto& stop = stops->emplace_back(std::make_unique<asio::cancellation_signal>());
    asio::co_spawn(ex, query_stun_ipv6(server),
                   asio::bind_cancellation_slot(stop->slot(), [answers, stops](std::exception_ptr e, zqh_common::Result<StunAnswer> r) {
                     if (e) r = zqh_common::Error::other("STUN query cancelled");
                     answers->try_send(boost::system::error_code{}, std::move(r));
                   }));
  }
  auto collect = [&]() -> zqh_common::Task<zqh_common::Result<StunAnswer>> {
    zqh_common::Result<StunAnswer> last = zqh_common::Error::other("no STUN server");
    for (size_t i = 0; i < servers.size(); ++i) {
      last = co_await answers->async_receive(asio::use_awaitable);
      if (last) co_return last;
    }
    co_return last;
  };
  auto won = co_await zqh_common::timeout(kStunRaceMs, collect());
  for (auto& stop : *stops) stop->emit(asio::cancellation_type::terminal);
  if (won) {
    record_public_ipv6(won->mapped.address().to_v6());
    ZLOG_DEBUG(kTarget, "Found public IPv6 address via STUN server {}: {}", won->server, won->mapped.address().to_string());
  } else if (won.error().kind == zqh_common::ErrorKind::TimedOut) {
    ZLOG_WARN(kTarget, "No STUN server answered for IPv6 within {}ms", kStunRaceMs);
  } else {
    ZLOG_ERROR(kTarget, "Failed to get public IPv6 address: {}", won.error().message);
  }
}

zqh_common::Task<zqh_common::Result<StunAnswer>> query_stun_ipv6(std::string server) {
  auto target = co_await resolve_ipv6(server);
  if (!target) co_return zqh_common::Error::other("Failed to resolve STUN ipv6 server address: " + server);
  udp::socket socket(co_await asio::this_coro::executor);
  boost::system::error_code ec;
  socket.open(udp::v6(), ec);
  if (!ec) socket.bind(udp::endpoint(udp::v6(), 0), ec);
  if (ec) co_return zqh_common::Error::other("Failed to bind IPv6 socket for STUN: " + ec.message());

  StunAgent agent;
  stun_agent_init(&agent, STUN_ALL_KNOWN_ATTRIBUTES, STUN_COMPATIBILITY_RFC5389,
                  static_cast<StunAgentUsageFlags>(STUN_AGENT_USAGE_ADD_SOFTWARE | STUN_AGENT_USAGE_USE_FINGERPRINT));
  stun_agent_set_software(&agent, kStunSoftware);
  StunMessage request;
  std::array<uint8_t, STUN_MAX_MESSAGE_SIZE> request_buf{};
  const size_t request_len = stun_usage_bind_create(&agent, &request, request_buf.data(), request_buf.size());
  if (request_len == 0) co_return zqh_common::Error::other("Failed to build STUN request");

  using namespace asio::experimental::awaitable_operators;
  auto& clock = zqh_common::clock();
  const auto give_up = clock.now() + kStunGiveUp;
  std::array<uint8_t, STUN_MAX_MESSAGE_SIZE> reply{};
  while (clock.now() < give_up) {
    co_await socket.async_send_to(asio::buffer(request_buf.data(), request_len), *target,
                                  asio::redirect_error(asio::use_awaitable, ec));
    const auto resend = std::min(clock.now() + kStunResend, give_up);
    for (;;) {
      udp::endpoint from;
      auto got = co_await (socket.async_receive_from(asio::buffer(reply), from, asio::as_tuple(asio::use_awaitable)) ||
                           clock.sleep_until(resend));
      if (got.index() == 1) break;
      auto [rec, n] = std::get<0>(got);
      if (rec) continue;
      StunMessage response;
      if (stun_agent_validate(&agent, &response, reply.data(), n, nullptr, nullptr) != STUN_VALIDATION_SUCCESS) continue;
      sockaddr_storage mapped{}, alternate{};
      socklen_t mapped_len = sizeof mapped, alternate_len = sizeof alternate;
      const auto outcome = stun_usage_bind_process(&response, reinterpret_cast<sockaddr*>(&mapped), &mapped_len,
                                                   reinterpret_cast<sockaddr*>(&alternate), &alternate_len);
      if (outcome != STUN_USAGE_BIND_RETURN_SUCCESS) continue;
      if (mapped.ss_family != AF_INET6)
        co_return zqh_common::Error::other("STUN server returned non-IPv6 address: " + endpoint_text(mapped, mapped_len));
      udp::endpoint found;
      std::memcpy(found.data(), &mapped, sizeof(sockaddr_in6));
      co_return StunAnswer{server, found};
    }
  }
  co_return zqh_common::Error::other("STUN server " + server + " did not answer");
}

zqh_common::Task<Ipv6PunchSocket> bind_ipv6_punch_socket() {
  auto address = public_ipv6();
  if (!address) co_return Ipv6PunchSocket{};
  auto socket = zqh_common::new_udp_socket(co_await asio::this_coro::executor, udp::endpoint(*address, 0), false, 0);
  if (!socket) {
    ZLOG_WARN(kTarget, "Failed to create UDP socket for IPv6: {}", socket.error().message);
    co_return Ipv6PunchSocket{};
  }
  auto shared = std::make_shared<udp::socket>(std::move(*socket));
  boost::system::error_code ec;
  const udp::endpoint local = shared->local_endpoint(ec);
  if (ec) {
    ZLOG_WARN(kTarget, "Failed to create UDP socket for IPv6: {}", ec.message());
    co_return Ipv6PunchSocket{};
  }
  co_return Ipv6PunchSocket{std::move(shared), zqh_common::encode_socket_addr(local)};
}

}  // namespace vantor::common
