// test-label: client
#include "src/client/login_state.h"
#include "src/client/headless_sink.h"
#include "src/client/session.h"

#include <gtest/gtest.h>

#include "libs/zqh_common/src/config/config.h"
#include "tests/fixtures/config_home.h"

namespace vantor::client {
namespace {

namespace cfg = zqh_common::config;

TEST(SessionTransportFlags, RelayProxyAndWebSocket) {
  struct Case {
    const char* name;
    bool force_relay, proxy, websocket;
    bool relay_or_proxy, no_udp;
  } cases[] = {
      {"plain", false, false, false, false, false},
      {"forced relay", true, false, false, true, true},
      {"proxy", false, true, false, true, true},
      {"websocket", false, false, true, false, true},
  };
  for (const auto& c : cases) {
    testkit::TempConfigHome home;
    if (c.proxy) cfg::Config::set_socks(cfg::Socks5Server{"127.0.0.1:1080", "", ""});
    if (c.websocket) cfg::Config::set_option("allow-websocket", "Y");
    SessionLoginState state;
    if (c.force_relay) state.set_option("force-always-relay", "Y");
    state.init_connect_state(PeerTarget{}, false, std::nullopt);
    EXPECT_EQ(state.relay_or_proxy(), c.relay_or_proxy) << c.name;
    EXPECT_EQ(state.no_udp(), c.no_udp) << c.name;
  }
}

TEST(SessionTextDigest, Sha256OrEmpty) {
  SessionLoginState state;
  EXPECT_EQ(state.text_digest(), "");
  state.digest_text = "";
  EXPECT_EQ(state.text_digest(), "");
  state.digest_text = "abc";
  const std::string digest = state.text_digest();
  ASSERT_EQ(digest.size(), 32u);
  // SHA-256("abc") begins ba 78 16 bf and ends f2 00 15 ad.
  EXPECT_EQ(static_cast<uint8_t>(digest[0]), 0xba);
  EXPECT_EQ(static_cast<uint8_t>(digest[3]), 0xbf);
  EXPECT_EQ(static_cast<uint8_t>(digest[31]), 0xad);
}

TEST(LoginErrors, ErrorsWithABoxOfTheirOwnKeepTheSession) {
  struct Case {
    const char* error;
    const char* type;
    const char* title;
    const char* text;
    bool keep;
  } cases[] = {
      {"Wayland login screen is not supported", "error", "Login Error", "Login screen using Wayland is not supported",
       true},
      {"No Password Access", "wait-remote-accept-nook", "Prompt",
       "Please wait for the remote side to accept your session request...", true},
      {"Connection not allowed", "error", "Login Error", "Connection not allowed", false},
  };
  for (const auto& c : cases) {
    SessionConfig config;
    config.peer_id = "123456789";
    auto sink = std::make_shared<HeadlessSink>();
    config.sink = sink;
    auto session = Session::create(std::move(config));
    EXPECT_EQ(session->handle_login_error(c.error), c.keep) << c.error;
    const auto boxes = sink->boxes();
    ASSERT_EQ(boxes.size(), 1u) << c.error;
    EXPECT_EQ(boxes[0].type, c.type);
    EXPECT_EQ(boxes[0].title, c.title);
    EXPECT_EQ(boxes[0].text, c.text);
    EXPECT_EQ(boxes[0].link, "");
  }
}

}  // namespace
}  // namespace vantor::client
