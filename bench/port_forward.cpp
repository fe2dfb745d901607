// A forwarded port end to end, as a local client sees it: a controlling session forwards a
// loopback port to an echo service beside an in-process controlled side, over a peer
// connection of its own ("plain") and over the multiplexed tunnel. Each prints its echo
// throughput next to a direct loopback copy of the same bytes to the same echo service, and
// the ratio. Prints "name value unit" lines.

#include "libs/zqh_common/src/config/config.h"
#include "libs/zqh_common/src/config/local_config.h"
#include "src/client/headless_sink.h"
#include "src/client/session.h"
#include "tests/fixtures/config_home.h"
#include "tests/fixtures/local_server.h"
#include "tests/fixtures/loopback.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/write.hpp>

#include <spdlog/spdlog.h>

#include <chrono>
#include <cstdio>
#include <optional>
#include <thread>

namespace {

namespace asio = boost::asio;
namespace cfg = zqh_common::config;
using asio::ip::tcp;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;
using vantor::testing::connect_local;
using vantor::testing::echo_server;

constexpr const char* kPassword = "Bench-password-1";
constexpr size_t kChunk = 64 * 1024;
constexpr uint64_t kTotal = uint64_t{256} << 20;

// MiB/s of `kTotal` bytes written by one thread while this one reads the echo back; 0 when
// the echo fell short.
double echo_rate(tcp::socket& socket) {
  socket.set_option(tcp::no_delay(true));
  auto start = Clock::now();
  std::thread writer([&] {
    std::vector<uint8_t> chunk(kChunk, 7);
    boost::system::error_code ec;
    for (uint64_t sent = 0; sent < kTotal && !ec; sent += kChunk) asio::write(socket, asio::buffer(chunk), ec);
  });
  std::vector<uint8_t> buf(256 * 1024);
  uint64_t got = 0;
  while (got < kTotal) {
    boost::system::error_code ec;
    got += socket.read_some(asio::buffer(buf), ec);
    if (ec) break;
  }
  writer.join();
  if (got < kTotal) return 0;
  return static_cast<double>(kTotal) / (1024.0 * 1024.0) / std::chrono::duration<double>(Clock::now() - start).count();
}

uint16_t free_port() {
  asio::io_context io;
  tcp::acceptor a(io, tcp::endpoint(asio::ip::address_v4::loopback(), 0));
  return a.local_endpoint().port();
}

// The rate through a forward of a new session, multiplexed or not.
double forwarded_rate(const vantor::testkit::LocalServer& server, uint16_t echo_port, bool mux) {
  cfg::LocalConfig::set_option("enable-port-forward-mux", mux ? "Y" : "N");
  auto sink = std::make_shared<vantor::client::HeadlessSink>();
  const uint16_t port = free_port();
  vantor::client::SessionConfig config;
  config.peer_id = server.address();
  config.password = kPassword;
  config.conn_type = zqh::PORT_FORWARD;
  config.args = {std::to_string(port), "127.0.0.1", std::to_string(echo_port)};
  config.sink = sink;
  auto session = vantor::client::Session::create(std::move(config));
  sink->accept_insecure(session);
  session->start();
  asio::io_context io;
  double rate = 0;
  if (auto socket = connect_local(io, port)) rate = echo_rate(*socket);
  session->close();
  return rate;
}

}  // namespace

int main() {
  vantor::testkit::TempConfigHome home;
  cfg::Config::set_option("verification-method", "use-permanent-password");
  cfg::Config::set_permanent_password(kPassword);
  spdlog::set_level(spdlog::level::warn);

  asio::io_context echo_io;
  auto work = asio::make_work_guard(echo_io);
  tcp::acceptor echo(echo_io, {asio::ip::address_v4::loopback(), 0});
  asio::co_spawn(echo_io, echo_server(echo), asio::detached);
  std::thread echo_thread([&] { echo_io.run(); });
  const uint16_t echo_port = echo.local_endpoint().port();

  int failed = 0;
  {
    vantor::testkit::LocalServer server;
    asio::io_context io;
    auto direct = connect_local(io, echo_port);
    const double direct_rate = direct ? echo_rate(*direct) : 0;
    std::printf("direct_tcp_echo %.1f MiB_per_s\n", direct_rate);
    for (bool mux : {false, true}) {
      const char* name = mux ? "tunnel" : "plain";
      const double rate = forwarded_rate(server, echo_port, mux);
      if (rate == 0) ++failed;
      std::printf("forwarded_%s_echo %.1f MiB_per_s\n", name, rate);
      std::printf("forwarded_%s_vs_direct %.2f ratio\n", name, direct_rate > 0 ? rate / direct_rate : 0.0);
    }
  }

  asio::post(echo_io, [&] { echo.close(); });
  work.reset();
  echo_thread.join();
  return failed == 0 ? 0 : 1;
}
