// Time from the start of a session to its secured peer stream on loopback, per leg: a
// controlled side in this process registers with a test rendezvous server through its
// mediator, and controlling sessions ask for it by ID (TCP punch, reliable UDP, forced relay)
// or dial its address directly. Prints "name value unit" lines (median and slowest of the
// runs of each leg), then the frames and bytes per second a session receives over the
// reliable-UDP (KCP) leg next to the TCP leg while the screen keeps changing, and whether the
// goals are met (TCP punch under 200 ms; KCP frame rate within 10 % of TCP's). As root, it
// also times sessions between the two sites of tests/fixtures/nat_sites.h: over UDP through
// port-preserving NATs, and relayed when the controlled side's NAT picks random ports (the
// punch gives up first). There the roles are this program again, under `ip netns exec`.

#include "libs/zqh_common/src/config/config.h"
#include "libs/zqh_common/src/config/local_config.h"
#include "src/client/headless_sink.h"
#include "src/client/session.h"
#include "src/rendezvous_mediator/mediator.h"
#include "src/client/peer_online.h"
#include "src/common/ipc_services.h"
#include "libs/zqh_common/src/async/clock.h"
#include "tests/fixtures/child_process.h"
#include "tests/fixtures/config_home.h"
#include "tests/fixtures/nat_sites.h"
#include "tests/fixtures/run_task.h"
#include "tests/fixtures/local_server.h"
#include "tests/fixtures/test_rendezvous_server.h"
#include "tests/fixtures/x_painter.h"
#include "tests/fixtures/xvfb.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <csignal>
#include <filesystem>
#include <map>
#include <sstream>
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
  if (!ready || ready->fields["stream_type"] != expected) {
    std::fprintf(stderr, "run over %s instead of %s\n", ready ? ready->fields["stream_type"].dump().c_str() : "nothing",
                 expected);
    return -1;
  }
  return ms;
}

struct Rates {
  double frames_per_s = -1;
  double bytes_per_s = -1;
};

// The session's status ticks report "<kB>kB/s" of received data each second.
double mean_speed(const std::vector<HeadlessSink::Event>& events, size_t from) {
  double sum = 0;
  int n = 0;
  for (size_t i = from; i < events.size(); ++i) {
    if (events[i].name != "update_quality_status" || !events[i].fields.contains("speed")) continue;
    sum += std::atof(events[i].fields["speed"].get<std::string>().c_str()) * 1024.0;
    ++n;
  }
  return n ? sum / n : -1;
}

// Frames decoded and bytes received per second over `window`, after a warm-up, while a
// painter keeps changing the whole screen; negative when the session came over another leg.
Rates stream_rates(const std::string& peer, const char* expected, const std::string& display,
                   std::chrono::seconds window) {
  auto sink = std::make_shared<HeadlessSink>();
  vantor::client::SessionConfig config;
  config.peer_id = peer;
  config.password = kPassword;
  config.sink = sink;
  auto session = vantor::client::Session::create(std::move(config));
  sink->accept_insecure(session);
  std::atomic<bool> stop = false;
  std::thread painter([&] {
    vantor::testkit::XPainter x(display);
    for (unsigned i = 0; !stop && x.ok(); ++i) {
      // Many small rectangles of unrelated colours: content that does not compress to nothing.
      for (unsigned r = 0; r < 300; ++r) {
        const unsigned k = i * 300 + r;
        x.fill(static_cast<int>(k * 37 % 620), static_cast<int>(k * 53 % 460), 20, 20, (k * 2654435761u) & 0xffffff);
      }
      std::this_thread::sleep_for(10ms);
    }
  });
  session->start();
  Rates rates;
  auto ready = sink->wait_event("connection_ready", 30s);
  if (ready && ready->fields["stream_type"] == expected &&
      sink->wait_for(20s, [](const HeadlessSink& s) { return s.picture(0).has_value(); })) {
    std::this_thread::sleep_for(3s);  // the codec and frame rate settle
    const auto frames_before = sink->picture(0)->count;
    const size_t events_before = sink->events().size();
    const auto start = Clock::now();
    std::this_thread::sleep_for(window);
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    rates.frames_per_s = static_cast<double>(sink->picture(0)->count - frames_before) / seconds;
    rates.bytes_per_s = mean_speed(sink->events(), events_before);
  }
  stop = true;
  painter.join();
  session->close();
  return rates;
}

// --- the roles of the namespace runs ----------------------------------------------------

using vantor::testkit::StopSignal;

