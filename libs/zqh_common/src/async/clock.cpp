#include "libs/zqh_common/src/async/clock.h"

#include <boost/asio/redirect_error.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/system/system_error.hpp>

#include <atomic>
#include <thread>

namespace zqh_common {
namespace {

// The installed clock; none means the system clock.
std::atomic<Clock*> current_clock{nullptr};

// Never destroyed: detached threads may read the clock while the process exits.
Clock& default_clock() {
  static auto* c = new SystemClock;
  return *c;
}

}  // namespace

int64_t SystemClock::unix_millis() const {
  using namespace std::chrono;
  return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

Task<void> SystemClock::sleep_until(TimePoint deadline) {
  asio::steady_timer timer(co_await asio::this_coro::executor, deadline);
  co_await timer.async_wait(asio::use_awaitable);
}

void SystemClock::block_until(TimePoint deadline) { std::this_thread::sleep_until(deadline); }

// A sleeping task waits for one wake-up on a channel of its own: `advance` may run on any thread
// before the task has started waiting, and a thread-safe channel with room for the wake-up
// neither loses it nor races the waiting task (a timer cancelled from another thread would do
// both).
struct ManualClock::Sleeper {
  Sleeper(Executor ex, TimePoint d) : wake(std::move(ex), 1), deadline(d) {}
  asio::experimental::concurrent_channel<void(boost::system::error_code)> wake;
  TimePoint deadline;
  bool woken = false;
};

ManualClock::ManualClock(int64_t unix_millis_at_start)
    : now_(TimePoint{} + std::chrono::hours(1)), unix_at_start_(unix_millis_at_start), start_(now_) {}

Clock::TimePoint ManualClock::now() const {
  std::lock_guard lock(mutex_);
  return now_;
}

int64_t ManualClock::unix_millis() const {
  std::lock_guard lock(mutex_);
  return unix_at_start_ + std::chrono::duration_cast<std::chrono::milliseconds>(now_ - start_).count();
}

Task<void> ManualClock::sleep_until(TimePoint deadline) {
  auto sleeper = std::make_shared<Sleeper>(co_await asio::this_coro::executor, deadline);
  {
    std::lock_guard lock(mutex_);
    if (deadline <= now_) co_return;
    sleepers_->list.push_back(sleeper);
  }
  // Leaves the list however the wait ends, also when the task is destroyed unfinished along
  // with its io_context: the clock must not keep a channel past the context that serves it.
  struct Unlist {
    std::weak_ptr<Sleepers> sleepers;
    const std::shared_ptr<Sleeper>& sleeper;
    ~Unlist() {
      if (auto held = sleepers.lock()) {
        std::lock_guard lock(held->mutex);
        held->list.remove(sleeper);
      }
    }
  } unlist{sleepers_, sleeper};
  boost::system::error_code ec;
  co_await sleeper->wake.async_receive(asio::redirect_error(asio::use_awaitable, ec));
  bool woken;
  {
    std::lock_guard lock(mutex_);
    woken = sleeper->woken;
  }
  if (!woken) throw boost::system::system_error(asio::error::operation_aborted);
}

void ManualClock::block_until(TimePoint deadline) {
  std::unique_lock lock(mutex_);
  if (deadline <= now_) return;
  auto entry = blocked_.insert(deadline);
  moved_.wait(lock, [&] { return deadline <= now_; });
  blocked_.erase(entry);
}

void ManualClock::advance(Duration d) {
  {
    std::lock_guard lock(mutex_);
    now_ += d;
    for (auto& sleeper : sleepers_->list) {
      if (sleeper->woken || sleeper->deadline > now_) continue;
      sleeper->woken = true;
      sleeper->wake.try_send(boost::system::error_code{});
    }
  }
  moved_.notify_all();
}

std::optional<Clock::TimePoint> ManualClock::next_deadline() const {
  std::lock_guard lock(mutex_);
  std::optional<TimePoint> earliest;
  for (auto& sleeper : sleepers_->list)
    if (!sleeper->woken && (!earliest || sleeper->deadline < *earliest)) earliest = sleeper->deadline;
  auto blocked = blocked_.upper_bound(now_);  // the first thread not yet woken
  if (blocked != blocked_.end() && (!earliest || *blocked < *earliest)) earliest = *blocked;
  return earliest;
}

size_t ManualClock::sleepers() const {
  std::lock_guard lock(mutex_);
  return sleepers_->list.size();
}

size_t ManualClock::blocked_threads() const {
  std::lock_guard lock(mutex_);
  return blocked_.size();
}

Clock& clock() {
  Clock* c = current_clock.load();
  return c ? *c : default_clock();
}

ScopedClock::ScopedClock(Clock& c) : previous_(current_clock.exchange(&c)) {}
ScopedClock::~ScopedClock() { current_clock.store(previous_); }

}  // namespace zqh_common
