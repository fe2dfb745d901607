// Small asynchronous building blocks of the endpoint, over the async foundation: a bounded
// multi-producer queue with separate closing of either side, and a sharded map with per-shard
// locks.
#pragma once

#include <array>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <vector>

#include "libs/zqh_common/src/async/clock.h"
#include "libs/zqh_common/src/async/runtime.h"

namespace kcp_sys {

namespace asio = boost::asio;
using zqh_common::Executor;
using zqh_common::Notify;
using zqh_common::Task;
using Duration = zqh_common::Clock::Duration;
using TimePoint = zqh_common::Clock::TimePoint;

inline TimePoint now() { return zqh_common::clock().now(); }

// Whether the execution context of `ex` has begun shutting down (it is being destroyed with
// tasks still waiting). Wake-ups are skipped then: asio's channels cannot take them any more.
bool shutting_down(const Executor& ex);
// Registers the watch on the context of `ex`; call after the context's first channel exists,
// so that the watch hears of the shutdown before the channels do.
void watch_shutdown(const Executor& ex);

// True when `n` was notified within `timeout` on the process clock (a notification in the same
// turn as the timeout counts: its permit is taken either way).
Task<bool> wait_for(Notify& n, Duration timeout);

enum class TrySend { Ok, Full, Closed };

// Bounded queue for many senders and one receiver. close_sending(): no more items, the receiver
// drains what is queued. close_receiving(): queued items are dropped and sends fail.
template <class T>
class BoundedQueue {
 public:
  BoundedQueue(const Executor& ex, size_t capacity) : ex_(ex), capacity_(capacity), readable_(ex), writable_(ex) {}

  // Moves `item` in only on Ok.
  TrySend try_send(T& item) {
    {
      std::lock_guard lock(mutex_);
      if (send_closed_ || receive_closed_) return TrySend::Closed;
      if (items_.size() >= capacity_) return TrySend::Full;
      items_.push_back(std::move(item));
    }
    readable_.notify_one();
    return TrySend::Ok;
  }
  TrySend try_send(T&& item) { return try_send(item); }

  // Waits for room; false when the queue is closed.
  Task<bool> send(T item) {
    for (;;) {
      const TrySend result = try_send(item);
      if (result != TrySend::Full) co_return result == TrySend::Ok;
      co_await writable_.wait();
      pass_on_wakeup();
    }
  }

  // Waits for room until `deadline`; nullopt when it passed first.
  Task<std::optional<bool>> send_until(T item, TimePoint deadline) {
    for (;;) {
      const TrySend result = try_send(item);
      if (result != TrySend::Full) co_return result == TrySend::Ok;
      if (now() >= deadline) co_return std::nullopt;
      co_await wait_for(writable_, deadline - now());
      pass_on_wakeup();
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
    writable_.notify_one();
    return Poll::Item;
  }

  // The next item, or nullopt once the queue is closed (and drained).
  Task<std::optional<T>> receive() {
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
    wake_both();
  }
  void close_receiving() {
    std::deque<T> dropped;
    {
      std::lock_guard lock(mutex_);
      receive_closed_ = true;
      dropped.swap(items_);
    }
    wake_both();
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
  void wake_both() {
    if (shutting_down(ex_)) return;
    readable_.notify_one();
    writable_.notify_one();
  }
  // Several senders may wait for room; once the queue is closed, each woken sender wakes the next.
  void pass_on_wakeup() {
    if (closed()) writable_.notify_one();
  }

  Executor ex_;
  mutable std::mutex mutex_;
  std::deque<T> items_;
  size_t capacity_;
  bool send_closed_ = false;
  bool receive_closed_ = false;
  Notify readable_;
  Notify writable_;
};

// A hash map split into shards, each behind its own lock. Callbacks run under the shard lock;
// removed values are returned so that they are destroyed outside any lock.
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

}  // namespace kcp_sys
