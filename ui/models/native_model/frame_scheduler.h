// The frames of one window on its clock: callbacks that run once after the next frame, and
// tickers called every frame with the time since they started. Frames run every
// `kFrameInterval` only while someone waits for one; a window with nothing animating schedules
// nothing. GUI thread.
#pragma once

#include <functional>
#include <memory>
#include <vector>

#include <qcoro/qcorotask.h>

#include "ui/models/native_model/ui_clock.h"

namespace vantor::ui {

class FrameScheduler;

// A running ticker; stopped when stopped or destroyed, also from inside its own callback.
class Ticker {
 public:
  Ticker() = default;
  Ticker(Ticker&&) noexcept = default;
  Ticker& operator=(Ticker&& other) noexcept {
    stop();
    state_ = std::move(other.state_);
    return *this;
  }
  ~Ticker() { stop(); }

  void stop();
  bool active() const;

 private:
  friend class FrameScheduler;
  struct State {
    std::function<void(Millis elapsed)> onTick;
    Millis started{0};
    bool stopped = false;
  };
  explicit Ticker(std::shared_ptr<State> state) : state_(std::move(state)) {}
  std::shared_ptr<State> state_;
};

class FrameScheduler {
 public:
  static constexpr Millis kFrameInterval{16};

  explicit FrameScheduler(UiClock& clock) : clock_(&clock) {}

  // Runs once, after the next frame; callbacks added meanwhile wait for the frame after.
  void addPostFrameCallback(std::function<void()> callback);
  // Completes after the next frame.
  QCoro::Task<> endOfFrame();
  // Called every frame with the time since `startTicker`, until the handle stops.
  [[nodiscard]] Ticker startTicker(std::function<void(Millis elapsed)> onTick);
  // Asks for a frame even with nobody waiting (a repaint).
  void scheduleFrame();
  // Frames run so far.
  uint64_t frames() const { return frames_; }

 private:
  void drawFrame();
  bool waiting() const;

  UiClock* clock_;
  UiTimer frame_;
  std::vector<std::function<void()>> postFrame_;
  std::vector<std::weak_ptr<Ticker::State>> tickers_;
  uint64_t frames_ = 0;
};

}  // namespace vantor::ui
