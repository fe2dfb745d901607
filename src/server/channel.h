#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace vantor::server {

// An unbounded multi-producer, single-consumer channel between threads. Sending never blocks;
// it fails once the receiver is gone. The receiver waits with a time-out.
template <class T>
class ChannelSender;
template <class T>
class ChannelReceiver;

namespace detail {

template <class T>
struct ChannelCore {
  std::mutex mutex;
  std::condition_variable ready;
  std::deque<T> items;
  bool receiver_alive = true;
  int senders = 0;
  // Called after each send (outside the lock), for receivers that wait asynchronously.
  std::function<void()> on_send;
};

}  // namespace detail

template <class T>
class ChannelSender {
 public:
  ChannelSender(const ChannelSender& other) : core_(other.core_) { attach(); }
  ChannelSender(ChannelSender&& other) noexcept = default;
  ChannelSender& operator=(ChannelSender other) noexcept {
    std::swap(core_, other.core_);
    return *this;
  }
  ~ChannelSender() {
    if (!core_) return;
    std::lock_guard lock(core_->mutex);
    if (--core_->senders == 0) core_->ready.notify_all();
  }

  // Queues the item; false when the receiver has been dropped (the item is dropped too).
  bool send(T item) const {
    std::function<void()> hook;
    {
      std::lock_guard lock(core_->mutex);
      if (!core_->receiver_alive) return false;
      core_->items.push_back(std::move(item));
      hook = core_->on_send;
    }
    core_->ready.notify_one();
    if (hook) hook();
    return true;
  }

  bool is_closed() const {
    std::lock_guard lock(core_->mutex);
    return !core_->receiver_alive;
  }

 private:
  template <class U>
  friend std::pair<ChannelSender<U>, ChannelReceiver<U>> make_channel();

  explicit ChannelSender(std::shared_ptr<detail::ChannelCore<T>> core) : core_(std::move(core)) {
    attach();
  }
  void attach() {
    std::lock_guard lock(core_->mutex);
    ++core_->senders;
  }

  std::shared_ptr<detail::ChannelCore<T>> core_;
};

template <class T>
class ChannelReceiver {
 public:
  ChannelReceiver(ChannelReceiver&&) noexcept = default;
  ChannelReceiver& operator=(ChannelReceiver&& other) noexcept {
    if (this != &other) {
      close();
      core_ = std::move(other.core_);
    }
    return *this;
  }
  ChannelReceiver(const ChannelReceiver&) = delete;
  ChannelReceiver& operator=(const ChannelReceiver&) = delete;
  ~ChannelReceiver() { close(); }

  // Runs `hook` after every later send (from the sender's thread).
  void set_on_send(std::function<void()> hook) {
    std::lock_guard lock(core_->mutex);
    core_->on_send = std::move(hook);
  }

  // The next item without waiting.
  std::optional<T> try_recv() {
    std::lock_guard lock(core_->mutex);
    return pop();
  }

  // The next item, waiting at most `timeout`; none when it elapsed or every sender is gone.
  std::optional<T> recv_for(std::chrono::steady_clock::duration timeout) {
    std::unique_lock lock(core_->mutex);
    core_->ready.wait_for(lock, timeout,
                          [&] { return !core_->items.empty() || core_->senders == 0; });
    return pop();
  }

  // Every sender is gone and nothing is left to take.
  bool is_finished() {
    std::lock_guard lock(core_->mutex);
    return core_->senders == 0 && core_->items.empty();
  }

 private:
  template <class U>
  friend std::pair<ChannelSender<U>, ChannelReceiver<U>> make_channel();

  explicit ChannelReceiver(std::shared_ptr<detail::ChannelCore<T>> core) : core_(std::move(core)) {}

  // Senders fail from now on; queued items are dropped.
  void close() {
    if (!core_) return;
    std::lock_guard lock(core_->mutex);
    core_->receiver_alive = false;
    core_->items.clear();
    core_->on_send = nullptr;
  }

  std::optional<T> pop() {
    if (core_->items.empty()) return std::nullopt;
    T item = std::move(core_->items.front());
    core_->items.pop_front();
    return item;
  }

  std::shared_ptr<detail::ChannelCore<T>> core_;
};

template <class T>
std::pair<ChannelSender<T>, ChannelReceiver<T>> make_channel() {
  auto core = std::make_shared<detail::ChannelCore<T>>();
  return {ChannelSender<T>(core), ChannelReceiver<T>(core)};
}

}  // namespace vantor::server
