#pragma once

#include "libs/zqh_common/src/async/clock.h"

namespace vantor::common {

// An interval timer for periodic loops. The first tick is due at creation; ticks missed while
// the loop was busy are collapsed, and two accepted ticks are never closer than 90 % of the
// period. Runs on the process clock.
class PeriodicTimer {
 public:
  using Duration = zqh_common::Clock::Duration;
  using TimePoint = zqh_common::Clock::TimePoint;

  explicit PeriodicTimer(Duration period);

  // Completes with the scheduled instant of the next accepted tick.
  zqh_common::Task<TimePoint> tick();

 private:
  Duration period_;
  Duration min_gap_;
  TimePoint next_due_;
  TimePoint not_before_;
};

}  // namespace vantor::common
