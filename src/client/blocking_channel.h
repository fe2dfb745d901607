#pragma once

// An unbounded channel between threads: many senders, one receiver that blocks. Closing it
// wakes the receiver once everything queued has been taken (or at once, discarding the rest).

#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>

namespace vantor::client {

template <class T>
class BlockingChannel {
 public:
  // False when the channel is closed (the value is dropped).
  bool send(T value) {
    {
      std::lock_guard lock(mutex_);
      if (closed_) return false;
      queue_.push_back(std::move(value));
    }
    ready_.notify_one();
    return true;
  }
  // The next value, or nothing once the channel is closed and drained.
  std::optional<T> recv() {
    std::unique_lock lock(mutex_);
    ready_.wait(lock, [this] { return closed_ || !queue_.empty(); });
    if (queue_.empty()) return std::nullopt;
    T value = std::move(queue_.front());
    queue_.pop_front();
    return value;
  }
  void close() {
    {
      std::lock_guard lock(mutex_);
      closed_ = true;
    }
    ready_.notify_all();
  }
  size_t size() {
    std::lock_guard lock(mutex_);
    return queue_.size();
  }
  // Throws away what is queued; the channel stays open.
  void discard_queued() {
    std::deque<T> dropped;
    std::lock_guard lock(mutex_);
    dropped.swap(queue_);
  }
  // Closes the channel and throws away what is still queued: the receiver's next `recv` ends.
  void close_and_discard() {
    std::deque<T> dropped;
    {
      std::lock_guard lock(mutex_);
      closed_ = true;
      dropped.swap(queue_);
    }
    ready_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<T> queue_;
  bool closed_ = false;
};

}  // namespace vantor::client
