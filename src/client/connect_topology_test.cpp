// test-label: client
// test-resource: pulseaudio
// Connecting across real NATs, in network namespaces of this test: two sites behind
// masquerading routers and a public namespace between them (tests/fixtures/nat_sites.h).
// The rendezvous and relay servers run in "pub", the controlled side in "b", the controlling side
// (and the NAT test) in "a" or "b", each a helper process of this program under `ip netns exec`.
// Nothing leaves these namespaces; they are removed at the end, also after a failure.
#include <gtest/gtest.h>

#include "libs/zqh_common/src/config/config.h"
#include "libs/zqh_common/src/config/local_config.h"
#include "src/client/headless_sink.h"
#include "src/client/peer_online.h"
#include "src/client/session.h"
#include "src/common/ipc_services.h"
#include "src/common/network_tests.h"
#include "libs/zqh_common/src/async/clock.h"
#include "src/rendezvous_mediator/mediator.h"
#include "tests/fixtures/ci.h"
#include "tests/fixtures/config_home.h"
#include "tests/fixtures/local_server.h"
#include "tests/fixtures/nat_sites.h"
#include "tests/fixtures/run_task.h"
#include "tests/fixtures/test_main.h"
#include "tests/fixtures/test_rendezvous_server.h"
#include "tests/fixtures/xvfb.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include <csignal>
#include <cstdio>
#include <sstream>

namespace vantor::client {
namespace {

using namespace std::chrono_literals;
namespace cfg = zqh_common::config;
using testkit::NetworkNamespaces;

constexpr const char* kPassword = "Correct-Horse-7";
constexpr const char* kPeerId = "300000001";
using testkit::kServerIp;

using testkit::StopSignal;

// The rendezvous and relay servers on `args[0]`; prints "<address> <key>", serves until stopped.
VANTOR_TEST_HELPER(topology_rendezvous) {
  StopSignal stop;
  testkit::TestRendezvousServer::Options options;
  options.mode = testkit::TestRendezvousServer::Mode::Rendezvous;
  options.address = args.at(0);
  testkit::TestRendezvousServer server(options);
  std::printf("%s %s\n", server.address().c_str(), server.key_base64().c_str());
  std::fflush(stdout);
  stop.wait();
  return 0;
}

// One NAT test against server `args[0]` (with a SOCKS proxy configured when `args[1]` is
// "proxy"); prints the stored NAT type.
VANTOR_TEST_HELPER(topology_nat_type) {
  testkit::TempConfigHome home;
  cfg::Config::set_option("custom-rendezvous-server", args.at(0));
  if (args.at(1) == "proxy") {
    cfg::Config::set_socks(cfg::Socks5Server{std::string(kServerIp) + ":1080", "", ""});
    common::nat_test_loop();
  } else {
    auto tested = testing::run_task(common::probe_nat_type());
    if (!tested) std::printf("error %s\n", tested.error().message.c_str());
  }
  std::printf("%d\n", cfg::Config::get_nat_type());
  return 0;
}

// The controlled side with id kPeerId, registered with server `args[0]` (key `args[1]`), until stopped.
VANTOR_TEST_HELPER(topology_controlled) {
  StopSignal stop;
  testkit::TempConfigHome home;
  cfg::Config::set_id(kPeerId);
  cfg::Config::set_option("custom-rendezvous-server", args.at(0));
  cfg::Config::set_option("key", args.at(1));
  if (!cfg::Config::set_permanent_password(kPassword)) return 2;
  rendezvous_mediator::STOP_MEDIATORS = false;
  {
    testkit::LocalServer server;
    boost::asio::co_spawn(server.io, rendezvous_mediator::run_mediator(args.at(0), server.record),
                          boost::asio::detached);
    stop.wait();
    rendezvous_mediator::STOP_MEDIATORS = true;
  }
  return 0;
}

using testkit::ServiceStillTestingNat;

// A session to kPeerId through server `args[0]` (key `args[1]`) with the local options
// `args[2..]` ("name=value"), once the server reports the peer online. Prints
// "<stream type> <direct> <picture: yes|no>", or "failed <last message>".
VANTOR_TEST_HELPER(topology_controlling) {
  testkit::TempConfigHome home;
  cfg::Config::set_option("custom-rendezvous-server", args.at(0));
  cfg::Config::set_option("key", args.at(1));
  // A signed-in user: the exchange secures its rendezvous connection.
  cfg::LocalConfig::set_option("access_token", "account-token");
  ServiceStillTestingNat service;
  common::set_ipc_services(&service);
  for (size_t i = 2; i < args.size(); ++i) {
    const auto eq = args[i].find('=');
    cfg::LocalConfig::set_option(args[i].substr(0, eq), args[i].substr(eq + 1));
  }
  bool online = false;
  for (int i = 0; i < 300 && !online; ++i) {
    testing::run_task(query_online_states(args.at(0), {kPeerId}, [&](const auto& on, const auto&) { online = !on.empty(); }));
    if (!online) std::this_thread::sleep_for(100ms);
  }
  if (!online) {
    std::printf("failed the controlled side never came online\n");
    return 1;
  }
  auto sink = std::make_shared<HeadlessSink>();
  SessionConfig config;
  config.peer_id = kPeerId;
  config.password = kPassword;
  config.sink = sink;
  auto session = Session::create(std::move(config));
  session->start();
  auto ready = sink->wait_event("connection_ready", 90s);
  if (!ready) {
    std::printf("failed %s\n", sink->boxes().empty() ? "(no message)" : sink->boxes().back().text.c_str());
  } else {
    const bool picture = sink->wait_for(30s, [](const HeadlessSink& s) { return s.picture(0).has_value(); });
    auto text = [](const nlohmann::json& j) { return j.is_string() ? j.get<std::string>() : j.dump(); };
    std::printf("%s %s %s\n", text(ready->fields["stream_type"]).c_str(), text(ready->fields["direct"]).c_str(),
                picture ? "yes" : "no");
  }
  std::fflush(stdout);
  session->close();
  session.reset();
  common::set_ipc_services(nullptr);
  return 0;
}

using testkit::Nat;

class NatTopology : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    server.clear();
    key.clear();
    missing_tool = false;
    if (::geteuid() != 0) {
      skip_reason = "needs root for network namespaces";
      return;
    }
    for (const char* tool : {"ip", "iptables", "sysctl"}) {
      if (!testkit::find_program(tool)) {
        skip_reason = std::string("no ") + tool + " (iproute2, iptables, procps)";
        missing_tool = true;
        return;
      }
    }
    net = new NetworkNamespaces("vt-nat");
    if (!build()) {
      skip_reason = "cannot build the namespaces (veth, routes, NAT): the kernel may lack them";
      missing_tool = true;
      delete net;
      net = nullptr;
      return;
    }
    rendezvous = std::make_unique<testkit::ChildProcess>(
        net->exec("pub", testkit::helper_command("topology_rendezvous", {kServerIp})));
    auto line = rendezvous->read_line(20s);
    if (!line) {
      skip_reason = "the rendezvous server did not start";
      return;
    }
    std::istringstream fields(*line);
    fields >> server >> key;
    xvfb = std::make_unique<testkit::XvfbServer>(640, 480);
  }
  static void TearDownTestSuite() {
    rendezvous.reset();
    xvfb.reset();
    delete net;  // after every program in it has ended
    net = nullptr;
  }

