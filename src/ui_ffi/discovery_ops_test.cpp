// test-label: api
// The main window's LAN and online-state exports: the LAN peer list answered and pushed, removing
// a discovered peer, the online-state answer on "main", and wake-on-LAN sent into a network of
// the test's own (two veth pairs; this program's namespace, so broadcasts never leave it).
#include "libs/zqh_common/src/config/local_config.h"
#include "src/ui_ffi/main_misc.h"
#include "src/ui_ffi/operations.h"
#include "src/ui_ffi/session_ops.h"
#include "tests/fixtures/ci.h"
#include "tests/fixtures/config_home.h"
#include "tests/fixtures/port_capture.h"
#include "tests/fixtures/private_network.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <set>

namespace vantor::ui_ffi {
namespace {

using nlohmann::json;
using testkit::PortCapture;
using namespace std::chrono_literals;
using namespace testkit::wire_calls;
namespace cfg = zqh_common::config;

cfg::DiscoveryPeer lan_peer(const std::string& id, cfg::OptionMap ip_mac = {}) {
  return {id, "user-" + id, "host-" + id, "Linux", true, std::move(ip_mac)};
}

class Discovery : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    using testkit::PrivateNetwork;
    auto veth = [](const char* h, const char* b, const char* address) {
      return PrivateNetwork::ip({"link", "add", h, "type", "veth", "peer", "name", b}) &&
             PrivateNetwork::ip({"addr", "add", address, "dev", h}) && PrivateNetwork::ip({"link", "set", b, "up"}) &&
             PrivateNetwork::ip({"link", "set", h, "up"});
    };
    network_ready = ::geteuid() == 0 && PrivateNetwork::enter() && veth("h0", "b0", "10.77.0.1/24") &&
                    veth("h1", "b1", "10.66.0.1/24") && PrivateNetwork::ip({"route", "add", "default", "dev", "h0"});
  }
  void SetUp() override {
    PortCapture::instance().clear();
    vantor_set_post_routine(&PortCapture::routine);
    ASSERT_TRUE(ops::start_global_event_stream(PortSink{kMain}, "main"));
  }
  void TearDown() override { reply(port_++, [](int64_t p) { wire_stop_global_event_stream(p, text("main")); }); }

  std::vector<json> main_events(const std::string& name) {
    std::vector<json> found;
    for (const auto& p : PortCapture::instance().posts(kMain)) {
      if (!p.is_array() || p.size() != 2 || !p[1].is_string()) continue;
      auto e = json::parse(p[1].get<std::string>(), nullptr, false);
      if (e.is_object() && e.value("name", "") == name) found.push_back(e);
    }
    return found;
  }

  static inline bool network_ready = false;
  static constexpr int64_t kMain = 16000;
  int64_t port_ = 16001;
  testkit::TempConfigHome home_;
};

TEST_F(Discovery, LanPeersAnsweredPushedAndRemoved) {
  cfg::LanPeers::store({lan_peer("b2"), lan_peer("a1"), lan_peer("b2"), lan_peer("c3")});
  const json expected = json::parse(R"([
    {"id":"b2","username":"user-b2","hostname":"host-b2","platform":"Linux"},
    {"id":"a1","username":"user-a1","hostname":"host-a1","platform":"Linux"},
    {"id":"b2","username":"user-b2","hostname":"host-b2","platform":"Linux"},
    {"id":"c3","username":"user-c3","hostname":"host-c3","platform":"Linux"}])");
  auto answer = reply(port_++, [](int64_t p) { wire_main_get_lan_peers(p); });
  EXPECT_EQ(json::parse(answer.at(1).get<std::string>()), expected);

  reply(port_++, [](int64_t p) { wire_main_load_lan_peers(p); });
  auto events = main_events("load_lan_peers");
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(json::parse(events[0].at("peers").get<std::string>()), expected);

  // Every entry of the ID goes; an unknown ID changes nothing.
  reply(port_++, [](int64_t p) { wire_main_remove_discovered(p, text("b2")); });
  reply(port_++, [](int64_t p) { wire_main_remove_discovered(p, text("zz")); });
  std::vector<std::string> left;
  for (const auto& p : cfg::LanPeers::load()) left.push_back(p.id);
  EXPECT_EQ(left, (std::vector<std::string>{"a1", "c3"}));

  cfg::LanPeers::store({});
  answer = reply(port_++, [](int64_t p) { wire_main_get_lan_peers(p); });
  EXPECT_EQ(answer, json::array({0, "[]"}));
}

TEST_F(Discovery, OnlineStatesArriveOnMain) {
  // Without a running worker the list is dropped and the call still completes.
  auto* ids = new_StringList_0(2);
  ids->ptr[0] = text("a1");
  ids->ptr[1] = text("b2");
  EXPECT_EQ(reply(port_++, [&](int64_t p) { wire_query_onlines(p, ids); }), json::array({0, nullptr}));
  push_query_onlines_result({"a1", "c3"}, {"b2"});
  push_query_onlines_result({}, {});
  auto events = main_events("callback_query_onlines");
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0], json({{"name", "callback_query_onlines"}, {"onlines", "a1,c3"}, {"offlines", "b2"}}));
  EXPECT_EQ(events[1], json({{"name", "callback_query_onlines"}, {"onlines", ""}, {"offlines", ""}}));
}

