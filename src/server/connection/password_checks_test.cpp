// test-label: server
#include "src/server/connection/password_checks.h"

#include "libs/zqh_common/src/async/clock.h"
#include "libs/zqh_common/src/config/config.h"
#include "libs/zqh_common/src/wire/password_proof.h"
#include "tests/fixtures/config_home.h"

#include <gtest/gtest.h>

namespace vantor::server {
namespace {

namespace cfg = zqh_common::config;
using namespace std::chrono_literals;

class PasswordChecks : public ::testing::Test {
 protected:
  void SetUp() override {
    clear_session_tables_for_tests();
    reset_password_tracker_for_tests();
    cfg::update_temporary_password();
  }
  PasswordAttempt attempt(const std::string& password, uint64_t session = 1) const {
    PasswordAttempt a{"", cfg::Config::get_salt_for_verification(), "abcdef", PeerSessionKey{"111", "alice", session}, "192.0.2.1"};
    a.answer = zqh_common::password_proof(zqh_common::password_hash(password, a.salt), a.challenge);
    return a;
  }
  testkit::TempConfigHome home;
  zqh_common::ManualClock clock;
  zqh_common::ScopedClock installed{clock};
  testkit::LogCapture logs;
};

TEST_F(PasswordChecks, TemporaryThenPermanent) {
  ASSERT_TRUE(cfg::Config::set_permanent_password("Perm-anent1"));
  EXPECT_EQ(validate_password(attempt(cfg::get_temporary_password()), false), PasswordSource::Temporary);
  EXPECT_EQ(validate_password(attempt("Perm-anent1"), false), PasswordSource::Permanent);
  EXPECT_EQ(validate_password(attempt("nope"), false), PasswordSource::None);
  auto short_answer = attempt("Perm-anent1");
  short_answer.answer.pop_back();
  EXPECT_EQ(validate_password(short_answer, false), PasswordSource::None);
}

TEST_F(PasswordChecks, LogonScreenLetsThePermanentPasswordInWhileSwitchedOff) {
  ASSERT_TRUE(cfg::Config::set_permanent_password("Perm-anent1"));
  cfg::Config::set_option("verification-method", "use-temporary-password");
  EXPECT_EQ(validate_password(attempt("Perm-anent1"), false), PasswordSource::None);
  EXPECT_EQ(validate_password(attempt("Perm-anent1"), true), PasswordSource::Permanent);
  EXPECT_EQ(logs.count("Permanent password accepted via logon-screen fallback"), 1u);
}

TEST_F(PasswordChecks, TenthConsecutiveWrongAnswerRotatesTheTemporaryPassword) {
  const auto first = cfg::get_temporary_password();
  for (int i = 0; i < 9; ++i) note_temporary_password_result(false, "192.0.2.1");
  note_temporary_password_result(true, "192.0.2.1");  // a right answer resets the count
  for (int i = 0; i < 9; ++i) note_temporary_password_result(false, "192.0.2.1");
  EXPECT_EQ(cfg::get_temporary_password(), first);
  note_temporary_password_result(false, "192.0.2.9");
  EXPECT_NE(cfg::get_temporary_password(), first);
  EXPECT_EQ(logs.count("failures=10, ip=192.0.2.9"), 1u);
}

TEST_F(PasswordChecks, RecentSessionWithinThirtySecondsWithItsOldPassword) {
  const auto old_password = cfg::get_temporary_password();
  ASSERT_EQ(validate_password(attempt(old_password), false), PasswordSource::Temporary);
  cfg::update_temporary_password();  // rotated by the authorisation
  clock.advance(29s);
  EXPECT_TRUE(is_recent_session(attempt(old_password)));
  EXPECT_FALSE(is_recent_session(attempt(old_password, 2))) << "another session id is another session";
  clock.advance(1s);
  EXPECT_FALSE(is_recent_session(attempt(old_password)));
}

TEST_F(PasswordChecks, RecordWithoutPasswordNeverAdmitsALogin) {
  const PeerSessionKey key{"111", "alice", 1};
  mark_session_tfa(key, clock.now());
  EXPECT_FALSE(is_recent_session(attempt("")));
  auto empty_answer = attempt("");
  empty_answer.answer.clear();
  EXPECT_FALSE(is_recent_session(empty_answer));
  EXPECT_TRUE(is_recent_session_tfa(key));
}

}  // namespace
}  // namespace vantor::server
