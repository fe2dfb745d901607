// test-label: client
// The connect path's choices that follow from options, the rendezvous answer and the peer's
// record: leg switches, hold-back delay, direct-attempt timeout, advertised legs, the
// direct-failure count, and the typed peer identifier.
#include "src/client/connect_rules.h"

#include <gtest/gtest.h>

#include "libs/zqh_common/src/config/config.h"
#include "libs/zqh_common/src/config/local_config.h"
#include "src/client/login_state.h"
#include "tests/fixtures/config_home.h"

#include <limits>

namespace vantor::client {
namespace {

using zqh_common::config::LocalConfig;

TEST(TcpPunchEnabled, FollowsTheLegSwitches) {
  struct Case {
    const char *tcp, *udp, *ipv6, *webrtc;
    bool expected;
  } cases[] = {
      {"", "", "", "", true},        // defaults: only TCP punching
      {"N", "", "", "", true},       // nothing else enabled either
      {"N", "Y", "", "", false},     // UDP replaces it
      {"N", "", "Y", "", false},     // IPv6 replaces it
      {"N", "", "", "Y", false},     // WebRTC replaces it
      {"Y", "Y", "Y", "Y", true},    // enabled wins over the others
      {"", "Y", "", "", true},       // empty reads as enabled
      {"N", "N", "N", "N", true},
  };
  for (const auto& c : cases) {
    testkit::TempConfigHome home;
    LocalConfig::set_option("enable-tcp-punch", c.tcp);
    LocalConfig::set_option("enable-udp-punch", c.udp);
    LocalConfig::set_option("enable-ipv6-punch", c.ipv6);
    LocalConfig::set_option("enable-webrtc", c.webrtc);
    EXPECT_EQ(tcp_punch_enabled(), c.expected) << c.tcp << "/" << c.udp << "/" << c.ipv6 << "/" << c.webrtc;
  }
}

TEST(RelayFallbackDelay, ParsesSecondsAndFallsBackToTheDefault) {
  struct Case {
    const char* text;
    uint64_t ms;
  } cases[] = {
      {"0.75", 750}, {"1e-3", 1}, {" 3 ", 3000}, {"0.0005", 1}, {"0", 2500},  {"-2", 2500},
      {"inf", 2500}, {"nan", 2500}, {"abc", 2500}, {"", 2500},    {"2x", 2500},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_relay_fallback_delay_ms(c.text), c.ms) << "'" << c.text << "'";

  testkit::TempConfigHome home;
  EXPECT_EQ(relay_fallback_delay_ms(), 2500u);
  LocalConfig::set_option("relay-fallback-delay", "0.75");
  EXPECT_EQ(relay_fallback_delay_ms(), 750u);
}

TEST(ConnectTimeout, EveryBranchWithTheOneSecondFloor) {
  using zqh::ASYMMETRIC;
  using zqh::SYMMETRIC;
  using zqh::UNKNOWN_NAT;
  struct Case {
    const char* name;
    ConnectTimeoutInputs in;
    int32_t asked_nat;  // what the local NAT question answers
    uint64_t expected;
  } cases[] = {
      {"local peer", {true, ASYMMETRIC, true, ASYMMETRIC, 0, 5000}, UNKNOWN_NAT, 1000},
      {"symmetric peer", {false, SYMMETRIC, true, ASYMMETRIC, 0, 5000}, UNKNOWN_NAT, 1000},
      {"no relay server", {false, UNKNOWN_NAT, false, UNKNOWN_NAT, 3, 10}, UNKNOWN_NAT, 18000},
      {"both asymmetric", {false, ASYMMETRIC, true, ASYMMETRIC, 0, 10}, UNKNOWN_NAT, 18000},
      {"both asymmetric, failed before", {false, ASYMMETRIC, true, ASYMMETRIC, 1, 400}, UNKNOWN_NAT, 2400},
      {"both asymmetric, failed before, floor", {false, ASYMMETRIC, true, ASYMMETRIC, 2, 100}, UNKNOWN_NAT, 1000},
      {"local type asked", {false, ASYMMETRIC, true, UNKNOWN_NAT, 0, 10}, ASYMMETRIC, 18000},
      {"local symmetric", {false, ASYMMETRIC, true, SYMMETRIC, 0, 5000}, UNKNOWN_NAT, 1000},
      {"local unknown stays unknown", {false, ASYMMETRIC, true, UNKNOWN_NAT, 0, 500}, UNKNOWN_NAT, 3000},
      {"unknown peer, six punch times", {false, UNKNOWN_NAT, true, UNKNOWN_NAT, 0, 500}, UNKNOWN_NAT, 3000},
      {"unknown peer, failed before", {false, UNKNOWN_NAT, true, UNKNOWN_NAT, 1, 500}, UNKNOWN_NAT, 1500},
      {"floor", {false, UNKNOWN_NAT, true, UNKNOWN_NAT, 0, 20}, UNKNOWN_NAT, 1000},
      {"zero punch time", {false, UNKNOWN_NAT, true, UNKNOWN_NAT, 0, 0}, UNKNOWN_NAT, 1000},
  };
  for (const auto& c : cases) {
    int asked = 0;
    auto ask = [&] {
      ++asked;
      return c.asked_nat;
    };
    EXPECT_EQ(connect_timeout_ms(c.in, ask), c.expected) << c.name;
    const bool should_ask = !c.in.is_local && c.in.peer_nat == ASYMMETRIC && c.in.has_relay_server &&
                            c.in.local_nat == UNKNOWN_NAT;
    EXPECT_EQ(asked, should_ask ? 1 : 0) << c.name;
  }
}

TEST(LegsText, NamesInOrderOrRelay) {
  EXPECT_EQ(legs_text({true, true, true, false}), "UDP+TCP+IPv6");
  EXPECT_EQ(legs_text({false, true, false, false}), "TCP");
  EXPECT_EQ(legs_text({true, false, false, true}), "UDP+WebRTC");
  EXPECT_EQ(legs_text({}), "Relay");
}

TEST(DirectFailures, MovesOnlyWhenTheOutcomeDisagrees) {
  struct Case {
    int32_t stored;
    bool direct, relay_only;
    std::optional<int32_t> expected;
  } cases[] = {
      {1, true, false, 0},             {0, false, false, 1},           {1, false, false, std::nullopt},
      {0, true, false, std::nullopt},  {5, true, false, 0},            {5, false, false, std::nullopt},
      {0, false, true, std::nullopt},  {1, true, true, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(updated_direct_failures(c.stored, c.direct, c.relay_only), c.expected)
        << c.stored << " direct=" << c.direct << " relay_only=" << c.relay_only;
  }
}

TEST(PeerTarget, ServerKeyAndRelaySuffix) {
  struct Case {
    const char* typed;
    const char* id;
    bool force_relay;
    bool other;
    const char *real_id, *server, *key;
  } cases[] = {
      {"123456789", "123456789", false, false, "", "", ""},
      {"123456789/r", "123456789", true, false, "", "", ""},
      {"123456789\\r", "123456789", true, false, "", "", ""},
      {"12345678r", "12345678r", false, false, "", "", ""},
      {"/r", "", true, false, "", "", ""},
      {"123@rs.example", "123@rs.example", false, true, "123", "rs.example", ""},
      {"123@rs.example?key=AbC=", "123@rs.example", false, true, "123", "rs.example", "AbC="},
      {"123@rs.example?x=1&KEY=k1&flag", "123@rs.example", false, true, "123", "rs.example", "k1"},
      {"123/r@rs.example?key=k", "123@rs.example", true, true, "123", "rs.example", "k"},
      {"123@rs.example?key=k?more@tail", "123@rs.example", false, true, "123", "rs.example", "k"},
      {"123@rs.example:21116", "123@rs.example:21116", false, true, "123", "rs.example:21116", ""},
  };
  for (const auto& c : cases) {
    const PeerTarget t = parse_peer_target(c.typed);
    EXPECT_EQ(t.id, c.id) << c.typed;
    EXPECT_EQ(t.force_relay, c.force_relay) << c.typed;
    ASSERT_EQ(t.other_server.has_value(), c.other) << c.typed;
    if (!c.other) continue;
    EXPECT_EQ(t.other_server->real_id, c.real_id) << c.typed;
    EXPECT_EQ(t.other_server->server, c.server) << c.typed;
    EXPECT_EQ(t.other_server->key, c.key) << c.typed;
  }
}

TEST(ConnectState, RelayOnlyAndOtherServerKey) {
  testkit::TempConfigHome home;
  struct Case {
    const char* typed;
    bool force_arg;
    const char* profile_force;
    bool websocket;
    bool relay_only, proxy_or_force;
  } cases[] = {
      {"111", false, "", false, false, false},
      {"111/r", false, "", false, true, true},
      {"111", true, "", false, true, true},
      {"111", false, "Y", false, true, true},
      {"111", false, "y", false, false, false},  // only "Y" forces relay
      {"111", false, "", true, true, false},     // the WebSocket transport cannot punch
  };
  for (const auto& c : cases) {
    zqh_common::config::Config::set_option("allow-websocket", c.websocket ? "Y" : "");
    SessionLoginState s;
    s.set_option("force-always-relay", c.profile_force);
    s.init_connect_state(parse_peer_target(c.typed), c.force_arg, std::nullopt);
    EXPECT_EQ(s.no_udp(), c.relay_only) << c.typed << " " << c.profile_force;
    EXPECT_EQ(s.proxy_or_force_relay, c.proxy_or_force) << c.typed << " " << c.profile_force;
  }
  zqh_common::config::Config::set_option("allow-websocket", "");

  SessionLoginState s;
  s.set_option("other-server-key", "stored");
  s.init_connect_state(parse_peer_target("1@rs.example"), false, std::string("123e4567-e89b-12d3-a456-426614174000"));
  EXPECT_EQ(s.other_server->key, "stored");
  // Base64 of the SHA-256 of the UUID text.
  EXPECT_EQ(s.switch_code(), "mGwNyVbcgitdj2mGYbnrHviAeG/5BDwWdE0qQg6Z6bs=");
  s.init_connect_state(parse_peer_target("1@rs.example?key=given"), false, std::string());
  EXPECT_EQ(s.other_server->key, "given");
  EXPECT_EQ(s.switch_code(), "");
}

}  // namespace
}  // namespace vantor::client
