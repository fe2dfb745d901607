#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace vantor::server {

// A multi-producer, single-consumer channel between threads, unbounded unless made with a
// capacity. Sending into an unbounded channel never blocks; into a bounded one it waits while
// the channel is full (try_send offers without waiting). Sending fails once the receiver is
// gone. The receiver waits with a time-out, or until an item comes or every sender is gone.
template <class T>
class ChannelSender;
template <class T>
class ChannelReceiver;

inline constexpr size_t kUnbounded = std::numeric_limits<size_t>::max();

template <class T>
std::pair<ChannelSender<T>, ChannelReceiver<T>> make_channel(size_t capacity = kUnbounded);

namespace detail {

template <class T>
struct ChannelCore {
  explicit ChannelCore(size_t cap) : capacity(cap) {}
  const size_t capacity;
  std::mutex mutex;
  std::condition_variable ready;
  std::condition_variable room;  // a bounded channel has space again, or its receiver is gone
  std::deque<T> items;
  bool receiver_alive = true;
  int senders = 0;
  // Called after each send, for receivers that wait asynchronously. It runs under its own lock,
  // not the items', and the receiver's close takes that lock to drop it: a call in progress ends
  // before the receiver is gone, and nothing the hook holds outlives the receiver on a sender's
  // thread (it may hold the receiver's own event loop).
  std::mutex hook_mutex;
  std::function<void()> on_send;

  void run_hook() {
    std::lock_guard lock(hook_mutex);
    if (on_send) on_send();
  }
};

}  // namespace detail

// What an offer without waiting did with the item.
enum class TrySend { Sent, Full, Closed };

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

  // Queues the item, waiting while a bounded channel is full; false when the receiver has been
  // dropped (the item is dropped too).
  bool send(T item) const {
    {
      std::unique_lock lock(core_->mutex);
      core_->room.wait(lock, [&] { return !core_->receiver_alive || core_->items.size() < core_->capacity; });
      if (!core_->receiver_alive) return false;
      core_->items.push_back(std::move(item));
    }
    core_->ready.notify_one();
    core_->run_hook();
    return true;
  }

  // Queues the item only when that needs no wait; a full or closed channel drops it.
  TrySend try_send(T item) const {
    {
      std::lock_guard lock(core_->mutex);
      if (!core_->receiver_alive) return TrySend::Closed;
      if (core_->items.size() >= core_->capacity) return TrySend::Full;
      core_->items.push_back(std::move(item));
    }
    core_->ready.notify_one();
    core_->run_hook();
    return TrySend::Sent;
  }

  bool is_closed() const {
    std::lock_guard lock(core_->mutex);
    return !core_->receiver_alive;
  }

  // Whether both senders feed the same receiver.
  bool same_channel(const ChannelSender& other) const { return core_ == other.core_; }

 private:
  template <class U>
  friend std::pair<ChannelSender<U>, ChannelReceiver<U>> make_channel(size_t);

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
    std::lock_guard lock(core_->hook_mutex);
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

  // The next item, waiting for it; none once every sender is gone and nothing is left.
  std::optional<T> recv() {
    std::unique_lock lock(core_->mutex);
    core_->ready.wait(lock, [&] { return !core_->items.empty() || core_->senders == 0; });
    return pop();
  }

  // Nothing is queued now.
  bool empty() {
    std::lock_guard lock(core_->mutex);
    return core_->items.empty();
  }

  // Every sender is gone and nothing is left to take.
  bool is_finished() {
    std::lock_guard lock(core_->mutex);
    return core_->senders == 0 && core_->items.empty();
  }

 private:
  template <class U>
  friend std::pair<ChannelSender<U>, ChannelReceiver<U>> make_channel(size_t);

  explicit ChannelReceiver(std::shared_ptr<detail::ChannelCore<T>> core) : core_(std::move(core)) {}

  // Senders fail from now on; queued items are dropped. Waits for a hook call in progress.
  void close() {
    if (!core_) return;
    {
      std::lock_guard lock(core_->mutex);
      core_->receiver_alive = false;
      core_->items.clear();
    }
    core_->room.notify_all();
    std::lock_guard lock(core_->hook_mutex);
    core_->on_send = nullptr;
  }

  // Called with the lock held.
  std::optional<T> pop() {
    if (core_->items.empty()) return std::nullopt;
    T item = std::move(core_->items.front());
    core_->items.pop_front();
    if (core_->capacity != kUnbounded) core_->room.notify_one();
    return item;
  }

  std::shared_ptr<detail::ChannelCore<T>> core_;
};

template <class T>
std::pair<ChannelSender<T>, ChannelReceiver<T>> make_channel(size_t capacity) {
  auto core = std::make_shared<detail::ChannelCore<T>>(capacity);
  return {ChannelSender<T>(core), ChannelReceiver<T>(core)};
}

}  // namespace vantor::server
