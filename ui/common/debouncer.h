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
  void start(std::function<void()> run) { timer_ = clock_.startTimer(delay_, false, std::move(run)); }
  void cancel() { timer_.stop(); }
  bool pending() const { return timer_.active(); }

 private:
  UiClock& clock_;
  Millis delay_;
  UiTimer timer_;
};

}  // namespace vantor::ui