  void SetUp() override {
    if (server.empty()) {
      if (missing_tool) VANTOR_SKIP_UNLESS_CI(skip_reason);
      GTEST_SKIP() << skip_reason;
    }
    ASSERT_TRUE(xvfb->running());
  }

  static bool build() { return testkit::build_nat_sites(*net); }
  static bool set_nat(const std::string& router, Nat nat) { return testkit::set_site_nat(*net, router, nat); }

  // The first output line of helper `helper` run in namespace `host`.
  static std::string run_helper(const std::string& host, const std::string& helper, const std::vector<std::string>& args,
                                std::chrono::seconds limit) {
    testkit::ChildProcess child(net->exec(host, testkit::helper_command(helper, args)));
    auto line = child.read_line(limit);
    return line ? *line : "(no output)";
  }

  static inline NetworkNamespaces* net = nullptr;
  static inline std::string skip_reason;
  static inline bool missing_tool = false;
  static inline std::unique_ptr<testkit::ChildProcess> rendezvous;
  static inline std::unique_ptr<testkit::XvfbServer> xvfb;
  static inline std::string server, key;
};

TEST_F(NatTopology, NatTypeSeenBehindEachKindOfRouter) {
  struct Case {
    const char* name;
    Nat nat;
    const char* proxy;
    int32_t type;
  } cases[] = {
      {"port-preserving", Nat::PortPreserving, "", zqh::ASYMMETRIC},
      {"random ports", Nat::Random, "", zqh::SYMMETRIC},
      // With a proxy nothing is tested: the server is never asked, the type is stored at once.
      {"proxy", Nat::PortPreserving, "proxy", zqh::SYMMETRIC},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(set_nat("rb", c.nat));
    EXPECT_EQ(run_helper("b", "topology_nat_type", {server, c.proxy}, 30s), std::to_string(c.type));
  }
}

struct SessionCase {
  const char* name;
  Nat controlled_nat;
  std::vector<std::string> options;  // local options of the controlling side
  const char* expected;              // "<stream type> <direct> <picture>"
};

void PrintTo(const SessionCase& c, std::ostream* os) { *os << c.name; }

class NatTopologySession : public NatTopology, public ::testing::WithParamInterface<SessionCase> {};

TEST_P(NatTopologySession, SessionByIdTakesTheLegTheNatsAllow) {
  const auto& c = GetParam();
  ASSERT_TRUE(set_nat("rb", c.controlled_nat));
  // Started after the rule changed, so its mappings follow the new rule.
  testkit::ChildProcess controlled(net->exec("b", testkit::helper_command("topology_controlled", {server, key})),
                                   testkit::ChildProcess::Output::Discard, {{"DISPLAY", xvfb->name()}});
  std::vector<std::string> args{server, key};
  args.insert(args.end(), c.options.begin(), c.options.end());
  EXPECT_EQ(run_helper("a", "topology_controlling", args, 180s), c.expected);
}

const SessionCase kSessionCases[] = {
    {"UdpThroughPortPreservingNats", Nat::PortPreserving, {"enable-udp-punch=Y", "enable-tcp-punch=N"}, "UDP true yes"},
    // A punch cannot pass a NAT that picks a new port for every destination: the relay carries it.
    {"RelayedWhenTheControlledSideRandomisesPorts", Nat::Random, {"enable-udp-punch=Y", "enable-tcp-punch=N"},
     "Relay false yes"},
    // Global IPv6 addresses on both hosts, routed without NAT.
    {"Ipv6BetweenGlobalHosts",
     Nat::Random,
     {"enable-ipv6-punch=Y", "enable-udp-punch=N", "enable-tcp-punch=N"},
     "IPv6 true yes"},
};
INSTANTIATE_TEST_SUITE_P(Legs, NatTopologySession, ::testing::ValuesIn(kSessionCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace vantor::client
