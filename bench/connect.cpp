// Time from the start of a session to its secured peer stream on loopback, per leg: a
// controlled side in this process registers with a test rendezvous server through its
// mediator, and controlling sessions ask for it by ID (TCP punch, reliable UDP, forced relay)
// or dial its address directly. Prints "name value unit" lines (median and slowest of the
// runs of each leg).

#include "libs/zqh_common/src/config/config.h"
#include "libs/zqh_common/src/config/local_config.h"
#include "src/client/headless_sink.h"
#include "src/client/session.h"
#include "src/rendezvous_mediator/mediator.h"
#include "tests/fixtures/config_home.h"
#include "tests/fixtures/local_server.h"
#include "tests/fixtures/test_rendezvous_server.h"
#include "tests/fixtures/xvfb.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include <algorithm>
#include <cstdio>
#include <map>
#include <thread>

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
namespace cfg = zqh_common::config;
using vantor::client::HeadlessSink;
using vantor::testkit::TestRendezvousServer;

constexpr const char* kPassword = "bench-password-1";
constexpr int kRuns = 15;

struct Leg {
  const char* name;
  std::map<std::string, std::string> options;
  bool by_id;
  const char* suffix;
  const char* expected;
};

// Milliseconds from start() to "connection_ready", or a negative value when it did not come
// or came over another leg.
double time_to_stream(const std::string& peer, const char* expected) {
  auto sink = std::make_shared<HeadlessSink>();
  vantor::client::SessionConfig config;
  config.peer_id = peer;
  config.password = kPassword;
  config.sink = sink;
  auto session = vantor::client::Session::create(std::move(config));
  sink->accept_insecure(session);
  const auto start = Clock::now();
  session->start();
  auto ready = sink->wait_event("connection_ready", 30s);
  const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  session->close();
  if (!ready || ready->fields["stream_type"] != expected) return -1;
  return ms;
}

}  // namespace

int main() {
  vantor::testkit::TempConfigHome home;
  vantor::testkit::XvfbServer xvfb(640, 480);
  if (!xvfb.running()) {
    std::fprintf(stderr, "no Xvfb\n");
    return 1;
  }
  vantor::testkit::DisplayEnv display(xvfb.name());
  cfg::Config::set_permanent_password(kPassword);

  TestRendezvousServer::Options options;
  options.mode = TestRendezvousServer::Mode::Rendezvous;
  options.local_addr_rule = TestRendezvousServer::LocalAddrRule::Never;
  options.record_events = false;
  TestRendezvousServer rv(options);
  cfg::Config::set_option("custom-rendezvous-server", rv.address());
  cfg::Config::set_option("key", rv.key_base64());
  cfg::LocalConfig::set_option("access_token", "bench-token");
  const std::string id = cfg::Config::get_id();

  vantor::testkit::LocalServer server;
  boost::asio::co_spawn(server.io, vantor::rendezvous_mediator::run_mediator(rv.address(), server.record),
                        boost::asio::detached);
  for (int i = 0; i < 400 && rv.signed_pk(id).empty(); ++i) std::this_thread::sleep_for(25ms);
  if (rv.signed_pk(id).empty()) {
    std::fprintf(stderr, "the controlled side did not register\n");
    return 1;
  }

  const Leg legs[] = {
      {"dialled_tcp", {}, false, "", "TCP"},
      {"tcp_punch", {}, true, "", "TCP"},
      {"udp_kcp", {{"enable-udp-punch", "Y"}, {"enable-tcp-punch", "N"}}, true, "", "UDP"},
      {"relay", {}, true, "/r", "Relay"},
  };
  int failures = 0;
  for (const auto& leg : legs) {
    cfg::LocalConfig::set_option("enable-udp-punch", "");
    cfg::LocalConfig::set_option("enable-tcp-punch", "");
    for (const auto& [key, value] : leg.options) cfg::LocalConfig::set_option(key, value);
    const std::string peer = leg.by_id ? id + leg.suffix : server.address();
    std::vector<double> times;
    for (int run = 0; run < kRuns; ++run) {
      const double ms = time_to_stream(peer, leg.expected);
      if (ms < 0) {
        ++failures;
      } else {
        times.push_back(ms);
      }
      // The controlled side lets go of the closed connection before the next one.
      std::this_thread::sleep_for(300ms);
    }
    std::sort(times.begin(), times.end());
    if (times.empty()) {
      std::printf("connect_%s_failed %d runs\n", leg.name, kRuns);
      continue;
    }
    std::printf("connect_%s_p50 %.1f ms\n", leg.name, times[times.size() / 2]);
    std::printf("connect_%s_max %.1f ms\n", leg.name, times.back());
    std::fflush(stdout);
  }
  std::printf("connect_failed_runs %d runs\n", failures);
  vantor::rendezvous_mediator::STOP_MEDIATORS = true;
  std::this_thread::sleep_for(1500ms);
  return 0;
}
