// test-label: rendezvous
#include "src/common/periodic_timer.h"

#include "tests/fixtures/run_task.h"

#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>

namespace vantor::common {
namespace {

using namespace std::chrono_literals;

// Starts one tick and reports whether it completed after running what is ready.
struct Ticker {
  boost::asio::io_context& io;
  PeriodicTimer& timer;
  std::future<PeriodicTimer::TimePoint> pending;
  void start() { pending = boost::asio::co_spawn(io, timer.tick(), boost::asio::use_future); }
  bool done() {
    io.restart();
    io.poll();
    return pending.wait_for(0s) == std::future_status::ready;
  }
};

TEST(PeriodicTimer, FirstTickAtOnceThenOnePeriod) {
  boost::asio::io_context io;
  zqh_common::ManualClock clock;
  zqh_common::ScopedClock scoped(clock);
  PeriodicTimer timer(1s);
  Ticker t{io, timer, {}};
  t.start();
  EXPECT_TRUE(t.done());
  t.start();
  clock.advance(999ms);
  EXPECT_FALSE(t.done());
  clock.advance(1ms);
  EXPECT_TRUE(t.done()) << "a tick exactly at its due instant is accepted";
}

TEST(PeriodicTimer, AStallYieldsOneTickAndThenAGapOfNinetyPercent) {
  boost::asio::io_context io;
  zqh_common::ManualClock clock;
  zqh_common::ScopedClock scoped(clock);
  PeriodicTimer timer(1s);
  Ticker t{io, timer, {}};
  t.start();
  ASSERT_TRUE(t.done());
  clock.advance(10s + 500ms);  // the loop was busy for ten periods
  t.start();
  ASSERT_TRUE(t.done());
  auto resumed = clock.now();
  t.start();
  EXPECT_FALSE(t.done()) << "the missed ticks are collapsed into one";
  // The next accepted tick is the first scheduled one at least 0.9 s after the resume.
  clock.advance(500ms);
  EXPECT_FALSE(t.done());
  clock.advance(1s);
  ASSERT_TRUE(t.done());
  EXPECT_GE(clock.now() - resumed, 900ms);
}

// A source that always has an event ready and a tick that is due on every call: both must be
// taken often, neither starved; a lost race takes nothing from the source, and a tick not yet
// due never wins over a ready event.
TEST(PeriodicTimer, NextOrTickPicksAtRandomWhenBothAreReady) {
  boost::asio::io_context io;
  zqh_common::ManualClock clock;
  zqh_common::ScopedClock scoped(clock);
  PeriodicTimer timer(1s);
  zqh_common::Channel<int> events(io, 4);
  auto receive = [&events]() -> zqh_common::Task<int> {
    co_return co_await events.async_receive(boost::asio::use_awaitable);
  };
  int sent = 0, received = 0, ticks = 0;
  for (int round = 0; round < 200; ++round) {
    if (sent == received) {
      ASSERT_TRUE(events.try_send(boost::system::error_code{}, sent++));
    }
    clock.advance(1s);
    ASSERT_TRUE(timer.due());
    auto got = vantor::testing::run_task(io, next_or_tick(receive(), timer));
    if (got.index() == 0) {
      EXPECT_EQ(std::get<0>(got), received) << "an event was lost to a race";
      ++received;
    } else {
      ++ticks;
    }
  }
  EXPECT_GE(ticks, 60);
  EXPECT_GE(received, 60);

  // Not due: the ready event is taken every time.
  if (timer.due()) vantor::testing::run_task(io, timer.tick());
  for (int round = 0; round < 20; ++round) {
    if (sent == received) {
      ASSERT_TRUE(events.try_send(boost::system::error_code{}, sent++));
    }
    ASSERT_FALSE(timer.due());
    auto got = vantor::testing::run_task(io, next_or_tick(receive(), timer));
    ASSERT_EQ(got.index(), 0u);
    ++received;
  }
}

}  // namespace
}  // namespace vantor::common
