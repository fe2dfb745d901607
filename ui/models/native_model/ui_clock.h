// The time of a window: monotonic now, wall-clock milliseconds, timers and sleeps. Every delay
// and period of the UI shell goes through a window's clock, so a test can install a manual one
// and run rules of seconds or hours by advancing it. Timers fire on the GUI thread; a handle
// that is stopped or destroyed (also from inside its own callback) never fires again.
#pragma once

#include <qcoro/qcorotask.h>

#include <chrono>
#include <coroutine>
#include <cstdint>
#include <functional>
#include <memory>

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

}  // namespace vantor::ui
