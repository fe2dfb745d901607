#include "libs/kcp_sys/src/clock.h"

#include <atomic>

namespace kcp_sys {
namespace {
std::atomic<bool> frozen{false};
std::atomic<bool> touched{false};
std::atomic<Clock::rep> frozen_at{0};
std::atomic<Clock::rep> offset{0};
}  // namespace

Clock::time_point Clock::now() {
  rep base = frozen.load() ? frozen_at.load() : std::chrono::steady_clock::now().time_since_epoch().count();
  return time_point(duration(base + offset.load()));
}

void Clock::freeze() {
  frozen_at = std::chrono::steady_clock::now().time_since_epoch().count();
  frozen = true;
  touched = true;
}

void Clock::advance(duration by) {
  touched = true;
  offset += by.count();
}

bool Clock::manual() { return touched.load(); }

Clock::duration ClockWaitTraits::to_wait_duration(Clock::duration d) {
  if (!Clock::manual()) return d;
  return std::min<Clock::duration>(d, std::chrono::milliseconds(1));
}

}  // namespace kcp_sys
