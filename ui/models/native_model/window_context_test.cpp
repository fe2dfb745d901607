// test-label: ui
// What a window keeps of its own: shared objects by type and tag, timers and sleeps on its
// clock (the manual one of the tests), frames with post-frame callbacks and tickers, and two
// windows of one process kept apart.
#include "ui/models/native_model/window_context.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/fixtures/qt_application.h"
#include "tests/fixtures/ui_testkit.h"

namespace vantor::ui {
namespace {

using testkit::ManualUiClock;

struct Counter {
  int value = 0;
};

class WindowContextTest : public ::testing::Test {
 protected:
  void SetUp() override { testkit::qt_application(); }
  ManualUiClock clock;
  WindowContext window{0, AppType::kMain, {}, bridge::processSymbols(), &clock};
};

TEST_F(WindowContextTest, RegistryFindsByTypeAndTag) {
  SharedRegistry& registry = window.registry();
  EXPECT_EQ(registry.find<Counter>(), nullptr);
  registry.put(std::make_shared<Counter>(Counter{1}));
  registry.put(std::make_shared<Counter>(Counter{2}), "remote_count_");
  registry.put(std::make_shared<std::string>("text"));
  EXPECT_EQ(registry.find<Counter>()->value, 1);
  EXPECT_EQ(registry.find<Counter>("remote_count_")->value, 2);
  EXPECT_EQ(*registry.find<std::string>(), "text");

  // Replacing keeps the old object alive for whoever holds it.
  std::shared_ptr<Counter> held = registry.find<Counter>();
  registry.put(std::make_shared<Counter>(Counter{3}));
  EXPECT_EQ(held->value, 1);
  EXPECT_EQ(registry.find<Counter>()->value, 3);

  int made = 0;
  auto make = [&] {
    ++made;
    return std::make_shared<Counter>(Counter{9});
  };
  EXPECT_EQ(registry.findOrPut<Counter>(make, "remote_count_")->value, 2);
  EXPECT_EQ(registry.findOrPut<Counter>(make, "other")->value, 9);
  EXPECT_EQ(made, 1);

  EXPECT_TRUE(registry.remove<Counter>("remote_count_"));
  EXPECT_FALSE(registry.remove<Counter>("remote_count_"));
  EXPECT_FALSE(registry.contains<Counter>("remote_count_"));
  EXPECT_TRUE(registry.contains<Counter>());
}

TEST_F(WindowContextTest, ManualTimersFireInDeadlineOrderAtTheirDeadline) {
  std::vector<std::string> fired;
  auto note = [&](std::string name) { return [&, name] { fired.push_back(name + "@" + std::to_string(clock.now().count())); }; };
  UiTimer late = clock.startTimer(Millis(300), false, note("late"));
  UiTimer tick = clock.startTimer(Millis(100), true, note("tick"));
  UiTimer tie = clock.startTimer(Millis(100), false, note("tie"));
  UiTimer chained;
  UiTimer first = clock.startTimer(Millis(50), false, [&] {
    note("first")();
    chained = clock.startTimer(Millis(20), false, note("chained"));
  });
  clock.advance(Millis(250));
  EXPECT_EQ(fired, (std::vector<std::string>{"first@50", "chained@70", "tick@100", "tie@100", "tick@200"}));
  EXPECT_EQ(clock.now(), Millis(250));
  EXPECT_FALSE(first.active());
  EXPECT_TRUE(tick.active());

  fired.clear();
  tick.stop();
  clock.advance(Millis(100));
  EXPECT_EQ(fired, (std::vector<std::string>{"late@300"}));
  EXPECT_EQ(clock.pendingTimers(), 0u);
  EXPECT_EQ(clock.unixMillis(), 1'700'000'000'000 + 350);
}

TEST_F(WindowContextTest, TimerDroppedInsideItsOwnCallbackFiresNoMore) {
  int ticks = 0;
  UiTimer timer;
  timer = clock.startTimer(Millis(10), true, [&] {
    if (++ticks == 2) timer = UiTimer();
  });
  clock.advance(Millis(100));
  EXPECT_EQ(ticks, 2);
  EXPECT_EQ(clock.pendingTimers(), 0u);
}

TEST_F(WindowContextTest, SleepCompletesWhenTheClockPassesIt) {
  bool woke = false;
  QCoro::Task<> sleeper = [](UiClock& clock, bool& woke) -> QCoro::Task<> {
    co_await clock.sleep(Millis(120));
    woke = true;
  }(clock, woke);
  clock.advance(Millis(119));
  EXPECT_FALSE(woke);
  clock.advance(Millis(1));
  EXPECT_TRUE(woke);
}

TEST_F(WindowContextTest, FramesRunOnlyWhileSomeoneWaits) {
  FrameScheduler& frames = window.frames();
  std::vector<std::string> seen;
  frames.addPostFrameCallback([&] {
    seen.push_back("post");
    // Added during a frame: waits for the next one.
    frames.addPostFrameCallback([&] { seen.push_back("next"); });
  });
  clock.advance(FrameScheduler::kFrameInterval);
  EXPECT_EQ(seen, (std::vector<std::string>{"post"}));
  clock.advance(FrameScheduler::kFrameInterval);
  EXPECT_EQ(seen, (std::vector<std::string>{"post", "next"}));
  uint64_t drawn = frames.frames();
  clock.advance(Millis(1000));
  EXPECT_EQ(frames.frames(), drawn);
  EXPECT_EQ(clock.pendingTimers(), 0u);

  std::vector<int64_t> elapsed;
  Ticker ticker;
  ticker = frames.startTicker([&](Millis since) {
    elapsed.push_back(since.count());
    if (elapsed.size() == 3) ticker.stop();
  });
  clock.advance(Millis(1000));
  EXPECT_EQ(elapsed, (std::vector<int64_t>{16, 32, 48}));
  EXPECT_FALSE(ticker.active());
  EXPECT_EQ(clock.pendingTimers(), 0u);
}

TEST_F(WindowContextTest, TwoWindowsKeepTheirOwnObjectsAndTime) {
  ManualUiClock otherClock;
  WindowContext other{3, AppType::kRemote, {}, bridge::processSymbols(), &otherClock};
  window.registry().put(std::make_shared<Counter>(Counter{1}));
  EXPECT_EQ(other.registry().find<Counter>(), nullptr);

  bool mainFrame = false;
  bool otherFrame = false;
  window.frames().addPostFrameCallback([&] { mainFrame = true; });
  other.frames().addPostFrameCallback([&] { otherFrame = true; });
  otherClock.advance(Millis(100));
  EXPECT_FALSE(mainFrame);
  EXPECT_TRUE(otherFrame);

  other.setLaunch({{"multi_window", "3", "{}"}, 3, WindowType::kRemoteDesktop, DesktopType::kRemote});
  other.setCmReadyToShow();
  EXPECT_EQ(other.launch().windowId, 3);
  EXPECT_FALSE(window.launch().windowId.has_value());
  EXPECT_FALSE(window.cmReadyToShow());
}

TEST(WindowContextSystemClock, SleepsOnQtTimers) {
  testkit::qt_application();
  WindowContext window{0, AppType::kMain, {}};
  bool woke = false;
  QCoro::Task<> sleeper = [](UiClock& clock, bool& woke) -> QCoro::Task<> {
    co_await clock.sleep(Millis(5));
    woke = true;
  }(window.clock(), woke);
  Millis start = window.clock().now();
  while (!woke) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
  EXPECT_GE(window.clock().now() - start, Millis(4));
}

}  // namespace
}  // namespace vantor::ui
