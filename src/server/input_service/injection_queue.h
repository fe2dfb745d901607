#pragma once

// The serial queue all injection runs on: one thread that runs tasks one at a time in the order
// they were queued, whichever connection's input thread queued them. Never destroyed: input
// threads and the crash and interrupt paths may queue while the process exits.

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace vantor::server::input_service {

class InjectionQueue {
 public:
  using Task = std::function<void()>;

  // Queues `task`; returns at once. The thread starts with the first task.
  void post(Task task);
  // Waits until every task queued before the call has run; false after `limit`.
  bool flush(std::chrono::milliseconds limit);

 private:
  void run();

  std::mutex mutex_;
  std::condition_variable work_;          // the worker waits here for tasks
  std::condition_variable done_changed_;  // `flush` waits here for the worker
  std::deque<Task> tasks_;
  uint64_t queued_ = 0;
  uint64_t done_ = 0;
  int flush_waiters_ = 0;
  bool started_ = false;
};

InjectionQueue& injection_queue();

}  // namespace vantor::server::input_service
