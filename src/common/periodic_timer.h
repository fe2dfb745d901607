#pragma once

#include "libs/zqh_common/src/async/clock.h"

#include <variant>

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
  // Whether tick() would complete at once.
  bool due() const;

 private:
  Duration period_;
  Duration min_gap_;
  TimePoint next_due_;
  TimePoint not_before_;
};

// A fair coin for choices between ready events.
bool flip_coin();

// Waits for the next `event` (a cancel-safe operation: losing the race consumes nothing) or the
// next tick of `timer`, whichever comes first. When both are ready, which one is taken is chosen
// at random each time, so neither a steady flow of events nor the timer starves the other.
template <class T>
zqh_common::Task<std::variant<T, PeriodicTimer::TimePoint>> next_or_tick(zqh_common::Task<T> event,
                                                                         PeriodicTimer& timer) {
  using namespace boost::asio::experimental::awaitable_operators;
  if (timer.due() && flip_coin()) co_return std::variant<T, PeriodicTimer::TimePoint>{std::in_place_index<1>,
                                                                                      co_await timer.tick()};
  co_return co_await (std::move(event) || timer.tick());
}

}  // namespace vantor::common
