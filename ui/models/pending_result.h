// A result that arrives later, from an event or a timer, and that any number of coroutines may
// wait for: the file window's requests whose answers come back as session events. It settles
// once (the first `complete` or `fail` wins; later ones are ignored); waiters resume in the
// order they started waiting, inside the call that settled it, so a settling caller must have
// finished changing its own tables first. `JobResultListener` is the one-shot wait of the
// delete flow for the next job result. GUI thread.
#pragma once

#include <QString>
#include <QVariantMap>

#include <qcoro/qcorotask.h>

#include <coroutine>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "ui/generated_bridge/bridge_error.h"
#include "ui/models/native_model/ui_clock.h"

namespace vantor::ui {

inline constexpr char kFileRequestError[] = "FILE_ERROR";

template <class T>
class PendingResult {
 public:
  bool pending() const { return !result_; }
  bool complete(T value) { return settle(bridge::BridgeResult<T>(std::move(value))); }
  bool fail(const QString& message) { return settle(bridge::BridgeError{kFileRequestError, message, {}}); }
  bool fail(bridge::BridgeError error) { return settle(std::move(error)); }

  struct Awaiter {
    std::shared_ptr<PendingResult> pending;
    bool await_ready() const noexcept { return !pending->pending(); }
    void await_suspend(std::coroutine_handle<> waiting) { pending->waiters_.push_back(waiting); }
    bridge::BridgeResult<T> await_resume() { return *pending->result_; }
  };

 private:
  bool settle(bridge::BridgeResult<T> result) {
    if (result_) return false;
    result_.emplace(std::move(result));
    for (std::coroutine_handle<> waiting : std::exchange(waiters_, {})) waiting.resume();
    return true;
  }

  std::optional<bridge::BridgeResult<T>> result_;
  std::vector<std::coroutine_handle<>> waiters_;
};

template <class T>
using PendingPtr = std::shared_ptr<PendingResult<T>>;

// `co_await awaitPending(p)` waits for `p`, which stays alive while waited for.
template <class T>
typename PendingResult<T>::Awaiter awaitPending(PendingPtr<T> pending) {
  return {std::move(pending)};
}

// One wait at a time for the next result, failing with "Time out" after 5 s on the window's clock.
template <class T>
class JobResultListener {
 public:
  explicit JobResultListener(UiClock& clock) : clock_(&clock) {}
  static constexpr int kTimeoutSeconds = 5;

  // A second wait while one runs fails at once with "Already start listen"; the running one is
  // left as it is.
  QCoro::Task<bridge::BridgeResult<T>> start() {
    if (pending_ && pending_->pending()) co_return bridge::BridgeError{kFileRequestError, "Already start listen", {}};
    auto pending = std::make_shared<PendingResult<T>>();
    pending_ = pending;
    std::weak_ptr<PendingResult<T>> watched = pending;
    timer_ = clock_->startTimer(std::chrono::seconds(kTimeoutSeconds), false, [this, watched] {
      std::shared_ptr<PendingResult<T>> held = watched.lock();
      if (pending_ == held) pending_.reset();
      if (held) held->fail("Time out");
    });
    co_return co_await awaitPending<T>(pending);
  }
  void complete(T result) {
    if (!pending_) return;
    timer_.stop();
    std::shared_ptr<PendingResult<T>> pending = std::exchange(pending_, nullptr);
    pending->complete(std::move(result));
  }
  bool listening() const { return pending_ != nullptr; }

 private:
  UiClock* clock_;
  std::shared_ptr<PendingResult<T>> pending_;
  UiTimer timer_;
};

}  // namespace vantor::ui
