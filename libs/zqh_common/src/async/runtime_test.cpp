// test-label: transport tsan
#include "libs/zqh_common/src/async/clock.h"
#include "libs/zqh_common/src/async/runtime.h"
#include "libs/zqh_common/src/async/timeout.h"
#include "tests/fixtures/run_task.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_future.hpp>
#include <atomic>
#include <future>
#include <thread>
#include <gtest/gtest.h>

namespace zqh_common {
namespace {

using namespace std::chrono_literals;
using vantor::testing::run_task;

TEST(Timeout, ManualClockRunsLongDeadlinesInstantly) {
  boost::asio::io_context io;
  ManualClock manual;
  ScopedClock scoped(manual);
  auto forever = []() -> Task<int> {
    co_await sleep_for(1h);
    co_return 1;
  };
  auto result = boost::asio::co_spawn(io, timeout(18'000, forever()), boost::asio::use_future);
  io.poll();
  EXPECT_EQ(manual.sleepers(), 2u);
  manual.advance(17'999ms);
  io.poll();
  EXPECT_NE(result.wait_for(0s), std::future_status::ready);
  manual.advance(1ms);
  io.run();
  auto r = result.get();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), Error::deadline_elapsed());
  EXPECT_EQ(manual.sleepers(), 0u) << "the abandoned operation was cancelled";
}

TEST(ManualClock, BlockedThreadWakesWhenItsDeadlineIsPassed) {
  ManualClock manual;
  manual.block_for(0ms);  // a deadline that has come does not block
  manual.block_until(manual.now() - 1s);
  std::atomic<bool> woke{false};
  std::thread sleeper([&] {
    manual.block_for(50ms);
    woke = true;
  });
  while (manual.blocked_threads() == 0) std::this_thread::sleep_for(1ms);
  EXPECT_EQ(manual.next_deadline(), manual.now() + 50ms);
  EXPECT_EQ(manual.sleepers(), 0u) << "threads are not tasks";
  manual.advance(49ms);
  std::this_thread::sleep_for(20ms);
  EXPECT_FALSE(woke);
  EXPECT_EQ(manual.blocked_threads(), 1u);
  manual.advance(1ms);
  sleeper.join();
  EXPECT_TRUE(woke);
  EXPECT_EQ(manual.blocked_threads(), 0u);
  EXPECT_EQ(manual.next_deadline(), std::nullopt);
}

// A context torn down with a task still asleep: a clock that outlives it lets go of the
// sleeper's timer with the task, before the context's timer service is gone; a clock that goes
// first leaves the task to let go of it alone.
TEST(ManualClock, SleepersGoWithTheirContextBeforeOrAfterTheClock) {
  auto sleep_an_hour = [](boost::asio::io_context& io) {
    boost::asio::co_spawn(io, []() -> Task<void> { co_await sleep_for(1h); }(), boost::asio::detached);
    io.poll();
  };
  ManualClock manual;
  ScopedClock scoped(manual);
  {
    boost::asio::io_context io;
    sleep_an_hour(io);
    EXPECT_EQ(manual.sleepers(), 1u);
  }
  EXPECT_EQ(manual.sleepers(), 0u);
  EXPECT_EQ(manual.next_deadline(), std::nullopt);

  boost::asio::io_context outliving;
  {
    ManualClock gone_first;
    ScopedClock installed(gone_first);
    sleep_an_hour(outliving);
    EXPECT_EQ(gone_first.sleepers(), 1u);
  }
}

TEST(Timeout, PassesResultsAndErrorsThrough) {
  auto ok = run_task(timeout(1000, []() -> Task<Result<int>> { co_return 5; }()));
  EXPECT_EQ(ok.value(), 5);
  auto failed = run_task(timeout(1000, []() -> Task<Result<int>> { co_return Error::other("boom"); }()));
  EXPECT_EQ(failed.error(), Error::other("boom"));
  auto unit = run_task(timeout(1000, []() -> Task<void> { co_return; }()));
  EXPECT_TRUE(unit);
}

TEST(Timeout, LimitPastTheEndOfTheClockMeansNoDeadline) {
  auto slow = []() -> Task<Result<int>> {
    co_await sleep_ms(20);
    co_return 7;
  };
  EXPECT_EQ(run_task(timeout(UINT64_MAX, slow())).value(), 7);
  EXPECT_EQ(run_task(timeout(uint64_t{1} << 63, slow())).value(), 7);
}

TEST(Notify, OnePermitIsKeptAndMerged) {
  run_task([]() -> Task<void> {
    Notify notify(co_await boost::asio::this_coro::executor);
    notify.notify_one();
    notify.notify_one();  // merged with the first
    co_await notify.wait();
    using namespace boost::asio::experimental::awaitable_operators;
    auto raced = co_await (notify.wait() || timeout(10, []() -> Task<void> { co_await sleep_for(1h); }()));
    EXPECT_EQ(raced.index(), 1u) << "the second wait must block";
  }());
}

// A wait that loses a race (as every `notify.wait() || other` does now and then) takes no
// permit, and the notify after it still wakes the next wait, on one thread or from another.
TEST(Notify, ANotifyAfterALostWaitWakesTheNextWait) {
  run_task([]() -> Task<void> {
    using namespace boost::asio::experimental::awaitable_operators;
    Notify notify(co_await boost::asio::this_coro::executor);
    auto lost = co_await (notify.wait() || sleep_for(1ms));
    EXPECT_EQ(lost.index(), 1u);
    notify.notify_one();
    auto woke = co_await (notify.wait() || sleep_for(5s));
    EXPECT_EQ(woke.index(), 0u) << "the notify after a cancelled wait was lost";
  }());

  boost::asio::thread_pool pool(2);
  Notify notify(pool.get_executor());
  std::atomic<int> woken = 0;
  std::promise<void> done;
  boost::asio::co_spawn(boost::asio::make_strand(pool), [&]() -> Task<void> {
    using namespace boost::asio::experimental::awaitable_operators;
    for (int i = 0; i < 200; ++i) {
      co_await (notify.wait() || sleep_for(std::chrono::microseconds(i % 3)));  // some lose
      co_await notify.wait();
      ++woken;
    }
    done.set_value();
  }, boost::asio::detached);
  auto finished = done.get_future();
  while (finished.wait_for(100us) != std::future_status::ready) notify.notify_one();
  EXPECT_EQ(woken.load(), 200);
  pool.join();
}

// Waiters left when the notification goes end as cancelled; their task runs on.
TEST(Notify, WaitersOfADestroyedNotifyEndCancelled) {
  run_task([]() -> Task<void> {
    auto ex = co_await boost::asio::this_coro::executor;
    auto notify = std::make_unique<Notify>(ex);
    auto outcome = std::make_shared<std::promise<bool>>();
    boost::asio::co_spawn(ex, [](Notify& n, std::shared_ptr<std::promise<bool>> out) -> Task<void> {
      try {
        co_await n.wait();
        out->set_value(false);
      } catch (const boost::system::system_error& e) {
        out->set_value(e.code() == boost::asio::error::operation_aborted);
      }
    }(*notify, outcome), boost::asio::detached);
    co_await sleep_for(1ms);
    notify.reset();
    auto cancelled = outcome->get_future();
    while (cancelled.wait_for(0s) != std::future_status::ready) co_await sleep_for(1ms);
    EXPECT_TRUE(cancelled.get());
  }());

  // A notification that outlives its context: the waiting task goes with the context, and a
  // later notify or the notification's end resumes nothing there.
  auto io = std::make_unique<boost::asio::io_context>();
  auto notify = std::make_unique<Notify>(io->get_executor());
  auto task_alive = std::make_shared<int>(0);
  boost::asio::co_spawn(*io, [](Notify& n, std::shared_ptr<int>) -> Task<void> { co_await n.wait(); }(*notify, task_alive),
                        boost::asio::detached);
  io->poll();
  EXPECT_EQ(task_alive.use_count(), 2) << "the task waits";
  io.reset();
  EXPECT_EQ(task_alive.use_count(), 1) << "the waiting task went with its context";
  notify->notify_one();
  notify.reset();
}

// A notify from another thread may wake a task whose context ends as soon as that task has run
// (a test's own context, a session's runtime): the notifier must be done with the context by
// then. Without a reactor the context's thread sleeps on a condition, which a post from another
// thread signals after letting the queue go.
TEST(Notify, AContextEndingRightAfterItsWaiterRanIsLeftAloneByTheNotifier) {
  for (int round = 0; round < 300; ++round) {
    auto io = std::make_unique<boost::asio::io_context>(1);
    auto notify = std::make_shared<Notify>(io->get_executor());
    bool woke = false;
    boost::asio::co_spawn(*io, [](std::shared_ptr<Notify> n, bool& out) -> Task<void> {
      co_await n->wait();
      out = true;
    }(notify, woke), boost::asio::detached);
    std::thread notifier([notify]() mutable {
      std::this_thread::sleep_for(std::chrono::microseconds(50));
      notify->notify_one();
      notify.reset();
    });
    io->run();
    io.reset();
    notifier.join();
    ASSERT_TRUE(woke) << "round " << round;
  }
}

TEST(TaskScope, StopCancelsRunningTasksAndJoinWaits) {
  boost::asio::io_context io;
  auto finished = std::make_shared<int>(0);
  auto cancelled = std::make_shared<int>(0);
  {
    TaskScope scope(io.get_executor());
    for (int i = 0; i < 3; ++i) {
      scope.spawn([](std::shared_ptr<int> done, std::shared_ptr<int> stopped) -> Task<void> {
        try {
          co_await sleep_for(1h);
          ++*done;
        } catch (const boost::system::system_error&) {
          ++*stopped;
        }
      }(finished, cancelled));
    }
    io.poll();
    EXPECT_EQ(scope.running(), 3u);
    run_task(io, scope.join());
    EXPECT_EQ(scope.running(), 0u);
    scope.spawn([](std::shared_ptr<int> done) -> Task<void> {
      ++*done;
      co_return;
    }(finished));
    io.poll();
  }
  EXPECT_EQ(*finished, 0) << "nothing starts after stop";
  EXPECT_EQ(*cancelled, 3);
}

// A task started on `own_strand` of a spawner that sits on a strand runs on a strand of its own
// over the same threads, not inside (and serialised with) the spawner's.
TEST(OwnStrand, ATaskSpawnedFromAStrandGetsAStrandOfItsOwn) {
  boost::asio::io_context io;
  boost::asio::thread_pool pool(2);
  auto io_strand = boost::asio::make_strand(io.get_executor());
  auto pool_strand = boost::asio::make_strand(pool.get_executor());
  auto erased_strand = boost::asio::make_strand(Executor(pool.get_executor()));
  struct Case {
    const char* name;
    Executor spawner;
    std::function<bool()> in_spawner_strand;
  };
  const Case cases[] = {
      {"strand of an io_context", io_strand, [&] { return io_strand.running_in_this_thread(); }},
      {"strand of a thread pool", pool_strand, [&] { return pool_strand.running_in_this_thread(); }},
      {"strand of a type-erased executor", erased_strand, [&] { return erased_strand.running_in_this_thread(); }},
  };
  std::thread runner([&] {
    auto guard = boost::asio::make_work_guard(io);
    io.run_for(10s);
  });
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The coroutines take what they use as parameters: a lambda's captures would go with the
    // lambda before the coroutine runs.
    auto child_task = [](const Case* c) -> Task<bool> {
      // Its first step may run inline in the spawner's; what counts is where it resumes.
      co_await boost::asio::post(co_await boost::asio::this_coro::executor, boost::asio::use_awaitable);
      co_return c->in_spawner_strand();
    };
    auto spawner_task = [](const Case* c, decltype(child_task) child) -> Task<bool> {
      auto ex = own_strand(co_await boost::asio::this_coro::executor);
      co_return co_await boost::asio::co_spawn(ex, child(c), boost::asio::use_awaitable);
    };
    auto child = boost::asio::co_spawn(c.spawner, spawner_task(&c, child_task), boost::asio::use_future);
    EXPECT_FALSE(child.get()) << "the child ran inside its spawner's strand";
  }
  EXPECT_NE(own_strand(Executor(pool.get_executor())).target<boost::asio::strand<Executor>>(), nullptr)
      << "a task spawned from no strand gets one";
  io.stop();
  runner.join();
  pool.join();
}

TEST(Channel, CarriesValuesInOrderAcrossThreads) {
  boost::asio::io_context io;
  Channel<std::optional<int>> channel(io.get_executor(), 4);
  // Both contexts outlive both threads: a channel operation may still touch the other side's
  // context after that side's task has finished.
  boost::asio::io_context other;
  std::thread producer([&] {
    run_task(other, [](Channel<std::optional<int>>& ch) -> Task<void> {
      for (int i = 0; i < 100; ++i) co_await ch.async_send(boost::system::error_code{}, i, boost::asio::use_awaitable);
      co_await ch.async_send(boost::system::error_code{}, std::nullopt, boost::asio::use_awaitable);
    }(channel));
  });
  auto sum = run_task(io, [](Channel<std::optional<int>>& ch) -> Task<int> {
    int expected = 0;
    for (;;) {
      auto [ec, v] = co_await ch.async_receive(boost::asio::as_tuple(boost::asio::use_awaitable));
      if (ec || !v) break;
      EXPECT_EQ(*v, expected++);
    }
    co_return expected;
  }(channel));
  producer.join();
  EXPECT_EQ(sum, 100);
}

// A receive that loses a race (as in every select loop) must not make later values vanish;
// a channel that is really full still refuses.
TEST(Channel, TrySendAfterACancelledReceiveDeliversInOrder) {
  run_task([]() -> Task<void> {
    using namespace boost::asio::experimental::awaitable_operators;
    auto ex = co_await boost::asio::this_coro::executor;
    Channel<int> channel(ex, 2);
    auto lost = co_await (channel.async_receive(boost::asio::use_awaitable) || sleep_for(1ms));
    EXPECT_EQ(lost.index(), 1u);
    for (int i = 1; i <= 3; ++i) EXPECT_TRUE(channel.try_send(boost::system::error_code{}, i)) << i;
    for (int i = 1; i <= 3; ++i) {
      auto got = co_await (channel.async_receive(boost::asio::use_awaitable) || sleep_for(5s));
      EXPECT_EQ(got.index(), 0u) << "value " << i << " was lost";
      if (got.index() != 0) break;
      EXPECT_EQ(std::get<0>(got), i);
    }

    Channel<int> fresh(ex, 2);
    EXPECT_TRUE(fresh.try_send(boost::system::error_code{}, 1));
    EXPECT_TRUE(fresh.try_send(boost::system::error_code{}, 2));
    EXPECT_FALSE(fresh.try_send(boost::system::error_code{}, 3)) << "a full channel refuses";
    fresh.close();
    EXPECT_FALSE(fresh.try_send(boost::system::error_code{}, 4)) << "a closed channel refuses";
  }());
}

}  // namespace
}  // namespace zqh_common
