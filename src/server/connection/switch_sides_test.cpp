// test-label: server
#include "src/server/connection/switch_sides.h"

#include "libs/zqh_common/src/async/clock.h"

#include <gtest/gtest.h>

namespace vantor::server {
namespace {

using namespace std::chrono_literals;

class SwitchTokens : public ::testing::Test {
 protected:
  void SetUp() override { clear_switch_tokens_for_tests(); }
  zqh_common::ManualClock clock;
  zqh_common::ScopedClock installed{clock};
};

TEST_F(SwitchTokens, IncomingTokenLivesUnderTenSeconds) {
  auto token = new_switch_token();
  ASSERT_TRUE(record_incoming_switch_token("peer", token));
  clock.advance(9900ms);
  EXPECT_TRUE(check_incoming_switch_token("peer", token));
  clock.advance(100ms);
  EXPECT_FALSE(check_incoming_switch_token("peer", token));
}

TEST_F(SwitchTokens, CheckTwiceConsumeOnce) {
  auto token = new_switch_token();
  record_incoming_switch_token("peer", token);
  EXPECT_TRUE(check_incoming_switch_token("peer", token));
  EXPECT_TRUE(check_incoming_switch_token("peer", token));
  EXPECT_TRUE(consume_incoming_switch_token("peer", token));
  EXPECT_FALSE(consume_incoming_switch_token("peer", token));
  EXPECT_FALSE(check_incoming_switch_token("other", token));
}

TEST_F(SwitchTokens, RepeatedRequestIsIgnoredANewOneReplaces) {
  auto first = new_switch_token();
  record_incoming_switch_token("peer", first);
  consume_incoming_switch_token("peer", first);
  EXPECT_FALSE(record_incoming_switch_token("peer", first)) << "the same request does not start a second session";
  auto second = new_switch_token();
  EXPECT_TRUE(record_incoming_switch_token("peer", second));
  EXPECT_TRUE(consume_incoming_switch_token("peer", second));
  EXPECT_FALSE(check_incoming_switch_token("peer", first));
}

TEST_F(SwitchTokens, OutgoingTokensExpireToo) {
  auto token = new_switch_token();
  record_outgoing_switch_token("peer", token);
  clock.advance(9900ms);
  EXPECT_TRUE(take_outgoing_switch_token("peer", token));
  record_outgoing_switch_token("peer", token);
  clock.advance(10s);
  EXPECT_FALSE(take_outgoing_switch_token("peer", token));
}

// One switch this side asked for lets one session come back: the token cannot be presented
// twice, and a wrong token neither passes nor spends the right one.
TEST_F(SwitchTokens, AnOutgoingTokenIsTakenOnce) {
  auto token = new_switch_token();
  record_outgoing_switch_token("peer", token);
  EXPECT_FALSE(take_outgoing_switch_token("peer", new_switch_token()));
  EXPECT_FALSE(take_outgoing_switch_token("other", token));
  EXPECT_TRUE(take_outgoing_switch_token("peer", token));
  EXPECT_FALSE(take_outgoing_switch_token("peer", token));
}

TEST_F(SwitchTokens, TokensAreRandomVersionFourUuids) {
  auto a = new_switch_token(), b = new_switch_token();
  EXPECT_NE(a, b);
  EXPECT_EQ(a[6] >> 4, 4);
  EXPECT_EQ(parse_token(token_text(a)), a);
  EXPECT_FALSE(parse_token("not a uuid"));
}

TEST_F(SwitchTokens, PeerIdsThatCouldBecomeOptionsAreRefused) {
  for (const char* id : {"123456789", "abc@host.example", "192.168.1.5:21118"}) EXPECT_TRUE(is_valid_switch_peer_id(id)) << id;
  for (const char* id : {"", "--server", "-x", "a b", "a;rm", "$(x)", "a/b"}) EXPECT_FALSE(is_valid_switch_peer_id(id)) << id;
  EXPECT_FALSE(launch_switch_sides("/bin/true", "--install", new_switch_token()));
}

}  // namespace
}  // namespace vantor::server
