// test-label: config
// Choice of the rendezvous server and the dual-WAN switch.

#include <gtest/gtest.h>

#include "libs/zqh_common/src/config/config.h"
#include "tests/fixtures/config_home.h"

namespace zqh_common::config {
namespace {

using vantor::testkit::TempConfigHome;

constexpr const char* kName = "rs.example.net";
constexpr const char* kIp = "203.0.113.7";

struct DualWan : ::testing::Test {
  TempConfigHome home;
  DualWan() {
    BUILTIN_SETTINGS.replace({{"rendezvous-host", kName}, {"rendezvous-host-ip", kIp}});
    set_dual_wan_use_ip(false);
    Config::reset_server_latencies();
  }
  void set_serial(int32_t serial) {
    Config2 c = Config2::get();
    c.serial = serial;
    Config2::set(c);
  }
};

TEST_F(DualWan, PickAndList) {
  struct Case {
    const char* custom;
    int32_t serial;
    const char* servers;
    bool use_ip;
    std::vector<std::string> list;
    const char* pick;
  } cases[] = {
      {"my.host", 3, "", false, {"my.host"}, "my.host:21116"},
      {"my.host:1234", 3, "", false, {"my.host:1234"}, "my.host:1234"},
      {"rs.example.net:999", 3, "", true, {"203.0.113.7:999"}, "203.0.113.7:999"},
      {"", 3, "a.b,c.d", false, {kName}, "rs.example.net:21116"},
      {"", 3, "", true, {kName}, "203.0.113.7:21116"},
      {"", 4, "a.b,nodot, c.d,", false, {"a.b", " c.d"}, "a.b:21116"},
      {"", 4, "", false, {kName}, "rs.example.net:21116"},
  };
  for (const auto& c : cases) {
    Config::set_option("custom-rendezvous-server", c.custom);
    Config::set_option("rendezvous-servers", c.servers);
    set_serial(c.serial);
    set_dual_wan_use_ip(c.use_ip);
    EXPECT_EQ(Config::get_rendezvous_servers(), c.list) << c.custom << "|" << c.servers;
    EXPECT_EQ(Config::pick_rendezvous_server(), c.pick) << c.custom << "|" << c.servers;
  }
}

TEST_F(DualWan, LatencyChoosesTheStoredServer) {
  Config::update_latency("a.example", -1);
  Config::update_latency("b.example", -1);
  EXPECT_EQ(Config2::get().rendezvous_server, "");
  Config::update_latency("b.example", 3000);
  EXPECT_EQ(Config2::get().rendezvous_server, "b.example");
  Config::update_latency("a.example", 1000);
  EXPECT_EQ(Config2::get().rendezvous_server, "a.example");
  fs::remove(Config2::file());
  Config::update_latency("a.example", 900);
  EXPECT_FALSE(fs::exists(Config2::file()));
  EXPECT_EQ(max_server_latency(), 3000);
}

// The stored choice is the fastest measured candidate: it stands only while its server is still
// one of the candidates, so a server the user removed is not contacted again.
TEST_F(DualWan, StoredChoiceOnlyAmongTheCandidates) {
  struct Case {
    const char* measured_with;  // custom server while the latency was measured
    const char* stored;
    const char* custom;  // then
    int32_t serial;
    const char* servers;
    bool use_ip;
    const char* pick;
  } cases[] = {
      {"old.example", "old.example:21116", "", 3, "", false, "rs.example.net:21116"},
      {"old.example", "old.example:21116", "", 4, "x.example,y.example", false, "x.example:21116"},
      {"old.example", "old.example:21116", "new.example", 3, "", false, "new.example:21116"},
      {"", "y.example:21116", "", 4, "x.example,y.example", false, "y.example:21116"},
      {"", "y.example", "", 4, "x.example,y.example:21116", false, "y.example:21116"},
      {"", "203.0.113.7:21116", "", 3, "", false, "203.0.113.7:21116"},
      {"", "rs.example.net:21116", "", 3, "", true, "203.0.113.7:21116"},
  };
  for (const auto& c : cases) {
    Config::set_option("custom-rendezvous-server", c.measured_with);
    Config::set_option("rendezvous-servers", c.servers);
    set_serial(c.serial);
    Config::reset_server_latencies();
    Config::update_latency(c.stored, 1000);
    ASSERT_EQ(Config2::get().rendezvous_server, c.stored);
    Config::set_option("custom-rendezvous-server", c.custom);
    set_dual_wan_use_ip(c.use_ip);
    EXPECT_EQ(Config::pick_rendezvous_server(), c.pick) << c.stored << "|" << c.custom << "|" << c.servers;
  }
  // With no server configured at all, a server measured earlier is not picked either.
  BUILTIN_SETTINGS.replace({});
  set_dual_wan_use_ip(false);
  Config::set_option("custom-rendezvous-server", "");
  set_serial(3);
  EXPECT_EQ(Config::pick_rendezvous_server(), ":21116");
}

TEST_F(DualWan, SwitchWhenUnreachable) {
  switch_dual_wan_host_if_unreachable();
  EXPECT_TRUE(dual_wan_use_ip());
  Config::update_latency("x", 5);
  switch_dual_wan_host_if_unreachable();
  EXPECT_TRUE(dual_wan_use_ip());
}

TEST_F(DualWan, AlternateAndRelayHosts) {
  EXPECT_EQ(dual_wan_alternate_host("rs.example.net:21116"), "203.0.113.7:21116");
  EXPECT_EQ(dual_wan_alternate_host("203.0.113.7"), "rs.example.net");
  EXPECT_EQ(dual_wan_alternate_host("other:1"), std::nullopt);
  EXPECT_EQ(apply_dual_wan_host("", "203.0.113.7:21116"), "203.0.113.7:21117");
  EXPECT_EQ(apply_dual_wan_host("rs.example.net:21117", "203.0.113.7"), "203.0.113.7:21117");
  EXPECT_EQ(apply_dual_wan_host("relay.other:1", "rs.example.net"), "relay.other:1");
  EXPECT_EQ(apply_dual_wan_host("", "elsewhere:1"), "");
  EXPECT_EQ(to_active_dual_wan_host("::1"), "::1");
}

TEST(SplitHosts, Pieces) {
  EXPECT_EQ(split_dotted_hosts("a.b,,c,d.e "), (std::vector<std::string>{"a.b", "d.e "}));
  EXPECT_TRUE(split_dotted_hosts("").empty());
}

}  // namespace
}  // namespace zqh_common::config
