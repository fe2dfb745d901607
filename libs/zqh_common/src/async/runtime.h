#pragma once

// The async foundation of the core: Boost.Asio with C++20 coroutines.
//
//  - A task is a `Task<T>` (an asio awaitable); it is started with `co_spawn` or, when it must
//    stop with its owner, with `TaskScope::spawn`.
//  - Tasks talk through `Channel<T>` (bounded, thread-safe) and `Notify` (one permit).
//  - "Race these legs, first wins" is `co_await (a || b)` from awaitable operators
//    (`using namespace boost::asio::experimental::awaitable_operators;`): the losers are
//    cancelled and awaited before the race returns.
//  - Deadlines are `timeout(ms, task)` (timeout.h); every sleep goes through the process
//    clock (clock.h), which tests replace with a manual one.
//  - An operation that may lose a race must be cancel-safe: when cancelled it loses no data.
//    `Stream::next` is; a kind whose transport cannot abandon a read cleanly runs its own
//    reader task feeding a channel.

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <atomic>
#include <cstddef>
#include <vector>
#include <memory>
#include <mutex>

namespace zqh_common {

namespace asio = boost::asio;

using Executor = asio::any_io_executor;

template <class T = void>
using Task = asio::awaitable<T>;

// A bounded multi-producer channel of T values. `close` discards values still buffered, so a
// producer that must not lose its last values ends with a marker (e.g. an empty optional).
//
// Boost 1.81's channels lose track of their buffer when a waiting receive is cancelled (as every
// `a || b` race does to its loser): until the next receive starts waiting, `try_send` refuses
// although nothing is buffered, which would drop the value. `try_send` here hands such a value
// over as a waiting send instead, so it still arrives, in order (while values wait this way the
// capacity is not enforced); otherwise it refuses when the channel is closed or full.
template <class T>
class Channel : public asio::experimental::concurrent_channel<void(boost::system::error_code, T)> {
  using Base = asio::experimental::concurrent_channel<void(boost::system::error_code, T)>;

 public:
  // On an executor or an execution context, like the channel it extends.
  template <class ExecutorOrContext>
  Channel(ExecutorOrContext&& ex, std::size_t capacity = 0)
      : Base(std::forward<ExecutorOrContext>(ex), capacity),
        capacity_(capacity),
        parked_(std::make_shared<std::atomic<std::size_t>>(0)) {}

  // A refused `try_send` leaves its arguments untouched, so they can still be handed over.
  template <class... Args>
  bool try_send(Args&&... args) {
    if (Base::try_send(std::forward<Args>(args)...)) return true;
    if (capacity_ == 0 || !this->is_open()) return false;
    // Values waiting to be handed over mean the buffer is empty; without them, a receivable
    // buffer means the channel is full.
    if (parked_->load() == 0 && this->ready()) return false;
    parked_->fetch_add(1);
    Base::async_send(std::forward<Args>(args)..., [parked = parked_](boost::system::error_code) { parked->fetch_sub(1); });
    return true;
  }

 private:
  std::size_t capacity_;
  std::shared_ptr<std::atomic<std::size_t>> parked_;
};

namespace detail {
struct NotifyState;
}

// A one-permit notification: `notify_one` wakes the oldest waiting `wait`, or stores one permit
// when nobody waits (later calls before a `wait` are merged); `wait` consumes the permit or waits
// for the next notify. A cancelled wait (one that lost an `a || b` race) takes no permit and
// leaves the next notify for the next wait; waits still pending when the notification goes end
// cancelled, and those pending when its context shuts down are dropped with the context's own
// operations. Thread-safe; a waiter resumes on its own executor. Not built on a channel: Boost
// 1.81's buffered channels refuse sends after a cancelled receive (see `Channel`), which would
// drop the permit.
class Notify {
 public:
  explicit Notify(Executor ex);
  ~Notify();
  Notify(const Notify&) = delete;
  Notify& operator=(const Notify&) = delete;

  void notify_one();
  Task<void> wait();

 private:
  std::shared_ptr<detail::NotifyState> state_;
};

// A new strand for a task that must run apart from the one spawning it. Two runtime threads
// must never run one task's legs at once (the legs of `a || b` share cancellation state that is
// not thread-safe), so every task is spawned on a strand; one started from a task already on a
// strand gets a strand of its own over the same threads, not one nested in (and serialised with)
// the spawner's.
inline Executor own_strand(const Executor& ex) {
  if (auto* s = ex.target<asio::strand<Executor>>()) return asio::make_strand(s->get_inner_executor());
  if (auto* s = ex.target<asio::strand<asio::io_context::executor_type>>()) return asio::make_strand(s->get_inner_executor());
  if (auto* s = ex.target<asio::strand<asio::thread_pool::executor_type>>()) return asio::make_strand(s->get_inner_executor());
  return asio::make_strand(ex);
}

// Tasks that live no longer than their owner: destroying the scope (or `stop`) requests
// cancellation of every task still running; `join` additionally waits until they have all
// finished. Tasks keep what they use alive themselves (shared state, not `this` of the owner),
// because a cancelled task ends at its next suspension point, after the owner may be gone.
class TaskScope {
 public:
  explicit TaskScope(Executor ex) : state_(std::make_shared<State>(ex)) {}
  ~TaskScope() { stop(); }
  TaskScope(const TaskScope&) = delete;
  TaskScope& operator=(const TaskScope&) = delete;

  const Executor& get_executor() const { return state_->executor; }

  // Starts `task` on a strand of the scope's executor. After `stop` nothing new starts.
  void spawn(Task<void> task) {
    auto state = state_;
    auto entry = std::make_shared<Entry>(asio::make_strand(state->executor));
    {
      std::lock_guard lock(state->mutex);
      if (state->stopped) return;
      state->tasks.push_back(entry);
    }
    asio::co_spawn(entry->strand, std::move(task),
                   asio::bind_cancellation_slot(entry->signal.slot(), [state, entry](std::exception_ptr) {
                     std::lock_guard lock(state->mutex);
                     std::erase(state->tasks, entry);
                     if (state->tasks.empty() && state->stopped) state->idle.notify_one();
                   }));
  }

  // Requests cancellation of every running task; further spawns are ignored.
  void stop() {
    std::lock_guard lock(state_->mutex);
    if (!state_->stopped) {
      state_->stopped = true;
      if (state_->tasks.empty()) state_->idle.notify_one();
    }
    for (auto& entry : state_->tasks) {
      // A cancellation signal is not thread-safe: it fires on the task's own strand.
      asio::post(entry->strand, [entry] { entry->signal.emit(asio::cancellation_type::terminal); });
    }
  }

  // Stops the scope and waits until every task has ended.
  Task<void> join() {
    stop();
    auto state = state_;
    co_await state->idle.wait();
    state->idle.notify_one();  // let a second joiner through too
  }

  size_t running() const {
    std::lock_guard lock(state_->mutex);
    return state_->tasks.size();
  }

 private:
  struct Entry {
    explicit Entry(asio::strand<Executor> s) : strand(std::move(s)) {}
    asio::strand<Executor> strand;
    asio::cancellation_signal signal;
  };
  struct State {
    explicit State(Executor ex) : executor(ex), idle(ex) {}
    Executor executor;
    mutable std::mutex mutex;
    std::vector<std::shared_ptr<Entry>> tasks;
    bool stopped = false;
    Notify idle;
  };
  std::shared_ptr<State> state_;
};

}  // namespace zqh_common
