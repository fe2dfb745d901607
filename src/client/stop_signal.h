#pragma once

// A one-shot stop signal between a task and whoever owns it: the owner fires it, or simply drops
// its sender, and the task sees it at its next wait. Firing is thread-safe.

#include "libs/zqh_common/src/async/runtime.h"

#include <atomic>
#include <memory>

namespace vantor::client {

class StopSignal {
 public:
  explicit StopSignal(zqh_common::Executor ex) : notify_(std::move(ex)) {}
  void fire() {
    fired_ = true;
    notify_.notify_one();
  }
  bool fired() const { return fired_; }
  // Completes once the signal has fired.
  zqh_common::Task<void> wait() {
    while (!fired_) co_await notify_.wait();
  }

 private:
  std::atomic<bool> fired_{false};
  zqh_common::Notify notify_;
};

// The owner's end: fires the signal when fired or destroyed.
class StopSender {
 public:
  explicit StopSender(std::shared_ptr<StopSignal> signal) : signal_(std::move(signal)) {}
  ~StopSender() { fire(); }
  StopSender(const StopSender&) = delete;
  StopSender& operator=(const StopSender&) = delete;
  void fire() { signal_->fire(); }

 private:
  std::shared_ptr<StopSignal> signal_;
};

}  // namespace vantor::client
