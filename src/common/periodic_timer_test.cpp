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

}  // namespace
}  // namespace vantor::common
