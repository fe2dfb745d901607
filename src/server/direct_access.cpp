#include "src/server/direct_access.h"

#include "libs/zqh_common/src/async/clock.h"
#include "libs/zqh_common/src/async/timeout.h"
#include "libs/zqh_common/src/config/config.h"
#include "libs/zqh_common/src/config/instance_slot.h"
#include "libs/zqh_common/src/config/options.h"
#include "libs/zqh_common/src/tcp/byte_stream.h"
#include "libs/zqh_common/src/tcp/packet_stream.h"
#include "libs/zqh_common/src/tcp/socket.h"
#include "src/server/accept.h"
#include "src/server/connection/log.h"

#include <boost/asio/detached.hpp>
#include <boost/asio/ip/v6_only.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>

#include <charconv>
#include <limits>
#include <optional>

namespace vantor::server {

namespace asio = boost::asio;
namespace cfg = zqh_common::config;
using asio::ip::tcp;
using namespace std::chrono_literals;

int32_t configured_direct_access_port() {
  auto text = cfg::Config::get_option("direct-access-port");
  int32_t port = 0;
  auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), port);
  if (ec != std::errc() || ptr != text.data() + text.size() || port <= 0) return kDefaultDirectAccessPort;
  return port;
}

zqh_common::Task<void> serve_direct_access_connection(ServerPtr server, tcp::socket socket) {
  boost::system::error_code ec;
  auto peer = socket.remote_endpoint(ec);
  if (ec) co_return;
  auto local = socket.local_endpoint(ec);
  if (ec) local = tcp::endpoint(asio::ip::address_v4::any(), 0);
  socket.set_option(tcp::no_delay(true), ec);
  server_log()->info("direct access from {}", peer.address().to_string() + ":" + std::to_string(peer.port()));
  auto stream = std::make_unique<zqh_common::PacketStream>(std::make_unique<zqh_common::TcpByteStream>(std::move(socket)), local);
  AcceptOptions options;
  auto result = co_await accept_peer_connection(std::move(server), std::move(stream), peer, std::move(options));
  if (!result) server_log()->warn("connection from {} failed: {}", peer.address().to_string(), result.error().message);
}

zqh_common::Task<void> serve_direct_access_listener(ServerPtr server, tcp::acceptor& listener) {
  auto ex = co_await asio::this_coro::executor;
  for (;;) {
    boost::system::error_code ec;
    auto socket = co_await listener.async_accept(asio::redirect_error(asio::use_awaitable, ec));
    if (ec == asio::error::operation_aborted || !listener.is_open()) co_return;
    if (ec) {
      co_await zqh_common::sleep_for(100ms);
      continue;
    }
    // One strand per connection: its loop, reader and timers never run at the same time.
    asio::co_spawn(zqh_common::own_strand(ex), serve_direct_access_connection(server, std::move(socket)), asio::detached);
  }
}

namespace {

// Dual-stack first, IPv4 otherwise. Address reuse only: another process must not be able to
// bind the same port next to us.
std::optional<tcp::acceptor> open_listener(const zqh_common::Executor& ex, int32_t port, std::string& error) {
  // Not bound on its low 16 bits: that would be another port than the one configured.
  if (port > std::numeric_limits<uint16_t>::max()) {
    error = "port out of range";
    return std::nullopt;
  }
  boost::system::error_code ec;
  tcp::acceptor v6(ex);
  v6.open(tcp::v6(), ec);
  if (!ec) {
    v6.set_option(tcp::acceptor::reuse_address(true), ec);
    v6.set_option(asio::ip::v6_only(false), ec);
    ec.clear();
    v6.bind(tcp::endpoint(asio::ip::address_v6::any(), static_cast<uint16_t>(port)), ec);
    if (!ec) v6.listen(128, ec);
    if (!ec) return v6;
  }
  tcp::acceptor v4(ex);
  v4.open(tcp::v4(), ec);
  if (!ec) v4.set_option(tcp::acceptor::reuse_address(true), ec);
  if (!ec) v4.bind(tcp::endpoint(asio::ip::address_v4::any(), static_cast<uint16_t>(port)), ec);
  if (!ec) v4.listen(128, ec);
  if (!ec) return v4;
  error = ec.message();
  return std::nullopt;
}

}  // namespace

zqh_common::Task<void> run_direct_access_server(ServerPtr server) {
  // An extra instance (an instance slot) is reached through the rendezvous servers only: the
  // direct-access port is the main instance's.
  if (cfg::get_instance_slot()) co_return;
  auto ex = co_await asio::this_coro::executor;
  std::optional<tcp::acceptor> listener;
  int32_t port = 0;
  for (;;) {
    const bool enabled = cfg::option_value_to_bool("direct-server", cfg::Config::get_option("direct-server"));
    const bool stopped = !enabled || cfg::option_value_to_bool("stop-service", cfg::Config::get_option("stop-service"));
    if (!stopped && !listener) {
      port = configured_direct_access_port();
      std::string error;
      listener = open_listener(ex, port, error);
      if (!listener) {
        server_log()->error("Failed to start direct server on port: {}, error: {}", port, error);
        while (configured_direct_access_port() == port) co_await zqh_common::sleep_for(1s);
        continue;
      }
      server_log()->info("Direct server listening on: {}", listener->local_endpoint().port());
    }
    if (!listener) {
      co_await zqh_common::sleep_for(1s);
      continue;
    }
    if (stopped || configured_direct_access_port() != port) {
      server_log()->info("Exit direct access listen");
      listener.reset();
      continue;
    }
    boost::system::error_code ec;
    auto accepted = co_await zqh_common::accept_unless(*listener, zqh_common::sleep_for(1s), ec);
    if (accepted) {
      asio::co_spawn(zqh_common::own_strand(ex), serve_direct_access_connection(server, std::move(*accepted)),
                     asio::detached);
    } else {
      co_await zqh_common::sleep_for(100ms);
    }
  }
}

}  // namespace vantor::server