constexpr const char* kNatPeerId = "300000001";

int role_rendezvous(const std::string& address) {
  StopSignal stop;
  TestRendezvousServer::Options options;
  options.mode = TestRendezvousServer::Mode::Rendezvous;
  options.record_events = false;
  options.address = address;
  TestRendezvousServer server(options);
  std::printf("%s %s\n", server.address().c_str(), server.key_base64().c_str());
  std::fflush(stdout);
  stop.wait();
  return 0;
}

int role_controlled(const std::string& rv, const std::string& key) {
  StopSignal stop;
  vantor::testkit::TempConfigHome home;
  cfg::Config::set_id(kNatPeerId);
  cfg::Config::set_option("custom-rendezvous-server", rv);
  cfg::Config::set_option("key", key);
  cfg::Config::set_permanent_password(kPassword);
  {
    vantor::testkit::LocalServer server;
    boost::asio::co_spawn(server.io, vantor::rendezvous_mediator::run_mediator(rv, server.record),
                          boost::asio::detached);
    stop.wait();
    vantor::rendezvous_mediator::STOP_MEDIATORS = true;
  }
  return 0;
}

using vantor::testkit::ServiceStillTestingNat;

// Prints the time of each of `runs` sessions to kNatPeerId (negative: none, or another leg).
int role_controlling(const std::string& rv, const std::string& key, int runs, const char* expected,
                     const std::vector<std::string>& options) {
  vantor::testkit::TempConfigHome home;
  cfg::Config::set_option("custom-rendezvous-server", rv);
  cfg::Config::set_option("key", key);
  cfg::LocalConfig::set_option("access_token", "bench-token");
  for (const auto& o : options) cfg::LocalConfig::set_option(o.substr(0, o.find('=')), o.substr(o.find('=') + 1));
  ServiceStillTestingNat service;
  vantor::common::set_ipc_services(&service);
  bool online = false;
  for (int i = 0; i < 300 && !online; ++i) {
    vantor::testing::run_task(vantor::client::query_online_states(
        rv, {kNatPeerId}, [&](const auto& on, const auto&) { online = !on.empty(); }));
    if (!online) std::this_thread::sleep_for(100ms);
  }
  for (int run = 0; run < runs; ++run) {
    std::printf("%.1f\n", online ? time_to_stream(kNatPeerId, expected) : -1.0);
    std::fflush(stdout);
    std::this_thread::sleep_for(300ms);
  }
  vantor::common::set_ipc_services(nullptr);
  return 0;
}

std::vector<std::string> self_command(const std::vector<std::string>& args) {
  std::vector<std::string> argv{std::filesystem::read_symlink("/proc/self/exe").string(), "--role"};
  argv.insert(argv.end(), args.begin(), args.end());
  return argv;
}

void print_times(const std::string& name, std::vector<double> times, int runs) {
  const int failed = runs - static_cast<int>(times.size());
  std::sort(times.begin(), times.end());
  if (!times.empty()) {
    std::printf("%s_p50 %.1f ms\n", name.c_str(), times[times.size() / 2]);
    std::printf("%s_max %.1f ms\n", name.c_str(), times.back());
  }
  std::printf("%s_failed_runs %d runs\n", name.c_str(), failed);
  std::fflush(stdout);
}

