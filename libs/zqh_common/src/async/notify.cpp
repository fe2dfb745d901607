#include "libs/zqh_common/src/async/runtime.h"

#include <boost/asio/any_completion_handler.hpp>
#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/execution/context.hpp>
#include <boost/asio/execution/outstanding_work.hpp>
#include <boost/asio/execution_context.hpp>
#include <boost/asio/prefer.hpp>
#include <boost/asio/query.hpp>

#include <algorithm>
#include <atomic>
#include <deque>
#include <optional>
#include <unordered_set>

namespace zqh_common {
namespace {

using Handler = asio::any_completion_handler<void(boost::system::error_code)>;

struct Waiter {
  uint64_t id;
  // The waiter's executor, holding its context's work while the wait is pending (as an I/O
  // operation does), so that a context whose only task waits here keeps running.
  Executor work;
  Handler handler;
};

// Resumes a waiter on its own executor, never inside the caller. The waiter's context may end as
// soon as the waiter has run, so a notifier on another thread must be done with it by then: the
// hold on the context's work moves into the queued resumption, and the resumption waits until the
// post has returned (a post wakes the context's thread after letting its queue go, and can still
// be inside the context when the resumption starts).
void complete(Waiter waiter, boost::system::error_code ec) {
  const Executor target = asio::prefer(waiter.work, asio::execution::outstanding_work.untracked);
  auto posted = std::make_shared<std::atomic<bool>>(false);
  asio::post(target, [work = std::move(waiter.work), handler = std::move(waiter.handler), ec, posted]() mutable {
    posted->wait(false);
    std::move(handler)(ec);
  });
  posted->store(true);
  posted->notify_one();
}

}  // namespace

namespace detail {

struct NotifyState;

// The notifications of one execution context. When the context shuts down, the waits still
// pending are dropped with it, as its own operations are: a notification may outlive its
// context, and must not resume anything there afterwards.
struct NotifyRegistry {
  std::mutex mutex;
  bool shut_down = false;
  std::unordered_set<NotifyState*> states;
};

struct NotifyState {
  std::mutex mutex;
  bool permit = false;
  uint64_t last_id = 0;
  std::deque<Waiter> waiters;  // oldest first
  Executor executor;
  std::shared_ptr<NotifyRegistry> registry;
};

}  // namespace detail

namespace {

using detail::NotifyRegistry;
using detail::NotifyState;

class NotifyService : public asio::execution_context::service {
 public:
  static asio::execution_context::id id;

  explicit NotifyService(asio::execution_context& context)
      : asio::execution_context::service(context), registry_(std::make_shared<NotifyRegistry>()) {}

  const std::shared_ptr<NotifyRegistry>& registry() const { return registry_; }

 private:
  void shutdown() override {
    std::vector<Waiter> dropped;
    {
      std::lock_guard lock(registry_->mutex);
      registry_->shut_down = true;
      for (NotifyState* state : registry_->states) {
        std::lock_guard state_lock(state->mutex);
        for (auto& waiter : state->waiters) dropped.push_back(std::move(waiter));
        state->waiters.clear();
      }
      registry_->states.clear();
    }
    // Outside the locks: a waiter's task may own notifications of its own.
    dropped.clear();
  }

  std::shared_ptr<NotifyRegistry> registry_;
};

asio::execution_context::id NotifyService::id;

}  // namespace

Notify::Notify(Executor ex) : state_(std::make_shared<NotifyState>()) {
  auto& context = asio::query(ex, asio::execution::context);
  state_->registry = asio::use_service<NotifyService>(context).registry();
  state_->executor = std::move(ex);
  std::lock_guard lock(state_->registry->mutex);
  if (!state_->registry->shut_down) state_->registry->states.insert(state_.get());
}

Notify::~Notify() {
  {
    std::lock_guard lock(state_->registry->mutex);
    state_->registry->states.erase(state_.get());
  }
  std::deque<Waiter> waiters;
  {
    std::lock_guard lock(state_->mutex);
    waiters.swap(state_->waiters);
  }
  for (auto& waiter : waiters) complete(std::move(waiter), asio::error::operation_aborted);
}

void Notify::notify_one() {
  std::optional<Waiter> woken;
  {
    std::lock_guard lock(state_->mutex);
    if (state_->waiters.empty()) {
      state_->permit = true;
      return;
    }
    woken.emplace(std::move(state_->waiters.front()));
    state_->waiters.pop_front();
  }
  complete(std::move(*woken), {});
}

Task<void> Notify::wait() {
  auto start = [state = state_](auto handler) {
    Executor work = asio::prefer(Executor(asio::get_associated_executor(handler, state->executor)),
                                 asio::execution::outstanding_work.tracked);
    // Erased first: the erased handler puts a cancellation state of its own into the slot, which
    // would replace a cancellation handler installed before.
    Handler erased(std::move(handler));
    std::unique_lock lock(state->mutex);
    if (state->permit) {
      state->permit = false;
      lock.unlock();
      complete(Waiter{0, std::move(work), std::move(erased)}, {});
      return;
    }
    const uint64_t id = ++state->last_id;
    auto slot = asio::get_associated_cancellation_slot(erased);
    if (slot.is_connected()) {
      // Weak: the waiter's own frame holds this slot, and the state holds the waiter.
      slot.assign([weak = std::weak_ptr<NotifyState>(state), id](asio::cancellation_type type) {
        if (type == asio::cancellation_type::none) return;
        auto state = weak.lock();
        if (!state) return;
        std::optional<Waiter> cancelled;
        {
          std::lock_guard lock(state->mutex);
          auto& waiters = state->waiters;
          auto it = std::find_if(waiters.begin(), waiters.end(), [id](const Waiter& w) { return w.id == id; });
          if (it == waiters.end()) return;  // already woken
          cancelled.emplace(std::move(*it));
          waiters.erase(it);
        }
        complete(std::move(*cancelled), asio::error::operation_aborted);
      });
    }
    state->waiters.push_back(Waiter{id, std::move(work), std::move(erased)});
  };
  co_await asio::async_initiate<decltype(asio::use_awaitable), void(boost::system::error_code)>(std::move(start),
                                                                                               asio::use_awaitable);
}

}  // namespace zqh_common
