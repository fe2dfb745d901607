// The clock of the reliable-UDP endpoint: the steady clock, which tests can freeze and move
// forward by hand so that timers of seconds or minutes (SYN resends, keep-alives, reaping)
// run in milliseconds. Timers of type `Timer` follow it.
#pragma once

#include <boost/asio/basic_waitable_timer.hpp>
#include <chrono>

namespace kcp_sys {

struct Clock {
  using duration = std::chrono::steady_clock::duration;
  using rep = duration::rep;
  using period = duration::period;
  using time_point = std::chrono::time_point<Clock, duration>;
  static constexpr bool is_steady = true;

  static time_point now();

  // Test controls. freeze() stops real time from moving this clock; advance() moves it.
  static void freeze();
  static void advance(duration by);
  static bool manual();
};

// Once the clock is under manual control, timers re-check it often instead of sleeping the
// whole (real) wait, so that an advance() is noticed.
struct ClockWaitTraits {
  static Clock::duration to_wait_duration(Clock::duration d);
  static Clock::duration to_wait_duration(const Clock::time_point& t) { return to_wait_duration(t - Clock::now()); }
};

using Timer = boost::asio::basic_waitable_timer<Clock, ClockWaitTraits>;

}  // namespace kcp_sys
