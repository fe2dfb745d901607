// test-label: rendezvous
// LAN discovery scans in a network of the test's own: this program's namespace is the
// discovering host (veth "h0" on a bridge, plus a tun interface without a hardware address),
// two more namespaces are controlled sides running the answering listener on port 21119 in
// helper processes. Broadcasts never leave these namespaces.
#include "src/lan/discover.h"

#include "libs/base/src/wire/codec.h"
#include "libs/zqh_common/src/async/clock.h"
#include "libs/zqh_common/src/config/config.h"
#include "proto/rendezvous.pb.h"
#include "src/lan/lan.h"
#include "src/platform/linux/console_owner.h"
#include "tests/fixtures/ci.h"
#include "tests/fixtures/config_home.h"
#include "tests/fixtures/private_network.h"
#include "tests/fixtures/run_task.h"
#include "tests/fixtures/test_main.h"
#include "tests/fixtures/sanitizer.h"

#include <boost/asio/ip/udp.hpp>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <future>
#include <memory>
#include <thread>

namespace vantor::lan {
namespace {

namespace asio = boost::asio;
namespace cfg = zqh_common::config;
using udp = asio::ip::udp;
using cfg::DiscoveryPeer;
using namespace std::chrono_literals;

constexpr const char* kOwnMac = "02:00:5e:20:00:0a";
const char* const kSideMac[] = {"02:00:5e:20:00:0b", "02:00:5e:20:00:0c"};
const char* const kSideIp[] = {"10.99.0.11", "10.99.0.12"};
const char* const kSideId[] = {"100000001", "100000002"};
const auto kOwnIp = asio::ip::make_address("10.99.0.10");
const auto kTunIp = asio::ip::make_address("10.88.0.1");

// A controlled side: its own host name, id and configuration, answering until stopped.
VANTOR_TEST_HELPER(lan_answer) {
  if (::unshare(CLONE_NEWUTS) != 0 || ::sethostname(args.at(1).data(), args.at(1).size()) != 0) return 3;
  testkit::TempConfigHome home;
  cfg::Config::set_id(args.at(0));
  return start_lan_listener().message.empty() ? 0 : 2;
}

// A scan on a thread of its own, as the user interface runs it, in a process where no thread
// can start (a stack no system grants): 0 when the scan ended with the thread error.
VANTOR_TEST_HELPER(lan_scan_without_threads) {
  ::setenv("VANTOR_MIN_STACK", "1125899906842624", 1);
  testkit::TempConfigHome home;
  std::string error;
  std::thread scan([&] {
    auto result = testing::run_task(lan_discover(nullptr));
    if (!result) error = result.error().message;
  });
  scan.join();
  std::fprintf(stderr, "scan: %s\n", error.c_str());
  return error == "failed to spawn thread" ? 0 : 1;
}

std::string namespace_name(int side) { return "vt-lan-" + std::to_string(::getpid()) + "-" + std::to_string(side); }

std::string discovery(const std::string& cmd, const std::string& id, const std::string& mac = "",
                      const std::string& username = "") {
  zqh::RendezvousMessage m;
  auto* d = m.mutable_peer_discovery();
  d->set_cmd(cmd);
  d->set_id(id);
  d->set_mac(mac);
  d->set_username(username.empty() ? "user-" + id : username);
  d->set_hostname("host-" + id);
  d->set_platform("Linux");
  return base::encode(m);
}

class LanScan : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (::geteuid() != 0 || !testkit::PrivateNetwork::enter()) return;
    using testkit::PrivateNetwork;
    bool ok = PrivateNetwork::ip({"link", "add", "br0", "type", "bridge"}) && PrivateNetwork::ip({"link", "set", "br0", "up"}) &&
              PrivateNetwork::ip({"link", "add", "h0", "address", kOwnMac, "type", "veth", "peer", "name", "b0"}) &&
              PrivateNetwork::ip({"link", "set", "b0", "master", "br0", "up"}) &&
              PrivateNetwork::ip({"addr", "add", "10.99.0.10/24", "dev", "h0"}) && PrivateNetwork::ip({"link", "set", "h0", "up"}) &&
              PrivateNetwork::ip({"route", "add", "default", "dev", "h0"}) &&
              PrivateNetwork::ip({"tuntap", "add", "dev", "t0", "mode", "tun"}) &&
              PrivateNetwork::ip({"addr", "add", "10.88.0.1/24", "dev", "t0"}) && PrivateNetwork::ip({"link", "set", "t0", "up"});
    for (int i = 0; ok && i < 2; ++i) {
      const std::string ns = namespace_name(i + 1), h = "h" + std::to_string(i + 1), b = "b" + std::to_string(i + 1);
      namespaces_made += PrivateNetwork::ip({"netns", "add", ns});
      ok = PrivateNetwork::ip({"link", "add", h, "address", kSideMac[i], "type", "veth", "peer", "name", b}) &&
           PrivateNetwork::ip({"link", "set", b, "master", "br0", "up"}) && PrivateNetwork::ip({"link", "set", h, "netns", ns}) &&
           PrivateNetwork::ip({"-n", ns, "addr", "add", std::string(kSideIp[i]) + "/24", "dev", h}) &&
           PrivateNetwork::ip({"-n", ns, "link", "set", h, "up"}) && PrivateNetwork::ip({"-n", ns, "link", "set", "lo", "up"});
      if (ok) {
        auto ip = testkit::find_program("ip");
        std::vector<std::string> argv{ip->string(), "netns", "exec", ns};
        for (auto& a : testkit::helper_command("lan_answer", {kSideId[i], "side-" + std::to_string(i + 1)})) argv.push_back(a);
        sides[i] = std::make_unique<testkit::ChildProcess>(argv, testkit::ChildProcess::Output::Discard);
      }
    }
    network_ready = ok;
  }
  static void TearDownTestSuite() {
    for (auto& side : sides) side.reset();
    for (int i = 1; i <= namespaces_made; ++i) testkit::PrivateNetwork::ip({"netns", "del", namespace_name(i)});
  }

