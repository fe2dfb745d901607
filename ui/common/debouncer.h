// One pending run after a quiet delay on a window's clock; starting again replaces the pending
// run. GUI thread; the clock must outlive it.
#pragma once

#include <functional>
#include <utility>

#include "ui/models/native_model/ui_clock.h"

namespace vantor::ui {

class Debouncer {
 public:
  Debouncer(UiClock& clock, Millis delay) : clock_(clock), delay_(delay) {}
  // The timer calls back into this object.
  Debouncer(const Debouncer&) = delete;
  Debouncer& operator=(const Debouncer&) = delete;

  void start(std::function<void()> run) {
    run_ = std::move(run);
    timer_ = clock_.startTimer(delay_, false, [this] { runPending(); });
  }
  // Drops the pending run.
  void cancel() {
    timer_.stop();
    run_ = nullptr;
  }
  // Runs the pending run now instead of after the delay; false when none was pending. An owner
  // whose runs store what the user chose calls it before it goes, so the last choice is kept.
  bool flush() {
    if (!timer_.active()) return false;
    timer_.stop();
    runPending();
    return true;
  }
  bool pending() const { return timer_.active(); }

 private:
  void runPending() {
    std::function<void()> run = std::exchange(run_, nullptr);
    if (run) run();
  }

  UiClock& clock_;
  Millis delay_;
  UiTimer timer_;
  std::function<void()> run_;
};

}  // namespace vantor::ui
