// test-label: transport
#include "libs/zqh_common/src/webrtc/ice_servers.h"

#include "libs/zqh_common/src/config/config.h"
#include "libs/zqh_common/src/config/options.h"
#include "tests/fixtures/config_home.h"

#include <gtest/gtest.h>

namespace zqh_common::webrtc {
namespace {

TEST(IceServers, ParsesNormalisesAndDropsUnusableItems) {
  vantor::testkit::LogCapture log;
  config::BUILTIN_SETTINGS.set("stun-server", "stun.example.test");
  struct Case {
    std::string option;
    std::vector<IceServer> servers;
  } cases[] = {
      {"", {{{"stun:stun.example.test:3478"}, "", ""}}},
      {"turn:relay.test:3479", {{{"stun:stun.example.test:3478"}, "", ""}}},  // no credentials
      {"turns://user:p%40ss@Relay.Test",
       {{{"stun:stun.example.test:3478"}, "", ""}, {{"turns:relay.test:3478"}, "user", "p@ss"}}},
      {"stun:2001:db8::1", {{{"stun:stun.example.test:3478"}, "", ""}}},
      {"stun:[2001:db8::1]", {{{"stun:[2001:db8::1]:3478"}, "", ""}}},
      {"stun:[2001:db8::1]:x", {{{"stun:[2001:db8::1]:3478"}, "", ""}}},
      {"stun:[2001:db8::1]:5349", {{{"stun:[2001:db8::1]:5349"}, "", ""}}},
      {"stun:host:70000", {{{"stun:stun.example.test:3478"}, "", ""}}},
      {"stuns:host", {{{"stuns:host:3478"}, "", ""}}},
      {"stun:host?transport=udp", {{{"stun:host:3478"}, "", ""}}},
      {" stun:a:1 , turn://u:p@b:2 ", {{{"stun:a:1"}, "", ""}, {{"turn:b:2"}, "u", "p"}}},
      {"http://a:1,not a url,:x,stun:", {{{"stun:stun.example.test:3478"}, "", ""}}},
      {"STUN:a", {{{"stun:a:3478"}, "", ""}}},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_ice_servers(c.option), c.servers) << c.option;
  EXPECT_EQ(log.count("Ignoring TURN server without credentials: turn:relay.test:3479 (use turn://user:pass@host:port)"), 1u);
  EXPECT_EQ(log.count("Ignoring ICE server 2001:db8::1: bracket IPv6 literals as [addr]:port"), 1u);
  EXPECT_EQ(log.count("Ignoring ICE server host:70000: invalid port"), 1u);
  EXPECT_EQ(log.count("Ignoring ICE server"), 2u);  // the other drops are silent
  EXPECT_EQ(default_stun_servers(), std::vector<std::string>{"stun.example.test:3478"});
  config::BUILTIN_SETTINGS.set("stun-server", "");
}

TEST(IceServers, NoBuiltInStunServerByDefault) {
  config::BUILTIN_SETTINGS.set("stun-server", "");
  EXPECT_TRUE(parse_ice_servers("").empty());
  EXPECT_TRUE(default_stun_servers().empty());
  EXPECT_EQ(parse_ice_servers("turn://u:p@b"), (std::vector<IceServer>{{{"turn:b:3478"}, "u", "p"}}));
}

TEST(IceServers, TurnServerCountsOnlyWithCredentials) {
  vantor::testkit::TempConfigHome home;
  struct Case {
    std::string option;
    bool turn;
  } cases[] = {{"", false}, {"turn:relay:3478", false}, {"stun:a", false}, {"turn://u:p@relay", true},
               {"turns://u:p@relay:5349", true}, {"turn://u@relay", false}};
  for (const auto& c : cases) {
    config::Config::set_option("ice-servers", c.option);
    EXPECT_EQ(has_turn_server(), c.turn) << c.option;
  }
}

}  // namespace
}  // namespace zqh_common::webrtc
