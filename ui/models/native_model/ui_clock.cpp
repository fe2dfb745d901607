#include "ui/models/native_model/ui_clock.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QTimer>

namespace vantor::ui {
namespace {

class QtTimer final : public UiTimer::Backend {
 public:
  QtTimer(Millis interval, bool repeat, std::function<void()> fire) : timer_(new QTimer) {
    timer_->setSingleShot(!repeat);
    timer_->setTimerType(Qt::PreciseTimer);
    QObject::connect(timer_, &QTimer::timeout, timer_, std::move(fire));
    timer_->start(interval);
  }
  // The timer may be mid-signal when its owner goes: it is deleted from the event loop.
  ~QtTimer() override {
    timer_->stop();
    timer_->disconnect();
    timer_->deleteLater();
  }
  void stop() override { timer_->stop(); }
  bool active() const override { return timer_->isActive(); }

 private:
  QTimer* timer_;
};

class SystemClock final : public UiClock {
 public:
  SystemClock() { elapsed_.start(); }
  Millis now() const override { return Millis(elapsed_.elapsed()); }
  int64_t unixMillis() const override { return QDateTime::currentMSecsSinceEpoch(); }
  UiTimer startTimer(Millis interval, bool repeat, std::function<void()> fire) override {
    return UiTimer(std::make_unique<QtTimer>(interval, repeat, std::move(fire)));
  }

 private:
  QElapsedTimer elapsed_;
};

// The timer lives in the sleeping frame: the awaiter itself is copied by the task's promise.
struct SleepAwaiter {
  UiClock* clock;
  Millis delay;
  UiTimer* timer;
  bool await_ready() const noexcept { return false; }
  void await_suspend(std::coroutine_handle<> waiting) {
    *timer = clock->startTimer(delay, false, [waiting] { waiting.resume(); });
  }
  void await_resume() const noexcept {}
};

}  // namespace

QCoro::Task<> UiClock::sleep(Millis delay) {
  UiTimer timer;
  SleepAwaiter awaiter{this, delay, &timer};
  co_await awaiter;
}

UiClock& UiClock::system() {
  static SystemClock clock;
  return clock;
}

}  // namespace vantor::ui
