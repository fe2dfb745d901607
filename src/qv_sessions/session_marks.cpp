#include "src/qv_sessions/session_marks.h"

#include "libs/zqh_common/src/async/clock.h"

#include <map>
#include <mutex>

namespace vantor::qv_sessions {
namespace {

using TimePoint = zqh_common::Clock::TimePoint;

struct Marks {
  std::mutex mutex;
  std::map<uint64_t, TimePoint> by_session;
};

Marks& marks() {
  static Marks instance;
  return instance;
}

// Drops marks whose age in whole seconds has reached the lifetime; the caller holds the lock.
void purge(Marks& m, TimePoint now) {
  std::erase_if(m.by_session, [&](const auto& entry) {
    return std::chrono::duration_cast<std::chrono::seconds>(now - entry.second) >= kSessionChoiceLifetime;
  });
}

}  // namespace

void note_session_choice(uint64_t session_id) {
  Marks& m = marks();
  const TimePoint now = zqh_common::clock().now();
  std::lock_guard lock(m.mutex);
  purge(m, now);
  m.by_session[session_id] = now;
}

bool session_slot_seen_recently(uint64_t session_id) {
  Marks& m = marks();
  const TimePoint now = zqh_common::clock().now();
  std::lock_guard lock(m.mutex);
  purge(m, now);
  return m.by_session.erase(session_id) > 0;
}

}  // namespace vantor::qv_sessions
