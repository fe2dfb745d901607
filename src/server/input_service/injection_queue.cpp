#include "src/server/input_service/injection_queue.h"

namespace vantor::server::input_service {

void InjectionQueue::post(Task task) {
  bool was_empty = false;
  {
    std::lock_guard lock(mutex_);
    was_empty = tasks_.empty();
    tasks_.push_back(std::move(task));
    ++queued_;
    if (!started_) {
      started_ = true;
      std::thread([this] { run(); }).detach();
    }
  }
  // The worker only sleeps on an empty queue: a post to a busy queue needs no wake-up.
  if (was_empty) work_.notify_one();
}

bool InjectionQueue::flush(std::chrono::milliseconds limit) {
  std::unique_lock lock(mutex_);
  const uint64_t target = queued_;
  ++flush_waiters_;
  const bool done = done_changed_.wait_for(lock, limit, [&] { return done_ >= target; });
  --flush_waiters_;
  return done;
}

void InjectionQueue::run() {
  std::deque<Task> batch;
  std::unique_lock lock(mutex_);
  for (;;) {
    work_.wait(lock, [&] { return !tasks_.empty(); });
    // Everything queued so far runs in one turn, in order, without the lock.
    batch.swap(tasks_);
    lock.unlock();
    const auto count = batch.size();
    for (auto& task : batch) task();
    batch.clear();
    lock.lock();
    done_ += count;
    if (flush_waiters_ > 0) done_changed_.notify_all();
  }
}

InjectionQueue& injection_queue() {
  static auto* queue = new InjectionQueue;
  return *queue;
}

}  // namespace vantor::server::input_service
