// A forwarded port end to end, as a local client sees it: a controlling session forwards a
// loopback port to an echo service beside an in-process controlled side, over a peer
// connection of its own ("plain") and over the multiplexed tunnel. Each prints its echo
// throughput next to a direct loopback copy of the same bytes to the same echo service, and
// the ratio. Prints "name value unit" lines; a case whose echo falls short prints no figures
// but says on stderr what it got and why it stopped, with what the session showed its user,
// and the benchmark exits with 1. Log lines at warning level and above (or what $VANTOR_LOG
// asks for) go to stderr.

#include "libs/zqh_common/src/config/config.h"
#include "libs/zqh_common/src/config/local_config.h"
#include "libs/zqh_common/src/lib/log.h"
#include "src/client/headless_sink.h"
#include "src/client/session.h"
#include "tests/fixtures/config_home.h"
#include "tests/fixtures/local_server.h"
#include "tests/fixtures/loopback.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/write.hpp>

#include <spdlog/sinks/stdout_sinks.h>
#include <spdlog/spdlog.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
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

// `kTotal` bytes written by one thread while this one reads the echo back.
struct Echo {
  uint64_t got = 0;
  double seconds = 0;
  std::string why;  // why the echo fell short, empty when it came back whole

  double rate() const { return static_cast<double>(kTotal) / (1024.0 * 1024.0) / seconds; }
};

Echo echo_back(tcp::socket& socket) {
  socket.set_option(tcp::no_delay(true));
  auto start = Clock::now();
  uint64_t sent = 0;
  boost::system::error_code write_ec;
  std::thread writer([&] {
    std::vector<uint8_t> chunk(kChunk, 7);
    while (sent < kTotal && !write_ec) sent += asio::write(socket, asio::buffer(chunk), write_ec);
  });
  std::vector<uint8_t> buf(256 * 1024);
  Echo result;
  boost::system::error_code read_ec;
  while (result.got < kTotal && !read_ec) result.got += socket.read_some(asio::buffer(buf), read_ec);
  writer.join();
  result.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  if (result.got < kTotal) {
    result.why = "echoed " + std::to_string(result.got) + " of " + std::to_string(kTotal) + " bytes (" +
                 std::to_string(sent) + " written) in " + std::to_string(result.seconds) +
                 " s; read: " + read_ec.message() + (write_ec ? "; write: " + write_ec.message() : "");
  }
  return result;
}

// The echo of `port`, or why there was none.
Echo echo_through(asio::io_context& io, uint16_t port) {
  auto socket = connect_local(io, port);
  if (!socket) return {.why = "nothing accepted on port " + std::to_string(port)};
  return echo_back(*socket);
}

uint16_t free_port() {
  asio::io_context io;
  tcp::acceptor a(io, tcp::endpoint(asio::ip::address_v4::loopback(), 0));
  return a.local_endpoint().port();
}

// The echo through a forward of a new session, multiplexed or not; a shortfall also names what
// the session showed its user.
Echo forwarded_echo(const vantor::testkit::LocalServer& server, uint16_t echo_port, bool mux) {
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
  Echo result = echo_through(io, port);
  session->close();
  if (!result.why.empty()) {
    for (const auto& box : sink->boxes()) result.why += "; shown: " + box.type + " \"" + box.title + ": " + box.text + "\"";
  }
  return result;
}

}  // namespace

int main() {
  vantor::testkit::TempConfigHome home;
  cfg::Config::set_option("verification-method", "use-permanent-password");
  cfg::Config::set_permanent_password(kPassword);
  zqh_common::log::add_sink(std::make_shared<spdlog::sinks::stderr_sink_mt>());
  const char* wanted = std::getenv(zqh_common::log::kFilterEnv);
  auto filter = zqh_common::log::parse_filter(wanted ? wanted : "warn");
  zqh_common::log::set_filter(filter ? *filter : *zqh_common::log::parse_filter("warn"));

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
    const Echo direct = echo_through(io, echo_port);
    if (direct.why.empty()) {
      std::printf("direct_tcp_echo %.1f MiB_per_s\n", direct.rate());
    } else {
      ++failed;
      std::fprintf(stderr, "direct_tcp_echo failed: %s\n", direct.why.c_str());
    }
    for (bool mux : {false, true}) {
      const char* name = mux ? "tunnel" : "plain";
      const Echo forwarded = forwarded_echo(server, echo_port, mux);
      if (!forwarded.why.empty()) {
        ++failed;
        std::fprintf(stderr, "forwarded_%s_echo failed: %s\n", name, forwarded.why.c_str());
        continue;
      }
      std::printf("forwarded_%s_echo %.1f MiB_per_s\n", name, forwarded.rate());
      if (direct.why.empty()) std::printf("forwarded_%s_vs_direct %.2f ratio\n", name, forwarded.rate() / direct.rate());
    }
  }

  asio::post(echo_io, [&] { echo.close(); });
  work.reset();
  echo_thread.join();
  return failed == 0 ? 0 : 1;
}
