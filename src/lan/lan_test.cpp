// test-label: rendezvous
// LAN discovery answers, in a network and host-name namespace of the test's own: a veth
// interface with a known hardware address, a tun interface without one, and the listener on
// its fixed port, pinged from the same namespace.
#include "src/lan/lan.h"

#include "libs/base/src/wire/codec.h"
#include "libs/zqh_common/src/config/config.h"
#include "proto/rendezvous.pb.h"
#include "tests/fixtures/ci.h"
#include "tests/fixtures/config_home.h"
#include "tests/fixtures/private_network.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <thread>

namespace vantor::lan {
namespace {

namespace asio = boost::asio;
namespace cfg = zqh_common::config;
using udp = asio::ip::udp;
using namespace std::chrono_literals;

constexpr const char* kVethMac = "02:00:5e:10:00:01";
const auto kVethV4 = asio::ip::make_address("10.77.0.1");
const auto kVethV6 = asio::ip::make_address("fd77::1");
const auto kTunV4 = asio::ip::make_address("10.88.0.1");

std::string ping_bytes(const std::string& cmd, const std::string& id, size_t misc = 0) {
  zqh::RendezvousMessage m;
  m.mutable_peer_discovery()->set_cmd(cmd);
  m.mutable_peer_discovery()->set_id(id);
  m.mutable_peer_discovery()->set_misc(std::string(misc, 'm'));
  return base::encode(m);
}

// A discovering side: one socket that sends pings and reads pongs.
class Sender {
 public:
  Sender() : socket_(io_, udp::endpoint(udp::v4(), 0)) {}

  void send(const std::string& bytes, const asio::ip::address& to = kVethV4) {
    socket_.send_to(asio::buffer(bytes), udp::endpoint(to, kDiscoveryPort));
  }
  // The next pong, or nothing after `limit`.
  std::optional<zqh::PeerDiscovery> pong(std::chrono::milliseconds limit = 5s) {
    pollfd p{socket_.native_handle(), POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(limit.count())) != 1) return std::nullopt;
    std::array<char, 4096> buf;
    const size_t n = socket_.receive(asio::buffer(buf));
    auto m = base::parse<zqh::RendezvousMessage>(std::string_view(buf.data(), n));
    if (!m || !m.value->has_peer_discovery()) return zqh::PeerDiscovery{};
    return m.value->peer_discovery();
  }
  // Whether `bytes` is answered. The listener takes datagrams in order and a pong to this
  // machine is queued within its send, so once a valid ping sent after it from another socket
  // has its pong, an answer to `bytes` is already here; one that came late cannot pass for the
  // marker's.
  bool answered(const std::string& bytes) {
    send(bytes);
    Sender marker;
    marker.send(ping_bytes("ping", "marker"));
    if (!marker.pong()) ADD_FAILURE() << "the marker ping got no answer";
    return pong(0ms).has_value();
  }

 private:
  asio::io_context io_;
  udp::socket socket_;
};

class LanDiscovery : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (::geteuid() != 0 || !testkit::PrivateNetwork::enter()) return;
    using testkit::PrivateNetwork;
    network_ready = PrivateNetwork::ip({"link", "add", "d0", "address", kVethMac, "type", "veth", "peer", "name", "d1"}) &&
                    PrivateNetwork::ip({"addr", "add", "10.77.0.1/24", "dev", "d0"}) &&
                    PrivateNetwork::ip({"addr", "add", "fd77::1/64", "dev", "d0", "nodad"}) &&
                    PrivateNetwork::ip({"addr", "add", "10.77.1.1/24", "dev", "d0", "label", "d0:1"}) &&
                    PrivateNetwork::ip({"link", "set", "d0", "up"}) && PrivateNetwork::ip({"link", "set", "d1", "up"}) &&
                    PrivateNetwork::ip({"tuntap", "add", "dev", "t0", "mode", "tun"}) &&
                    PrivateNetwork::ip({"addr", "add", "10.88.0.1/24", "dev", "t0"}) &&
                    PrivateNetwork::ip({"link", "set", "t0", "up"});
    if (!network_ready) return;
    // Kept for the rest of the program: the detached listener reads the configuration.
    home = new testkit::TempConfigHome;
    cfg::Config::set_id("123456789");
    // Serves for the rest of the program, as it does in the server process.
    std::thread([] { listener_error = start_lan_listener(); }).detach();
  }

  void SetUp() override {
    if (!network_ready) VANTOR_SKIP_UNLESS_CI("needs root for a network namespace and the ip tool");
    cfg::Config::set_option("enable-lan-discovery", "");
    ASSERT_EQ(::sethostname("vantor-test", 11), 0);
    // The listener binds on its own thread: ping until it answers.
    Sender probe;
    for (int i = 0; i < 100; ++i) {
      probe.send(ping_bytes("ping", "probe"));
      if (probe.pong(50ms)) return;
    }
    FAIL() << "the listener never answered: " << listener_error.message;
  }

  static inline bool network_ready = false;
  static inline testkit::TempConfigHome* volatile home = nullptr;  // never read: kept reachable
  static inline zqh_common::Error listener_error;
};

TEST_F(LanDiscovery, PongDescribesThisMachine) {
  Sender sender;
  sender.send(ping_bytes("ping", "987654321"));
  auto pong = sender.pong();
  ASSERT_TRUE(pong);
  EXPECT_EQ(pong->cmd(), "pong");
  EXPECT_EQ(pong->id(), "123456789");
  EXPECT_EQ(pong->mac(), kVethMac) << "the interface the pinging side is reached through";
  EXPECT_EQ(pong->hostname(), "vantor-test");
  EXPECT_EQ(pong->platform(), "Linux");
  EXPECT_EQ(pong->misc(), "");
}