TEST(WakeOnLan, MacTextsAndMagicPacket) {
  struct Case {
    const char* text;
    std::optional<std::array<uint8_t, 6>> mac;
  } cases[] = {
      {"aa:bb:cc:dd:ee:ff", std::array<uint8_t, 6>{0xaa, 0xbb, 0xcc, 0xdd, 0xee, 0xff}},
      {"00-1A-2b-3C-4d-5E", std::array<uint8_t, 6>{0x00, 0x1a, 0x2b, 0x3c, 0x4d, 0x5e}},
      {"", std::nullopt},
      {"aa:bb:cc:dd:ee", std::nullopt},
      {"aa:bb:cc:dd:ee:fg", std::nullopt},
      {"aa:bb:cc:dd:ee:ff:00", std::nullopt},
      {"aabbccddeeff", std::nullopt},
      {"aa.bb.cc.dd.ee.ff", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_mac(c.text), c.mac) << c.text;

  const auto packet = wol_magic_packet({1, 2, 3, 4, 5, 6});
  for (size_t i = 0; i < 6; ++i) EXPECT_EQ(packet[i], 0xFF);
  for (size_t i = 6; i < packet.size(); ++i) EXPECT_EQ(packet[i], (i - 6) % 6 + 1) << i;
}

TEST_F(Discovery, WakeOnLanBroadcastsFromEveryAddressForEveryMac) {
  if (!network_ready) VANTOR_SKIP_UNLESS_CI("needs root for a network namespace and the ip tool");
  const int listener = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(listener, 0);
  const int on = 1;
  ::setsockopt(listener, SOL_SOCKET, SO_BROADCAST, &on, sizeof on);
  sockaddr_in any{};
  any.sin_family = AF_INET;
  any.sin_port = htons(9);
  ASSERT_EQ(::bind(listener, reinterpret_cast<const sockaddr*>(&any), sizeof any), 0) << std::strerror(errno);

  cfg::LanPeers::store({lan_peer("other", {{"10.77.0.9", "00:00:00:00:00:01"}}),
                        lan_peer("target", {{"10.77.0.5", "aa:bb:cc:dd:ee:01"},
                                            {"10.66.0.5", "aa-bb-cc-dd-ee-02"},
                                            {"10.66.0.6", "not a mac"}}),
                        lan_peer("target", {{"10.77.0.7", "aa:bb:cc:dd:ee:03"}}),
                        lan_peer("empty")});
  for (const char* id : {"empty", "unknown"}) reply(port_++, [&](int64_t p) { wire_main_wol(p, text(id)); });
  EXPECT_EQ(reply(port_++, [](int64_t p) { wire_main_wol(p, text("target")); }), json::array({0, nullptr}));

  // (source address, hardware address) of every magic packet that arrived.
  std::set<std::pair<std::string, std::string>> got;
  std::vector<std::string> bad;
  for (;;) {
    pollfd p{listener, POLLIN, 0};
    if (::poll(&p, 1, 1000) != 1) break;
    uint8_t buf[256];
    sockaddr_in from{};
    socklen_t len = sizeof from;
    const ssize_t n = ::recvfrom(listener, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &len);
    char ip[INET_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET, &from.sin_addr, ip, sizeof ip);
    std::array<uint8_t, 6> mac{};
    std::copy_n(buf + 6, 6, mac.begin());
    if (n != 102 || std::vector<uint8_t>(buf, buf + n) != [&] {
          auto expected = wol_magic_packet(mac);
          return std::vector<uint8_t>(expected.begin(), expected.end());
        }()) {
      bad.push_back(ip);
      continue;
    }
    char mac_text[18];
    std::snprintf(mac_text, sizeof mac_text, "%02x:%02x:%02x:%02x:%02x:%02x", mac[0], mac[1], mac[2], mac[3], mac[4],
                  mac[5]);
    got.emplace(ip, mac_text);
  }
  ::close(listener);
  EXPECT_TRUE(bad.empty());
  // Only the first "target" entry counts; its unparsable address is skipped.
  const std::set<std::pair<std::string, std::string>> expected{
      {"10.77.0.1", "aa:bb:cc:dd:ee:01"}, {"10.77.0.1", "aa:bb:cc:dd:ee:02"},
      {"10.66.0.1", "aa:bb:cc:dd:ee:01"}, {"10.66.0.1", "aa:bb:cc:dd:ee:02"},
      {"127.0.0.1", "aa:bb:cc:dd:ee:01"}, {"127.0.0.1", "aa:bb:cc:dd:ee:02"},
  };
  EXPECT_EQ(got, expected);
}

}  // namespace
}  // namespace vantor::ui_ffi