  void SetUp() override {
    if (!network_ready) VANTOR_SKIP_UNLESS_CI("needs root for network namespaces and the ip tool");
    // Each side answers unicast pings once its listener is bound. Only an answer from the side
    // pinged counts: one side's answer to an earlier ping may come while the next is pinged.
    asio::io_context io;
    udp::socket probe(io, udp::endpoint(udp::v4(), 0));
    std::array<char, 2048> buf;
    for (const char* ip : kSideIp) {
      const udp::endpoint side(asio::ip::make_address(ip), kDiscoveryPort);
      bool answered = false;
      for (int i = 0; i < 200 && !answered; ++i) {
        probe.send_to(asio::buffer(discovery("ping", "probe")), side);
        pollfd p{probe.native_handle(), POLLIN, 0};
        if (::poll(&p, 1, 50) != 1) continue;
        udp::endpoint from;
        probe.receive_from(asio::buffer(buf), from);
        answered = from.address() == side.address();
      }
      ASSERT_TRUE(answered) << ip << " never answered";
    }
    while (probe.available()) probe.receive(asio::buffer(buf));
  }

  static inline bool network_ready = false;
  static inline int namespaces_made = 0;
  static inline std::unique_ptr<testkit::ChildProcess> sides[2];
  testkit::TempConfigHome home;
  zqh_common::ManualClock clock;
  zqh_common::ScopedClock use_clock{clock};
};