TEST_F(LanDiscovery, OnlyPingsFromOtherDevicesAreAnswered) {
  struct Case {
    const char* name;
    std::string datagram;
    bool answered;
  };
  zqh::RendezvousMessage other;
  other.mutable_online_request()->set_id("987654321");
  // 2048 bytes in all parse; one more is cut to 2048 and no longer does.
  size_t fill = 2048 - ping_bytes("ping", "1", 0).size();
  while (ping_bytes("ping", "1", fill).size() > 2048) --fill;
  ASSERT_EQ(ping_bytes("ping", "1", fill).size(), 2048u);
  const Case cases[] = {
      {"ping", ping_bytes("ping", "1"), true},
      {"capital P", ping_bytes("Ping", "1"), false},
      {"trailing blank", ping_bytes("ping ", "1"), false},
      {"a pong", ping_bytes("pong", "1"), false},
      {"this machine's own id", ping_bytes("ping", "123456789"), false},
      {"not a discovery message", base::encode(other), false},
      {"not a message", "\xff\xff\xff", false},
      {"2048 bytes", ping_bytes("ping", "1", fill), true},
      {"2049 bytes", ping_bytes("ping", "1", fill + 1), false},
  };
  Sender sender;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(sender.answered(c.datagram), c.answered);
  }
}

// Read for every ping: switching discovery off takes effect at once, and only "N" is off.
// A ping costs its sender a few bytes and names a source nobody checks: a flood of them is
// answered with at most 64 pongs a second.
TEST_F(LanDiscovery, PingFloodIsAnsweredAtMost64TimesASecond) {
  std::this_thread::sleep_for(1100ms);  // the earlier tests' pongs are out of the window
  Sender sender;
  const auto started = std::chrono::steady_clock::now();
  for (int i = 0; i < 200; ++i) sender.send(ping_bytes("ping", "1"));
  size_t pongs = 0;
  while (sender.pong(300ms)) ++pongs;
  const auto took = std::chrono::steady_clock::now() - started;
  ASSERT_LT(took, 900ms) << "the flood was not sent within one window";
  EXPECT_GE(pongs, 1u);
  EXPECT_LE(pongs, 2 * 64u) << "at most two windows of 64 pongs";
  std::this_thread::sleep_for(1100ms);  // later tests get their answers at once
}

TEST_F(LanDiscovery, DiscoveryOptionIsReadForEveryPing) {
  const std::pair<const char*, bool> cases[] = {{"N", false}, {"n", true}, {"Y", true}, {"N", false}, {"", true}};
  Sender sender;
  for (auto [value, answered] : cases) {
    SCOPED_TRACE(value);
    cfg::Config::set_option("enable-lan-discovery", value);
    sender.send(ping_bytes("ping", "1"));
    EXPECT_EQ(sender.pong(answered ? 5000ms : 200ms).has_value(), answered);
  }
}

TEST_F(LanDiscovery, HostNameIsLoweredAndLocalhostHidden) {
  const std::pair<std::string, std::string> cases[] = {
      {"localhost", "unknown"},     {"LocalHost", "unknown"},         {"LOCALHOST", "unknown"},
      {"Office-PC", "office-pc"},   {"Host.Local", "host.local"},     {"\xc3\x84rger-PC", "\xc3\x84rger-pc"},
      {"localhost2", "localhost2"},
  };
  Sender sender;
  for (const auto& [name, sent] : cases) {
    SCOPED_TRACE(name);
    ASSERT_EQ(::sethostname(name.data(), name.size()), 0);
    sender.send(ping_bytes("ping", "1"));
    auto pong = sender.pong();
    ASSERT_TRUE(pong);
    EXPECT_EQ(pong->hostname(), sent);
  }
}

// Reached through an interface without a hardware address: the pong still goes out, without one.
TEST_F(LanDiscovery, InterfaceWithoutHardwareAddressAnswersWithEmptyMac) {
  Sender sender;
  sender.send(ping_bytes("ping", "1"), kTunV4);
  auto pong = sender.pong();
  ASSERT_TRUE(pong);
  EXPECT_EQ(pong->mac(), "");
  EXPECT_EQ(pong->id(), "123456789");
}

TEST_F(LanDiscovery, SecondListenerReportsTheBindFailure) {
  auto error = start_lan_listener();
  EXPECT_NE(error.message.find("Address already in use"), std::string::npos) << error.message;
}

TEST_F(LanDiscovery, MacForLocalAddress) {
  const std::pair<asio::ip::address, std::string> cases[] = {
      {kVethV4, kVethMac},
      {kVethV6, kVethMac},
      {asio::ip::make_address("10.77.1.1"), kVethMac},  // listed under the label "d0:1"
      {kTunV4, ""},
      {asio::ip::make_address("10.77.0.2"), ""},
      {asio::ip::make_address("::ffff:10.77.0.1"), ""},  // IPv6 is compared with IPv6 only
  };
  for (const auto& [address, mac] : cases) EXPECT_EQ(get_mac_for_ip(address), mac) << address;
}

TEST_F(LanDiscovery, LocalAddressTowardTarget) {
  auto local = get_local_addr_toward(udp::endpoint(asio::ip::make_address("10.77.0.9"), 21119));
  ASSERT_TRUE(local) << local.error().message;
  EXPECT_EQ(*local, kVethV4);
  auto tun = get_local_addr_toward(udp::endpoint(asio::ip::make_address("10.88.0.7"), 21119));
  ASSERT_TRUE(tun);
  EXPECT_EQ(*tun, kTunV4);
  EXPECT_FALSE(get_local_addr_toward(udp::endpoint(asio::ip::make_address("192.0.2.1"), 21119)))
      << "no route out of the namespace";
}

}  // namespace
}  // namespace vantor::lan
