// The controlled side under load: complete login handshakes per second (key exchange,
// challenge, password check, login answer) of test peers against one direct-access listener,
// and the throughput of a forwarded port next to a direct loopback TCP copy of the same bytes.
// Prints "name value unit" lines.

#include "libs/zqh_common/src/config/config.h"
#include "src/server/direct_access.h"
#include "tests/fixtures/config_home.h"
#include "tests/fixtures/loopback.h"
#include "tests/fixtures/server_test_peer.h"

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_future.hpp>
#include <boost/asio/write.hpp>

#include <spdlog/spdlog.h>

#include <chrono>
#include <cstdio>
#include <thread>

namespace {

namespace asio = boost::asio;
namespace cfg = zqh_common::config;
using asio::ip::tcp;
using zqh_common::Task;
using Clock = std::chrono::steady_clock;
using vantor::testing::ServerTestPeer;
using vantor::testing::echo_server;

constexpr size_t kChunk = 64 * 1024;
constexpr uint64_t kForwardBytes = uint64_t{256} << 20;

double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// One full login; true when it was answered with PeerInfo.
Task<bool> one_login(tcp::endpoint server, std::string password) {
  auto peer = co_await ServerTestPeer::connect(server);
  if (!peer) co_return false;
  co_await (*peer)->send_login((*peer)->login_request(password));
  auto response = co_await (*peer)->next_login_response();
  co_return response && response->has_peer_info();
}

// Sends `total` bytes through `send` while `receive` takes the echo back.
template <class Send, class Receive>
double echo_throughput(asio::io_context& io, Send send, Receive receive) {
  auto start = Clock::now();
  auto tx = asio::co_spawn(io, send(), asio::use_future);
  auto rx = asio::co_spawn(io, receive(), asio::use_future);
  tx.get();
  uint64_t got = rx.get();
  double mib = static_cast<double>(got) / (1024.0 * 1024.0);
  return mib / seconds(Clock::now() - start);
}

}  // namespace

int main() {
  vantor::testkit::TempConfigHome home;
  cfg::Config::set_option("verification-method", "use-permanent-password");
  cfg::Config::set_permanent_password("Bench-password-1");
  spdlog::set_level(spdlog::level::warn);

  asio::io_context io;
  auto work = asio::make_work_guard(io);
  std::vector<std::thread> threads;
  for (int i = 0; i < 4; ++i) threads.emplace_back([&] { io.run(); });

  auto server = std::make_shared<vantor::server::SharedServer>();
  tcp::acceptor listener(io, {asio::ip::address_v4::loopback(), 0});
  asio::co_spawn(io, vantor::server::serve_direct_access_listener(server, listener), asio::detached);
  const auto endpoint = listener.local_endpoint();

  // Logins: 8 peers at a time (under the per-address limit of unauthenticated connections).
  constexpr int kLogins = 400, kParallel = 8;
  auto start = Clock::now();
  int ok = 0;
  for (int done = 0; done < kLogins; done += kParallel) {
    std::vector<std::future<bool>> batch;
    for (int i = 0; i < kParallel; ++i) batch.push_back(asio::co_spawn(io, one_login(endpoint, "Bench-password-1"), asio::use_future));
    for (auto& f : batch) ok += f.get();
  }
  std::printf("server_login_handshakes %.1f per_s\n", ok / seconds(Clock::now() - start));
  std::printf("server_login_failures %d count\n", kLogins - ok);

  tcp::acceptor echo(io, {asio::ip::address_v4::loopback(), 0});
  asio::co_spawn(io, echo_server(echo), asio::detached);
  const auto echo_port = echo.local_endpoint().port();

  // Baseline: the same bytes through a plain loopback socket to the echo server.
  tcp::socket direct(io);
  direct.connect(echo.local_endpoint());
  direct.set_option(tcp::no_delay(true));
  double direct_rate = echo_throughput(
      io,
      [&]() -> Task<void> {
        std::vector<uint8_t> chunk(kChunk, 7);
        for (uint64_t sent = 0; sent < kForwardBytes; sent += kChunk) co_await asio::async_write(direct, asio::buffer(chunk), asio::use_awaitable);
      },
      [&]() -> Task<uint64_t> {
        std::vector<uint8_t> buf(kChunk);
        uint64_t got = 0;
        while (got < kForwardBytes) got += co_await direct.async_read_some(asio::buffer(buf), asio::use_awaitable);
        co_return got;
      });
  std::printf("direct_tcp_echo %.1f MiB_per_s\n", direct_rate);

  // The forwarded port: sealed frames to the controlled side, relayed to the echo server.
  auto peer = asio::co_spawn(io, ServerTestPeer::connect(endpoint), asio::use_future).get();
  if (!peer) return 1;
  auto lr = (*peer)->login_request("Bench-password-1");
  lr.mutable_port_forward()->set_host("127.0.0.1");
  lr.mutable_port_forward()->set_port(echo_port);
  auto logged_in = asio::co_spawn(io, [&]() -> Task<bool> {
    co_await (*peer)->send_login(lr);
    auto r = co_await (*peer)->next_login_response();
    co_return r && r->has_peer_info();
  }(), asio::use_future).get();
  if (!logged_in) return 1;
  auto& stream = (*peer)->stream();
  stream.set_raw();
  double forward_rate = echo_throughput(
      io,
      [&]() -> Task<void> {
        std::vector<uint8_t> chunk(kChunk, 7);
        for (uint64_t sent = 0; sent < kForwardBytes; sent += kChunk) co_await stream.send_bytes(chunk);
      },
      [&]() -> Task<uint64_t> {
        uint64_t got = 0;
        while (got < kForwardBytes) {
          auto frame = co_await stream.next();
          if (!frame || !*frame) break;
          got += (*frame)->size();
        }
        co_return got;
      });
  std::printf("forwarded_port_echo %.1f MiB_per_s\n", forward_rate);
  std::printf("forwarded_port_vs_direct %.2f ratio\n", forward_rate / direct_rate);

  peer->reset();
  listener.close();
  echo.close();
  work.reset();
  io.stop();
  for (auto& t : threads) t.join();
  return 0;
}
