#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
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
    {
      std::lock_guard lock(core_->mutex);
      if (!core_->receiver_alive) return false;
      core_->items.push_back(std::move(item));
    }
    core_->ready.notify_one();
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
  ChannelReceiver& operator=(ChannelReceiver&&) noexcept = default;
  ChannelReceiver(const ChannelReceiver&) = delete;
  ChannelReceiver& operator=(const ChannelReceiver&) = delete;
  ~ChannelReceiver() {
    if (!core_) return;
    std::lock_guard lock(core_->mutex);
    core_->receiver_alive = false;
    core_->items.clear();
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

 private:
  template <class U>
  friend std::pair<ChannelSender<U>, ChannelReceiver<U>> make_channel();

  explicit ChannelReceiver(std::shared_ptr<detail::ChannelCore<T>> core) : core_(std::move(core)) {}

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