TEST_F(LanScan, FindsEachControlledSideOnceAndKeepsTheOthersOffline) {
  const std::string user = platform::get_console_owner("-l");
  // Known from earlier scans: a peer that will not answer, and the first side under another user.
  const DiscoveryPeer gone{.id = "200000000", .username = "u", .hostname = "old", .platform = "Linux", .online = true, .ip_mac = {{"10.99.0.50", "02:00:00:00:00:50"}}};
  const DiscoveryPeer other_user{.id = kSideId[0], .username = user + "-other", .hostname = "x", .platform = "Linux", .online = true, .ip_mac = {}};
  const DiscoveryPeer earlier_same{.id = kSideId[1], .username = user, .hostname = "before", .platform = "Linux", .online = false, .ip_mac = {{"10.99.0.99", "02:00:00:00:00:99"}}};
  cfg::LanPeers::store({gone, other_user, earlier_same});

  std::atomic<int> pushes = 0;
  std::promise<void> first_push;
  auto scan = std::async(std::launch::async, [&] {
    return testing::run_task(lan_discover([&] {
      if (pushes++ == 0) first_push.set_value();
    }));
  });
  ASSERT_EQ(first_push.get_future().wait_for(10s), std::future_status::ready);
  // The other answers cross the bridge; the scan shows nothing until it ends, so a loaded machine
  // (a sanitizer build among a thousand tests) gets a generous real-time margin.
  std::this_thread::sleep_for(6000ms);
  clock.advance(3001ms);
  ASSERT_EQ(scan.wait_for(10s), std::future_status::ready);
  auto result = scan.get();
  ASSERT_TRUE(result) << result.error().message;
  EXPECT_EQ(pushes, 2) << "stored at the first answer, then not again before 300 ms, then at the end";

  auto peers = cfg::LanPeers::load();
  ASSERT_EQ(peers.size(), 4u);
  for (int i = 0; i < 2; ++i) {
    SCOPED_TRACE(kSideId[i]);
    auto found = std::count_if(peers.begin(), peers.begin() + 2, [&](const DiscoveryPeer& p) { return p.id == kSideId[i]; });
    ASSERT_EQ(found, 1) << "once, though it answered over two sockets";
    const auto& p = *std::find_if(peers.begin(), peers.end(), [&](const DiscoveryPeer& q) { return q.id == kSideId[i]; });
    EXPECT_EQ(p.username, user);
    EXPECT_EQ(p.hostname, "side-" + std::to_string(i + 1));
    EXPECT_EQ(p.platform, "Linux");
    EXPECT_TRUE(p.online);
    EXPECT_EQ(p.ip_mac, (cfg::OptionMap{{kSideIp[i], kSideMac[i]}}));
  }
  EXPECT_EQ(peers[2], (DiscoveryPeer{gone.id, gone.username, gone.hostname, gone.platform, false, gone.ip_mac}));
  EXPECT_EQ(peers[3], (DiscoveryPeer{other_user.id, other_user.username, other_user.hostname, other_user.platform, false, {}}));
}

// A peer the user removes while a scan runs stays removed when the scan stores its list.
TEST_F(LanScan, APeerRemovedDuringTheScanStaysRemoved) {
  const DiscoveryPeer gone{.id = "200000000", .username = "u", .hostname = "old", .platform = "Linux", .online = true, .ip_mac = {}};
  cfg::LanPeers::store({gone});
  std::promise<void> first_push;
  std::atomic<int> pushes = 0;
  auto scan = std::async(std::launch::async, [&] {
    return testing::run_task(lan_discover([&] {
      if (pushes++ == 0) first_push.set_value();
    }));
  });
  ASSERT_EQ(first_push.get_future().wait_for(10s), std::future_status::ready);
  remove_discovered(gone.id);
  auto has_gone = [&] {
    auto peers = cfg::LanPeers::load();
    return std::any_of(peers.begin(), peers.end(), [&](const DiscoveryPeer& p) { return p.id == gone.id; });
  };
  EXPECT_FALSE(has_gone());
  std::this_thread::sleep_for(500ms);
  clock.advance(3001ms);
  ASSERT_EQ(scan.wait_for(10s), std::future_status::ready);
  ASSERT_TRUE(scan.get());
  EXPECT_FALSE(has_gone()) << "the scan stored its copy of the list back";
  EXPECT_FALSE(cfg::LanPeers::load().empty()) << "the answering sides are kept";
}

// A listening thread that cannot start fails the scan; it does not end the program.
TEST_F(LanScan, AScanWhoseListenersCannotStartFailsAndTheProgramGoesOn) {
  testkit::ChildProcess child(testkit::helper_command("lan_scan_without_threads"), testkit::ChildProcess::Output::Discard);
  EXPECT_EQ(child.wait(), 0);
}

