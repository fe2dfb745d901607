#include "ui/models/native_model/frame_scheduler.h"

#include <algorithm>
#include <coroutine>

namespace vantor::ui {

void Ticker::stop() {
  if (state_) state_->stopped = true;
  state_.reset();
}

bool Ticker::active() const { return state_ && !state_->stopped; }

void FrameScheduler::addPostFrameCallback(std::function<void()> callback) {
  postFrame_.push_back(std::move(callback));
  scheduleFrame();
}

namespace {
struct PostFrameAwaiter {
  FrameScheduler* frames;
  bool await_ready() const noexcept { return false; }
  void await_suspend(std::coroutine_handle<> waiting) {
    frames->addPostFrameCallback([waiting] { waiting.resume(); });
  }
  void await_resume() const noexcept {}
};
}  // namespace

QCoro::Task<> FrameScheduler::endOfFrame() {
  PostFrameAwaiter awaiter{this};
  co_await awaiter;
}

Ticker FrameScheduler::startTicker(std::function<void(Millis elapsed)> onTick) {
  auto state = std::make_shared<Ticker::State>();
  state->onTick = std::move(onTick);
  state->started = clock_->now();
  tickers_.push_back(state);
  scheduleFrame();
  return Ticker(std::move(state));
}

void FrameScheduler::scheduleFrame() {
  if (frame_.active()) return;
  frame_ = clock_->startTimer(kFrameInterval, false, [this] { drawFrame(); });
}

bool FrameScheduler::waiting() const {
  return !postFrame_.empty() || std::any_of(tickers_.begin(), tickers_.end(), [](const auto& ticker) {
           std::shared_ptr<Ticker::State> state = ticker.lock();
           return state && !state->stopped;
         });
}

void FrameScheduler::drawFrame() {
  ++frames_;
  // Tickers and callbacks may start or stop others: each list is taken before it runs.
  std::erase_if(tickers_, [](const auto& ticker) {
    std::shared_ptr<Ticker::State> state = ticker.lock();
    return !state || state->stopped;
  });
  std::vector<std::weak_ptr<Ticker::State>> tickers = tickers_;
  Millis now = clock_->now();
  for (const auto& ticker : tickers) {
    std::shared_ptr<Ticker::State> state = ticker.lock();
    if (state && !state->stopped) state->onTick(now - state->started);
  }
  std::vector<std::function<void()>> callbacks;
  callbacks.swap(postFrame_);
  for (auto& callback : callbacks) callback();
  if (waiting()) scheduleFrame();
}

}  // namespace vantor::ui
