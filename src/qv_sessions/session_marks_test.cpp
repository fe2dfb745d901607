// test-label: account
// Session choice marks on a manual clock: lifetime on whole seconds, one redirect per mark,
// refresh, and marks kept apart by session.

#include "src/qv_sessions/session_marks.h"

#include "libs/zqh_common/src/async/clock.h"

#include <gtest/gtest.h>

namespace vantor::qv_sessions {
namespace {

using namespace std::chrono_literals;

class SessionMarks : public ::testing::Test {
 protected:
  zqh_common::ManualClock clock_;
  zqh_common::ScopedClock scoped_{clock_};
  // Each test uses its own session ids: the marks are process-wide.
};

TEST_F(SessionMarks, AMarkAdmitsOneRedirectWithinThirtySeconds) {
  struct Case {
    std::chrono::milliseconds after;
    bool admitted;
  };
  uint64_t session = 100;
  for (const Case c : {Case{0ms, true}, Case{29'999ms, true}, Case{30'000ms, false}, Case{45'000ms, false}}) {
    SCOPED_TRACE(c.after.count());
    ++session;
    note_session_choice(session);
    clock_.advance(c.after);
    EXPECT_EQ(session_slot_seen_recently(session), c.admitted);
    EXPECT_FALSE(session_slot_seen_recently(session)) << "a mark admits one redirect";
  }
}

TEST_F(SessionMarks, ChoosingAgainRefreshesAndSessionsStayApart) {
  note_session_choice(201);
  clock_.advance(20s);
  note_session_choice(201);
  clock_.advance(20s);
  EXPECT_FALSE(session_slot_seen_recently(202)) << "another session's mark";
  EXPECT_TRUE(session_slot_seen_recently(201)) << "40 s after the first choice, 20 s after the second";
}

}  // namespace
}  // namespace vantor::qv_sessions
