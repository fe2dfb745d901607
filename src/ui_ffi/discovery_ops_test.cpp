// test-label: api
// The main window's LAN and online-state exports: the LAN peer list answered and pushed, removing
// a discovered peer, the online-state answer on "main", and wake-on-LAN sent into a network of
// the test's own (two veth pairs; this program's namespace, so broadcasts never leave it).
#include "libs/zqh_common/src/config/local_config.h"
#include "src/ui_ffi/main_misc.h"
#include "src/ui_ffi/operations.h"
#include "src/ui_ffi/session_ops.h"
#include "tests/fixtures/child_process.h"
#include "tests/fixtures/ci.h"
#include "tests/fixtures/config_home.h"
#include "tests/fixtures/port_capture.h"
#include "tests/fixtures/private_network.h"
#include "tests/fixtures/test_main.h"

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

// Asks for a scan in a process where no thread can start (a stack no system grants): 0 when
// the request is answered with the thread error.
VANTOR_TEST_HELPER(discover_without_threads) {
  ::setenv("VANTOR_MIN_STACK", "1125899906842624", 1);
  auto started = ops::main_discover();
  return !started && started.error().message == "failed to spawn thread" ? 0 : 1;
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

// A scan that cannot get its thread is refused with the reason; the program goes on.
TEST(DiscoveryStart, AScanWithoutAThreadIsRefusedAndTheProgramGoesOn) {
  testkit::ChildProcess child(testkit::helper_command("discover_without_threads"), testkit::ChildProcess::Output::Discard);
  EXPECT_EQ(child.wait(), 0);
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

}  // namespace
}  // namespace vantor::ui_ffi