// The first side answers over a second interface too (another address and MAC on the same
// network): the scan keeps one entry for it, with both address pairs.
TEST_F(LanScan, TwoAnswersOfOnePeerAreMerged) {
  using testkit::PrivateNetwork;
  const std::string ns = namespace_name(3);
  const char* second_ip = "10.99.0.13";
  const char* second_mac = "02:00:5e:20:00:0d";
  ASSERT_TRUE(PrivateNetwork::ip({"netns", "add", ns}));
  struct Remove {
    std::string ns;
    std::unique_ptr<testkit::ChildProcess> side;
    ~Remove() {
      side.reset();
      PrivateNetwork::ip({"netns", "del", ns});
    }
  } remove{ns, nullptr};
  ASSERT_TRUE(PrivateNetwork::ip({"link", "add", "h3", "address", second_mac, "type", "veth", "peer", "name", "b3"}) &&
              PrivateNetwork::ip({"link", "set", "b3", "master", "br0", "up"}) &&
              PrivateNetwork::ip({"link", "set", "h3", "netns", ns}) &&
              PrivateNetwork::ip({"-n", ns, "addr", "add", std::string(second_ip) + "/24", "dev", "h3"}) &&
              PrivateNetwork::ip({"-n", ns, "link", "set", "h3", "up"}) &&
              PrivateNetwork::ip({"-n", ns, "link", "set", "lo", "up"}));
  std::vector<std::string> argv{testkit::find_program("ip")->string(), "netns", "exec", ns};
  for (auto& a : testkit::helper_command("lan_answer", {kSideId[0], "side-1"})) argv.push_back(a);
  remove.side = std::make_unique<testkit::ChildProcess>(argv, testkit::ChildProcess::Output::Discard);
  {
    asio::io_context io;
    udp::socket probe(io, udp::endpoint(udp::v4(), 0));
    bool answered = false;
    for (int i = 0; i < 200 && !answered; ++i) {
      probe.send_to(asio::buffer(discovery("ping", "probe")), udp::endpoint(asio::ip::make_address(second_ip), kDiscoveryPort));
      pollfd p{probe.native_handle(), POLLIN, 0};
      answered = ::poll(&p, 1, 50) == 1;
    }
    ASSERT_TRUE(answered) << second_ip << " never answered";
  }

  auto scan = std::async(std::launch::async, [&] { return testing::run_task(lan_discover({})); });
  std::this_thread::sleep_for(6000ms);  // the answers' real-time margin, as above
  clock.advance(3001ms);
  ASSERT_EQ(scan.wait_for(10s), std::future_status::ready);
  auto result = scan.get();
  ASSERT_TRUE(result) << result.error().message;
  auto peers = cfg::LanPeers::load();
  ASSERT_EQ(std::count_if(peers.begin(), peers.end(), [](const DiscoveryPeer& p) { return p.id == kSideId[0]; }), 1);
  const auto& p = *std::find_if(peers.begin(), peers.end(), [](const DiscoveryPeer& q) { return q.id == kSideId[0]; });
  EXPECT_TRUE(p.online);
  EXPECT_EQ(p.ip_mac, (cfg::OptionMap{{kSideIp[0], kSideMac[0]}, {second_ip, second_mac}}));
}

// One listener on its own thread, fed from a socket of this host.
class Listener {
 public:
  explicit Listener(const asio::ip::address& bind) : sender_(io_, udp::endpoint(kOwnIp, 0)) {
    udp::socket socket(io_, udp::endpoint(bind, 0));
    to_ = udp::endpoint(bind.is_unspecified() ? kOwnIp : bind, socket.local_endpoint().port());
    if (bind == kTunIp) sender_ = udp::socket(io_, udp::endpoint(kTunIp, 0));
    done_ = std::async(std::launch::async, [fd = socket.release(), s = std::make_shared<PeerSender>(channel_.sender())] {
      lan_receive_responses(std::move(*s), fd);
    });
  }
  void send(const std::string& bytes) { sender_.send_to(asio::buffer(bytes), to_); }
  // Everything reported before the marker pong sent now.
  std::vector<DiscoveryPeer> reported_until_marker() {
    send(discovery("pong", "marker"));
    std::vector<DiscoveryPeer> out;
    for (;;) {
      auto peer = testing::run_task(io_, channel_.recv());
      if (!peer || peer->id == "marker") return out;
      out.push_back(*peer);
    }
  }
  bool ended(std::chrono::milliseconds wait) { return done_.wait_for(wait) == std::future_status::ready; }
  std::string sender_ip() const { return sender_.local_endpoint().address().to_string(); }

 private:
  asio::io_context io_;
  PeerChannel channel_{io_.get_executor()};
  udp::socket sender_;
  udp::endpoint to_;
  std::future<void> done_;
};

