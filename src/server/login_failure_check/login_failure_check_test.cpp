// test-label: server
#include "src/server/login_failure_check/login_failure_check.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace vantor::server::login_failure_check {
namespace {

constexpr int64_t kMinute = 60'000;
constexpr int64_t kT0 = 29'000'000 * kMinute;  // some minute number

// Records `n` failures for `ip` in `table`, each at time `t`; false when one was refused.
bool fail_n(FailureTable table, const std::string& ip, int n, int64_t t) {
  for (int i = 0; i < n; ++i) {
    auto r = begin_attempt(table, ip, t);
    if (!r.attempt) return false;
    r.attempt->failed();
  }
  return true;
}

class FailureLimits : public ::testing::Test {
 protected:
  void SetUp() override { clear_all_for_tests(); }
};

TEST_F(FailureLimits, EighthAttemptInOneMinuteWaitsForTheNextMinute) {
  ASSERT_TRUE(fail_n(FailureTable::Password, "192.0.2.1", 7, kT0));
  auto refused = begin_attempt(FailureTable::Password, "192.0.2.1", kT0 + 59'000);
  ASSERT_TRUE(refused.refusal);
  EXPECT_EQ(refused.refusal->text, "Please try 1 minute later");
  EXPECT_EQ(refused.refusal->alarm_type, 2);
  EXPECT_TRUE(begin_attempt(FailureTable::Password, "192.0.2.1", kT0 + kMinute).attempt) << "a new minute is judged";
}

TEST_F(FailureLimits, ThirtyOneFailuresBlockTheAddress) {
  for (int m = 0; m < 31; ++m) ASSERT_TRUE(fail_n(FailureTable::Password, "192.0.2.2", 1, kT0 + m * kMinute));
  auto refused = begin_attempt(FailureTable::Password, "192.0.2.2", kT0 + 100 * kMinute);
  ASSERT_TRUE(refused.refusal);
  EXPECT_EQ(refused.refusal->text, "Too many wrong attempts");
  EXPECT_EQ(refused.refusal->alarm_type, 1);
}

TEST_F(FailureLimits, SuccessClearsTheAddressAndItsNetworks) {
  const std::string ip = "2001:db8:1:2:3:4:5:6";
  ASSERT_TRUE(fail_n(FailureTable::Password, ip, 3, kT0));
  EXPECT_EQ(counter_of(FailureTable::Password, "2001:db8:1:2::/64")->total, 3);
  auto ok = begin_attempt(FailureTable::Password, ip, kT0);
  ok.attempt->succeeded();
  EXPECT_FALSE(counter_of(FailureTable::Password, ip));
  EXPECT_FALSE(counter_of(FailureTable::Password, "2001:db8:1:2::/64"));
  EXPECT_FALSE(counter_of(FailureTable::Password, "2001:db8:1::/48"));
}

TEST_F(FailureLimits, FirstSuccessOfAnAddressLeavesItsNetworkCounted) {
  ASSERT_TRUE(fail_n(FailureTable::Password, "2001:db8::1", 2, kT0));
  auto ok = begin_attempt(FailureTable::Password, "2001:db8::2", kT0);
  ok.attempt->succeeded();
  EXPECT_EQ(counter_of(FailureTable::Password, "2001:db8::/64")->total, 2);
  EXPECT_FALSE(counter_of(FailureTable::Password, "2001:db8::2"));
}

TEST_F(FailureLimits, TablesCountApart) {
  ASSERT_TRUE(fail_n(FailureTable::TwoFactor, "192.0.2.3", 7, kT0));
  EXPECT_TRUE(begin_attempt(FailureTable::Password, "192.0.2.3", kT0).attempt);
  EXPECT_TRUE(begin_attempt(FailureTable::TwoFactor, "192.0.2.3", kT0).refusal);
}

TEST_F(FailureLimits, PrefixBlocksCoverEveryAddressOfTheNetwork) {
  struct Case {
    int prefix;
    int failures;
    std::string other;  // an address in the same network that never failed
  };
  for (const Case& c : {Case{64, 61, "2001:db8:a:b::99"}, Case{48, 101, "2001:db8:a:ff00::1"}}) {
    SCOPED_TRACE(c.prefix);
    clear_all_for_tests();
    for (int i = 0; i < c.failures; ++i) {
      // Spread over addresses and minutes so that no per-address limit refuses first.
      // For /48 every failure comes from its own /56, so no narrower network blocks first.
      auto ip = c.prefix == 64 ? "2001:db8:a:b::" + std::to_string(i + 1) : fmt::format("2001:db8:a:{:x}::1", (i + 1) << 8);
      ASSERT_TRUE(fail_n(FailureTable::Password, ip, 1, kT0 + i * kMinute));
    }
    auto refused = begin_attempt(FailureTable::Password, c.other, kT0 + 500 * kMinute);
    ASSERT_TRUE(refused.refusal);
    EXPECT_EQ(refused.refusal->text, "Too many wrong attempts for IPv6 prefix /" + std::to_string(c.prefix));
    EXPECT_EQ(refused.refusal->alarm_type, 6);
  }
}

TEST_F(FailureLimits, PrefixKeys) {
  EXPECT_EQ(ipv6_prefix_keys("2001:db8:1:2:3:4:5:6"),
            (std::vector<std::string>{"2001:db8:1:2::/64", "2001:db8:1::/56", "2001:db8:1::/48"}));
  EXPECT_EQ(ipv6_prefix_keys("fe80::1%en0"), ipv6_prefix_keys("fe80::1"));
  EXPECT_FALSE(ipv6_prefix_keys("192.0.2.1"));
}

TEST_F(FailureLimits, ParallelAttemptsCannotAllPassBeforeOneIsCounted) {
  std::atomic<int> admitted{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < 32; ++i) {
    threads.emplace_back([&] {
      auto r = begin_attempt(FailureTable::Password, "192.0.2.9", kT0);
      if (r.attempt) {
        ++admitted;
        r.attempt->failed();
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(admitted.load(), kMaxFailuresPerMinute);
}

TEST_F(FailureLimits, AnAttemptNotJudgedIsTakenBack) {
  ASSERT_TRUE(fail_n(FailureTable::IdWhitelist, "192.0.2.4", 2, kT0));
  auto r = begin_attempt(FailureTable::IdWhitelist, "192.0.2.4", kT0);
  r.attempt->not_judged();
  EXPECT_EQ(counter_of(FailureTable::IdWhitelist, "192.0.2.4"), (FailureCounter{minute_number(kT0), 2, 2}));
  auto fresh = begin_attempt(FailureTable::IdWhitelist, "192.0.2.5", kT0);
  fresh.attempt->not_judged();
  EXPECT_FALSE(counter_of(FailureTable::IdWhitelist, "192.0.2.5"));
}

// An admitted ID minutes after earlier refusals leaves their minute as it was: the refusals
// still expire ten minutes after the last of them, for the address and for its networks.
TEST_F(FailureLimits, AnAttemptNotJudgedInALaterMinuteKeepsTheExpiryOfEarlierFailures) {
  const std::string ip = "2001:db8:7:1::5";
  ASSERT_TRUE(fail_n(FailureTable::IdWhitelist, ip, 3, kT0));
  auto keys = PeerKeys::of(ip);
  std::vector<std::string> all = keys.prefixes;
  all.push_back(ip);
  const FailureCounter refused{minute_number(kT0), 3, 3};

  auto admitted = begin_attempt(FailureTable::IdWhitelist, ip, kT0 + 5 * kMinute);
  ASSERT_TRUE(admitted.attempt);
  admitted.attempt->not_judged();
  for (const auto& key : all) EXPECT_EQ(counter_of(FailureTable::IdWhitelist, key), refused) << key;

  expire_keys(FailureTable::IdWhitelist, all, minute_number(kT0) + 10);
  for (const auto& key : all) EXPECT_FALSE(counter_of(FailureTable::IdWhitelist, key)) << key;
}

TEST_F(FailureLimits, ExpiryDropsEntriesTenMinutesOld) {
  ASSERT_TRUE(fail_n(FailureTable::IdWhitelist, "192.0.2.6", 1, kT0));
  expire_keys(FailureTable::IdWhitelist, {"192.0.2.6"}, minute_number(kT0) + 9);
  EXPECT_TRUE(counter_of(FailureTable::IdWhitelist, "192.0.2.6"));
  expire_keys(FailureTable::IdWhitelist, {"192.0.2.6"}, minute_number(kT0) + 10);
  EXPECT_FALSE(counter_of(FailureTable::IdWhitelist, "192.0.2.6"));
}

}  // namespace
}  // namespace vantor::server::login_failure_check
