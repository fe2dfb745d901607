// The time of a window: monotonic now, wall-clock milliseconds, timers, sleeps and time limits.
// Every delay and period of the UI shell goes through a window's clock, so a test can install a
// manual one and run rules of seconds or hours by advancing it. Timers fire on the GUI thread; a handle
// that is stopped or destroyed (also from inside its own callback) never fires again.
#pragma once

#include <qcoro/qcorotask.h>

#include <chrono>
#include <coroutine>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

namespace vantor::ui {

using Millis = std::chrono::milliseconds;

// A running timer, owned by whoever started it.
class UiTimer {
 public:
  class Backend {
   public:
    virtual ~Backend() = default;
    virtual void stop() = 0;
    virtual bool active() const = 0;
  };

  UiTimer() = default;
  explicit UiTimer(std::unique_ptr<Backend> backend) : backend_(std::move(backend)) {}
  UiTimer(UiTimer&&) noexcept = default;
  UiTimer& operator=(UiTimer&& other) noexcept {
    stop();
    backend_ = std::move(other.backend_);
    return *this;
  }
  ~UiTimer() { stop(); }

  void stop() {
    if (backend_) backend_->stop();
  }
  // False once a one-shot timer fired or the timer was stopped.
  bool active() const { return backend_ && backend_->active(); }

 private:
  std::unique_ptr<Backend> backend_;
};

class UiClock {
 public:
  virtual ~UiClock() = default;
  // Monotonic time since an arbitrary start.
  virtual Millis now() const = 0;
  // Milliseconds since the Unix epoch.
  virtual int64_t unixMillis() const = 0;
  // Calls `fire` after `interval`, and every `interval` after that when `repeat`.
  virtual UiTimer startTimer(Millis interval, bool repeat, std::function<void()> fire) = 0;

  // Completes after `delay` on the GUI thread.
  QCoro::Task<> sleep(Millis delay);

  // Qt's timers and the system's time.
  static UiClock& system();
};

namespace detail {
template <class T>
struct TimedOutcome {
  std::optional<T> value;
  bool settled = false;
  std::coroutine_handle<> waiting;
  UiTimer limit;
  void settle() {
    settled = true;
    limit.stop();
    if (waiting) std::exchange(waiting, {}).resume();
  }
};

template <class T>
QCoro::Task<> deliverInTime(std::shared_ptr<TimedOutcome<T>> outcome, QCoro::Task<T> task) {
  T value = co_await task;
  if (outcome->settled) co_return;
  outcome->value.emplace(std::move(value));
  outcome->settle();
}

template <class T>
struct TimedAwaiter {
  std::shared_ptr<TimedOutcome<T>> outcome;
  bool await_ready() const noexcept { return outcome->settled; }
  void await_suspend(std::coroutine_handle<> waiting) { outcome->waiting = waiting; }
  std::optional<T> await_resume() { return std::move(outcome->value); }
};
}  // namespace detail

// `task`'s result, or nothing once `limit` passed on `clock` first. The task is not stopped: it
// runs to its end and a late result is dropped.
template <class T>
QCoro::Task<std::optional<T>> withTimeout(UiClock& clock, Millis limit, QCoro::Task<T> task) {
  auto outcome = std::make_shared<detail::TimedOutcome<T>>();
  std::weak_ptr<detail::TimedOutcome<T>> watched = outcome;
  outcome->limit = clock.startTimer(limit, false, [watched] {
    // Held while the waiting side runs, which may drop the last other owner.
    std::shared_ptr<detail::TimedOutcome<T>> held = watched.lock();
    if (held && !held->settled) held->settle();
  });
  QCoro::Task<> delivering = detail::deliverInTime<T>(outcome, std::move(task));
  detail::TimedAwaiter<T> awaiter{outcome};
  std::optional<T> result = co_await awaiter;
  co_return result;
}

}  // namespace vantor::ui