// Sessions between the two NAT sites; nothing (with a note on stderr) without root or tools.
void namespace_runs(const std::string& display) {
  using vantor::testkit::Nat;
  if (::geteuid() != 0) {
    std::fprintf(stderr, "namespace runs skipped: not root\n");
    return;
  }
  vantor::testkit::NetworkNamespaces net("vt-bench");
  if (!vantor::testkit::build_nat_sites(net)) {
    std::fprintf(stderr, "namespace runs skipped: cannot build the NAT sites (ip, iptables, sysctl)\n");
    return;
  }
  std::string rv, key;
  {
    auto rendezvous = std::make_unique<vantor::testkit::ChildProcess>(
        net.exec("pub", self_command({"rendezvous", vantor::testkit::kServerIp})));
    auto line = rendezvous->read_line(20s);
    if (!line) return;
    std::istringstream(*line) >> rv >> key;
    struct Case {
      const char* name;
      Nat nat;
      const char* expected;
    } cases[] = {
        {"nat_connect_udp_kcp", Nat::PortPreserving, "UDP"},
        {"nat_connect_relay_after_failed_punch", Nat::Random, "Relay"},
    };
    constexpr int kNatRuns = 7;
    for (const auto& c : cases) {
      if (!vantor::testkit::set_site_nat(net, "rb", c.nat)) continue;
      vantor::testkit::ChildProcess controlled(net.exec("b", self_command({"controlled", rv, key})),
                                               vantor::testkit::ChildProcess::Output::Discard, {{"DISPLAY", display}});
      vantor::testkit::ChildProcess controlling(net.exec(
          "a", self_command({"controlling", rv, key, std::to_string(kNatRuns), c.expected, "enable-udp-punch=Y",
                             "enable-tcp-punch=N"})));
      std::vector<double> times;
      for (int run = 0; run < kNatRuns; ++run) {
        auto line = controlling.read_line(120s);
        if (!line) break;
        if (const double ms = std::atof(line->c_str()); ms >= 0) times.push_back(ms);
      }
      print_times(c.name, times, kNatRuns);
    }
  }  // the programs end before their namespaces go
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 2 && std::string(argv[1]) == "--role") {
    const std::string role = argv[2];
    std::vector<std::string> args(argv + 3, argv + argc);
    if (role == "rendezvous" && args.size() == 1) return role_rendezvous(args[0]);
    if (role == "controlled" && args.size() == 2) return role_controlled(args[0], args[1]);
    if (role == "controlling" && args.size() >= 4)
      return role_controlling(args[0], args[1], std::stoi(args[2]), argv[6], {args.begin() + 4, args.end()});
    std::fprintf(stderr, "unknown role\n");
    return 2;
  }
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
  double tcp_punch_p50 = -1;
  for (const auto& leg : legs) {
    cfg::LocalConfig::set_option("enable-udp-punch", "");
    cfg::LocalConfig::set_option("enable-tcp-punch", "");
    for (const auto& [key, value] : leg.options) cfg::LocalConfig::set_option(key, value);
    const std::string peer = leg.by_id ? id + leg.suffix : server.address();
    std::vector<double> times;
    int leg_failures = 0;
    for (int run = 0; run < kRuns; ++run) {
      const double ms = time_to_stream(peer, leg.expected);
      if (ms < 0) {
        ++failures;
        ++leg_failures;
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
    if (std::string(leg.name) == "tcp_punch") tcp_punch_p50 = times[times.size() / 2];
    std::printf("connect_%s_max %.1f ms\n", leg.name, times.back());
    std::printf("connect_%s_failed_runs %d runs\n", leg.name, leg_failures);
    std::fflush(stdout);
  }
  std::printf("connect_failed_runs %d runs\n", failures);

  // The same session stream over each leg: what it carries per second.
  const Leg stream_legs[] = {
      {"tcp", {{"enable-udp-punch", "N"}}, true, "", "TCP"},
      {"udp_kcp", {{"enable-udp-punch", "Y"}, {"enable-tcp-punch", "N"}}, true, "", "UDP"},
  };
  std::map<std::string, Rates> rates;
  for (const auto& leg : stream_legs) {
    cfg::LocalConfig::set_option("enable-udp-punch", "");
    cfg::LocalConfig::set_option("enable-tcp-punch", "");
    for (const auto& [key, value] : leg.options) cfg::LocalConfig::set_option(key, value);
    rates[leg.name] = stream_rates(id, leg.expected, xvfb.name(), 10s);
    std::printf("session_%s_frames_per_s %.1f frames/s\n", leg.name, rates[leg.name].frames_per_s);
    std::printf("session_%s_bytes_per_s %.0f B/s\n", leg.name, rates[leg.name].bytes_per_s);
    std::fflush(stdout);
    std::this_thread::sleep_for(300ms);
  }
  if (tcp_punch_p50 >= 0) std::printf("goal_tcp_punch_p50_under_200ms %d met\n", tcp_punch_p50 < 200 ? 1 : 0);
  const double tcp_fps = rates["tcp"].frames_per_s, kcp_fps = rates["udp_kcp"].frames_per_s;
  if (tcp_fps > 0 && kcp_fps >= 0) {
    std::printf("session_kcp_vs_tcp_frame_rate %.2f ratio\n", kcp_fps / tcp_fps);
    std::printf("goal_kcp_frame_rate_within_10pct %d met\n", kcp_fps >= 0.9 * tcp_fps ? 1 : 0);
  }
  namespace_runs(xvfb.name());
  vantor::rendezvous_mediator::STOP_MEDIATORS = true;
  std::this_thread::sleep_for(1500ms);
  return 0;
}
