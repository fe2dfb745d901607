// Small asynchronous building blocks of the endpoint: a notification with one stored permit,
// a bounded multi-producer queue with separate closing of either side, a sharded map with
// per-shard locks and a set of tasks stopped together.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <array>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <vector>

#include "libs/kcp_sys/src/clock.h"

namespace kcp_sys {

namespace asio = boost::asio;

// A wake-up signal that keeps one permit: a notify() nobody waits for wakes the next wait().
// close() wakes every waiter for good.
class Notify {
 public:
  explicit Notify(const asio::any_io_executor& ex) : channel_(ex, 1) {}
  void notify() { channel_.try_send(boost::system::error_code{}); }
  void close() { channel_.close(); }
  // Returns when notified or closed; throws when the waiting task is cancelled.
  asio::awaitable<void> wait();
  // True when notified (or closed) before `timeout` passed.
  asio::awaitable<bool> wait_for(Clock::duration timeout);

 private:
  asio::experimental::concurrent_channel<void(boost::system::error_code)> channel_;
};

enum class TrySend { Ok, Full, Closed };

// Bounded queue for many senders and one receiver. close_sending(): no more items, the receiver
// drains what is queued. close_receiving(): items are dropped and sends fail.
template <class T>
class BoundedQueue {
 public:
  BoundedQueue(const asio::any_io_executor& ex, size_t capacity)
      : capacity_(capacity), readable_(ex), writable_(ex) {}

  TrySend try_send(T& item) {
    {
      std::lock_guard lock(mutex_);
      if (send_closed_ || receive_closed_) return TrySend::Closed;
      if (items_.size() >= capacity_) return TrySend::Full;
      items_.push_back(std::move(item));
    }
    readable_.notify();
    return TrySend::Ok;
  }
  TrySend try_send(T&& item) { return try_send(item); }

  // Waits for room; false when the queue is closed.
  asio::awaitable<bool> send(T item) {
    for (;;) {
      const TrySend result = try_send(item);
      if (result != TrySend::Full) co_return result == TrySend::Ok;
      co_await writable_.wait();
    }
  }

  // Waits for room until `deadline`; nullopt when it passed first.
  asio::awaitable<std::optional<bool>> send_until(T item, Clock::time_point deadline) {
    for (;;) {
      const TrySend result = try_send(item);
      if (result != TrySend::Full) co_return result == TrySend::Ok;
      if (Clock::now() >= deadline) co_return std::nullopt;
      co_await writable_.wait_for(deadline - Clock::now());
    }
  }

  enum class Poll { Item, Empty, Closed };
  Poll try_receive(T& out) {
    {
      std::lock_guard lock(mutex_);
      if (receive_closed_) return Poll::Closed;
      if (items_.empty()) return send_closed_ ? Poll::Closed : Poll::Empty;
      out = std::move(items_.front());
      items_.pop_front();
    }
    writable_.notify();
    return Poll::Item;
  }

  // The next item, or nullopt once the queue is closed (and drained).
  asio::awaitable<std::optional<T>> receive() {
    for (;;) {
      T item;
      const Poll result = try_receive(item);
      if (result == Poll::Item) co_return std::optional<T>(std::move(item));
      if (result == Poll::Closed) co_return std::nullopt;
      co_await readable_.wait();
    }
  }

  void close_sending() {
    {
      std::lock_guard lock(mutex_);
      send_closed_ = true;
    }
    wake_all();
  }
  void close_receiving() {
    std::deque<T> dropped;
    {
      std::lock_guard lock(mutex_);
      receive_closed_ = true;
      dropped.swap(items_);
    }
    wake_all();
  }
  bool closed() const {
    std::lock_guard lock(mutex_);
    return send_closed_ || receive_closed_;
  }
  size_t size() const {
    std::lock_guard lock(mutex_);
    return items_.size();
  }

 private:
  void wake_all() {
    readable_.close();
    writable_.close();
  }

  mutable std::mutex mutex_;
  std::deque<T> items_;
  size_t capacity_;
  bool send_closed_ = false;
  bool receive_closed_ = false;
  Notify readable_;
  Notify writable_;
};

// A hash map split into shards, each behind its own lock. Values are handed to callbacks under
// the shard lock; removed values are returned so that they are destroyed outside any lock.
template <class K, class V, class Hash = std::hash<K>>
class ShardedMap {
 public:
  // Runs f(V* or nullptr) under the key's shard lock and returns its result.
  template <class F>
  auto with(const K& key, F&& f) {
    Shard& s = shard(key);
    std::lock_guard lock(s.mutex);
    auto it = s.map.find(key);
    return f(it == s.map.end() ? nullptr : &it->second);
  }
  // Inserts or replaces; returns the replaced value, if any.
  std::optional<V> insert(const K& key, V value) {
    Shard& s = shard(key);
    std::lock_guard lock(s.mutex);
    auto [it, inserted] = s.map.try_emplace(key, std::move(value));
    if (inserted) return std::nullopt;
    std::optional<V> old(std::move(it->second));
    it->second = std::move(value);
    return old;
  }
  std::optional<V> remove(const K& key) {
    Shard& s = shard(key);
    std::lock_guard lock(s.mutex);
    auto it = s.map.find(key);
    if (it == s.map.end()) return std::nullopt;
    std::optional<V> old(std::move(it->second));
    s.map.erase(it);
    return old;
  }
  std::optional<V> get(const K& key) {
    return with(key, [](V* v) { return v ? std::optional<V>(*v) : std::nullopt; });
  }
  bool contains(const K& key) {
    return with(key, [](V* v) { return v != nullptr; });
  }
  // Visits every entry, one shard lock at a time.
  template <class F>
  void for_each(F&& f) {
    for (Shard& s : shards_) {
      std::lock_guard lock(s.mutex);
      for (auto& [k, v] : s.map) f(k, v);
    }
  }
  template <class P>
  std::vector<std::pair<K, V>> remove_if(P&& pred) {
    std::vector<std::pair<K, V>> removed;
    for (Shard& s : shards_) {
      std::lock_guard lock(s.mutex);
      for (auto it = s.map.begin(); it != s.map.end();) {
        if (pred(it->first, it->second)) {
          removed.emplace_back(it->first, std::move(it->second));
          it = s.map.erase(it);
        } else {
          ++it;
        }
      }
    }
    return removed;
  }
  void shrink_to_fit() {
    for (Shard& s : shards_) {
      std::lock_guard lock(s.mutex);
      s.map.rehash(0);
    }
  }
  size_t size() {
    size_t n = 0;
    for (Shard& s : shards_) {
      std::lock_guard lock(s.mutex);
      n += s.map.size();
    }
    return n;
  }

 private:
  struct Shard {
    std::mutex mutex;
    std::unordered_map<K, V, Hash> map;
  };
  Shard& shard(const K& key) { return shards_[Hash{}(key) % shards_.size()]; }
  std::array<Shard, 16> shards_;
};

// Background tasks that stop together when the set is stopped or destroyed.
class TaskSet {
 public:
  explicit TaskSet(asio::any_io_executor ex) : ex_(std::move(ex)) {}
  TaskSet(const TaskSet&) = delete;
  TaskSet& operator=(const TaskSet&) = delete;
  ~TaskSet() { stop(); }

  void spawn(asio::awaitable<void> task);
  void stop();

 private:
  asio::any_io_executor ex_;
  std::vector<std::shared_ptr<asio::cancellation_signal>> signals_;
};

}  // namespace kcp_sys