TEST_F(LanScan, ListenerReportsAnswersOfOtherMachinesOnly) {
  struct Case {
    const char* name;
    asio::ip::address bind;
    std::string datagram;
    bool reported;
    bool warned = false;
  };
  const auto any = asio::ip::address_v4::any();
  const Case cases[] = {
      {"another machine", kOwnIp, discovery("pong", "300000001", "02:00:00:00:00:01"), true},
      {"a ping", kOwnIp, discovery("ping", "300000002"), false},
      {"not a message", kOwnIp, "\xff\xff", false},
      {"own mac", kOwnIp, discovery("pong", "300000003", kOwnMac), false},
      {"own mac, unbound socket", any, discovery("pong", "300000004", kOwnMac), false},
      {"empty mac", kOwnIp, discovery("pong", "300000005"), true},
      {"both macs empty", kTunIp, discovery("pong", "300000006"), true},
      {"space in id", kOwnIp, discovery("pong", "3000 0007"), false, true},
      {"slash in id", kOwnIp, discovery("pong", "3000/0008"), false, true},
      {"empty id", kOwnIp, discovery("pong", ""), false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testkit::LogCapture log;
    Listener listener(c.bind);
    listener.send(c.datagram);
    auto got = listener.reported_until_marker();
    ASSERT_EQ(got.size(), c.reported ? 1u : 0u);
    if (c.reported) {
      auto sent = base::parse<zqh::RendezvousMessage>(c.datagram).value->peer_discovery();
      EXPECT_EQ(got[0], (DiscoveryPeer{sent.id(), sent.username(), sent.hostname(), "Linux", true, {{listener.sender_ip(), sent.mac()}}}));
    }
    EXPECT_EQ(log.count("Ignoring LAN discovery response from " + listener.sender_ip() + ":"), c.warned ? 1u : 0u);
    clock.advance(3001ms);
    EXPECT_TRUE(listener.ended(5s));
  }
}

// A sender on the LAN answering under ever new ids: the first 1024 are reported, then no new
// one, while answers under an id already reported still go through. A new user name under a
// known id is a new entry of the list, so it counts as a new answer too.
TEST_F(LanScan, ListenerReportsAtMost1024DistinctAnswers) {
  testkit::LogCapture log;
  Listener listener(kOwnIp);
  size_t reported = 0;
  // In batches the socket's buffer holds, each collected before the next is sent.
  for (int batch = 0; batch < 12; ++batch) {
    for (int i = 0; i < 100; ++i) listener.send(discovery("pong", "5" + std::to_string(100000 + batch * 100 + i)));
    reported += listener.reported_until_marker().size();
  }
  EXPECT_EQ(reported, 1024u - 1) << "the marker is one of the answers";
  EXPECT_EQ(log.count("Ignoring further LAN discovery responses: 1024 peers answered on one socket"), 1u);
  listener.send(discovery("pong", "5100000"));
  EXPECT_EQ(listener.reported_until_marker().size(), 1u) << "an id reported before";
  for (int i = 0; i < 50; ++i) listener.send(discovery("pong", "5100000", "", "renamed-" + std::to_string(i)));
  EXPECT_EQ(listener.reported_until_marker().size(), 0u) << "a known id under new user names";
  clock.advance(3001ms);
  EXPECT_TRUE(listener.ended(5s));
}

// The window is 3 s from the listener's start: discovery messages, pings as much as answers,
// do not stretch it, so a host that keeps sending cannot hold a scan open.
TEST_F(LanScan, ListenerEndsThreeSecondsAfterItsStart) {
  Listener listener(kOwnIp);
  listener.reported_until_marker();  // the listener runs: its window has started
  for (int i = 0; i < 2; ++i) {
    clock.advance(1400ms);
    listener.send(discovery("ping", "400000001"));
    listener.send(discovery("pong", "40000000" + std::to_string(i + 2), "02:00:00:00:00:02"));
    EXPECT_EQ(listener.reported_until_marker().size(), 1u) << "the answer " << (i + 1) * 1.4 << " s after the start";
    EXPECT_FALSE(listener.ended(50ms));
  }
  clock.advance(200ms);
  EXPECT_FALSE(listener.ended(50ms)) << "3 s after its start";
  clock.advance(1ms);
  const bool ended = listener.ended(5s);
  clock.advance(3001ms);  // a listener that stayed goes now, so that a failure does not hang the test
  EXPECT_TRUE(ended) << "ends once more than 3 s have passed since its start";
}

TEST_F(LanScan, NoBindableAddressFails) {
  if (testkit::kUnderSanitizer) GTEST_SKIP() << testkit::kNoFreeDescriptorsUnderSanitizer;
  cfg::LanPeers::store({DiscoveryPeer{.id = "1", .username = "u", .hostname = "h", .platform = "Linux", .online = true, .ip_mac = {}}});
  boost::asio::io_context io;
  rlimit saved{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
  int top = ::dup(0);
  ::close(top);
  rlimit low = saved;
  low.rlim_cur = static_cast<rlim_t>(top);  // every new descriptor fails
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
  auto result = testing::run_task(io, lan_discover({}));
  ::setrlimit(RLIMIT_NOFILE, &saved);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message, "Found no bindable ipv4 addresses");
  EXPECT_TRUE(cfg::LanPeers::load().front().online) << "nothing stored";
}

}  // namespace
}  // namespace vantor::lan
