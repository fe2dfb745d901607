#pragma once

// The process clock. Every deadline, sleep and interval of the core reads time and waits
// through `clock()`, so a test can install a `ManualClock` and run rules of 18 s or 30 min in
// milliseconds by advancing it. Tasks sleep with `sleep_until`; plain threads (never a
// runtime's) pause with `block_until`.

#include "libs/zqh_common/src/async/runtime.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <set>

namespace zqh_common {

class Clock {
 public:
  using Duration = std::chrono::steady_clock::duration;
  using TimePoint = std::chrono::steady_clock::time_point;

  virtual ~Clock() = default;
  // Monotonic time.
  virtual TimePoint now() const = 0;
  // Wall-clock time in milliseconds since the Unix epoch.
  virtual int64_t unix_millis() const = 0;
  // Completes at `deadline`; throws operation_aborted when the awaiting task is cancelled.
  virtual Task<void> sleep_until(TimePoint deadline) = 0;
  // Blocks the calling thread until `deadline`.
  virtual void block_until(TimePoint deadline) = 0;

  // A duration past the end of the clock sleeps until the end: no deadline.
  Task<void> sleep_for(Duration d) { return sleep_until(deadline_after(d)); }
  void block_for(Duration d) { block_until(deadline_after(d)); }

 private:
  TimePoint deadline_after(Duration d) const {
    TimePoint start = now();
    return d >= TimePoint::max() - start ? TimePoint::max() : start + d;
  }
};

// The real clock: steady_clock, system_clock and asio timers.
class SystemClock final : public Clock {
 public:
  TimePoint now() const override { return std::chrono::steady_clock::now(); }
  int64_t unix_millis() const override;
  Task<void> sleep_until(TimePoint deadline) override;
  void block_until(TimePoint deadline) override;
};

// A clock that moves only when told to. Sleepers wake when `advance` passes their deadline.
class ManualClock final : public Clock {
 public:
  explicit ManualClock(int64_t unix_millis_at_start = 1'700'000'000'000);

  TimePoint now() const override;
  int64_t unix_millis() const override;
  Task<void> sleep_until(TimePoint deadline) override;
  void block_until(TimePoint deadline) override;

  // Moves time forward by `d` and wakes every sleeper whose deadline has come.
  void advance(Duration d);
  // The earliest deadline anyone sleeps until, if anyone sleeps.
  std::optional<TimePoint> next_deadline() const;
  // Sleeping tasks.
  size_t sleepers() const;
  // Threads blocked in `block_until`.
  size_t blocked_threads() const;

 private:
  struct Sleeper;
  // The lock and the sleeping tasks outlive the clock while a task still holds them: a task's
  // frame may go with its io_context before or after the clock, and unlists itself either way.
  struct Sleepers {
    std::mutex mutex;  // guards the clock's whole state
    std::list<std::shared_ptr<Sleeper>> list;
  };
  std::shared_ptr<Sleepers> sleepers_ = std::make_shared<Sleepers>();
  std::mutex& mutex_ = sleepers_->mutex;
  TimePoint now_;
  int64_t unix_at_start_;
  TimePoint start_;
  std::multiset<TimePoint> blocked_;  // deadlines of blocked threads
  std::condition_variable moved_;
};

// The clock the process uses (a SystemClock unless a test installed another).
Clock& clock();

// Installs `c` as the process clock for the lifetime of this object.
class ScopedClock {
 public:
  explicit ScopedClock(Clock& c);
  ~ScopedClock();
  ScopedClock(const ScopedClock&) = delete;
  ScopedClock& operator=(const ScopedClock&) = delete;

 private:
  Clock* previous_;
};

// Sleeps on the process clock.
inline Task<void> sleep_for(Clock::Duration d) { return clock().sleep_for(d); }
inline Task<void> sleep_ms(uint64_t ms) {
  using Ms = std::chrono::milliseconds;
  constexpr uint64_t kLongest = static_cast<uint64_t>(std::chrono::duration_cast<Ms>(Clock::Duration::max()).count());
  return clock().sleep_for(ms >= kLongest ? Clock::Duration::max() : Clock::Duration(Ms(ms)));
}

// Milliseconds since the Unix epoch on the process clock.
inline int64_t get_time() { return clock().unix_millis(); }

}  // namespace zqh_common
