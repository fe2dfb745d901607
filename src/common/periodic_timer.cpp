#include "src/common/periodic_timer.h"

#include <random>

namespace vantor::common {

PeriodicTimer::PeriodicTimer(Duration period)
    : period_(period),
      min_gap_(std::chrono::duration_cast<Duration>(std::chrono::duration<double>(period) * 0.9)),
      next_due_(zqh_common::clock().now()),
      not_before_(next_due_) {}

zqh_common::Task<PeriodicTimer::TimePoint> PeriodicTimer::tick() {
  auto& clock = zqh_common::clock();
  for (;;) {
    co_await clock.sleep_until(next_due_);
    TimePoint scheduled = next_due_;
    next_due_ += period_;
    TimePoint now = clock.now();
    if (now < not_before_) continue;  // a missed tick delivered late: drop it
    not_before_ = now + min_gap_;
    co_return scheduled;
  }
}

bool PeriodicTimer::due() const {
  const TimePoint now = zqh_common::clock().now();
  return now >= next_due_ && now >= not_before_;
}

bool flip_coin() {
  thread_local std::minstd_rand engine{std::random_device{}()};
  return std::bernoulli_distribution(0.5)(engine);
}

}  // namespace vantor::common
