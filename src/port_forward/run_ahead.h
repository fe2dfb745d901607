#pragma once

// Two stages of one relay direction on two cores: a producing task runs on a strand of its own,
// at most a few items ahead of the consuming one, which runs on the caller's. A hand-off between
// threads costs a wake-up, which on a loaded machine takes as long as a large system call: the
// producer held back goes on only once the consumer has taken half of what it queued, so that it
// is woken once for several items rather than for each.

#include "libs/zqh_common/src/async/run_on_strand.h"
#include "libs/zqh_common/src/async/runtime.h"

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/this_coro.hpp>

#include <deque>
#include <memory>
#include <mutex>
#include <utility>

namespace vantor::port_forward {

// Items produced and not yet consumed, in order.
template <class T>
class AheadQueue {
 public:
  AheadQueue(const zqh_common::Executor& ex, size_t limit) : limit_(limit), put_(ex), taken_(ex) {}

  // Queues `item`, then waits while `limit` items are queued.
  zqh_common::Task<void> put(T item) {
    {
      std::lock_guard lock(mutex_);
      items_.push_back(std::move(item));
      if (taker_waits_) {
        taker_waits_ = false;
        put_.notify_one();
      }
    }
    for (;;) {
      {
        std::lock_guard lock(mutex_);
        if (items_.size() < limit_) co_return;
        putter_waits_ = true;
      }
      co_await taken_.wait();
    }
  }

  // The oldest item, waiting while there is none.
  zqh_common::Task<T> take() {
    for (;;) {
      {
        std::lock_guard lock(mutex_);
        if (!items_.empty()) {
          T item = std::move(items_.front());
          items_.pop_front();
          if (putter_waits_ && items_.size() <= limit_ / 2) {
            putter_waits_ = false;
            taken_.notify_one();
          }
          co_return item;
        }
        taker_waits_ = true;
      }
      co_await put_.wait();
    }
  }

 private:
  const size_t limit_;
  std::mutex mutex_;
  std::deque<T> items_;
  bool taker_waits_ = false;
  bool putter_waits_ = false;
  zqh_common::Notify put_;    // an item was queued
  zqh_common::Notify taken_;  // the consumer took half
};

// Runs `produce(AheadQueue<T>&)`, a Task<void> that ends after queueing its last item, on
// `strand` and `consume(AheadQueue<T>&)`, a Task<R>, on the caller's executor, at most `limit`
// items apart; answers what `consume` answers. The producer stays until the consumer ends; when
// the caller is cancelled both are, and what is still queued is dropped.
template <class R, class T, class Produce, class Consume>
zqh_common::Task<R> run_ahead(zqh_common::Executor strand, size_t limit, Produce produce, Consume consume) {
  using namespace boost::asio::experimental::awaitable_operators;
  auto queue = std::make_shared<AheadQueue<T>>(strand, limit);
  auto producing = [](std::shared_ptr<AheadQueue<T>> queue, Produce& produce,
                      zqh_common::Executor strand) -> zqh_common::Task<void> {
    co_await produce(*queue);
    zqh_common::Notify consumer_ends(strand);  // never notified: the race ends with the consumer
    co_await consumer_ends.wait();
  };
  auto consuming = [](std::shared_ptr<AheadQueue<T>> queue, Consume& consume) -> zqh_common::Task<R> {
    co_return co_await consume(*queue);
  };
  auto ended = co_await (zqh_common::run_on_strand(strand, producing(queue, produce, strand)) ||
                         consuming(queue, consume));
  co_return std::get<1>(std::move(ended));
}

}  // namespace vantor::port_forward
