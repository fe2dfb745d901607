// test-label: server tsan
#include "src/server/service.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "tests/fixtures/config_home.h"
#include "tests/fixtures/eventually.h"

namespace vantor::server {
namespace {

using namespace std::chrono_literals;

ConnHandle handle(ConnId id) { return ConnHandle(id, std::nullopt, std::nullopt); }

using vantor::testkit::eventually;

TEST(ServiceSubscriptions, AdmissionFollowsTheSnapshotFlag) {
  struct Case {
    bool needs_snapshot;
    bool pending;
    bool active;
  };
  for (Case c : {Case{true, true, false}, Case{false, false, true}}) {
    SCOPED_TRACE(c.needs_snapshot);
    auto service = GenericService::create("svc", c.needs_snapshot);
    EXPECT_FALSE(service->is_active());
    service->on_subscribe(handle(7));
    EXPECT_EQ(service->has_pending_subscribers(), c.pending);
    EXPECT_EQ(service->has_active_subscribers(), c.active);
    // Pending or not, the connection counts as subscribed and makes the service active.
    EXPECT_TRUE(service->is_subscribed(7));
    EXPECT_TRUE(service->is_active());
    EXPECT_FALSE(service->is_subscribed(8));
  }
}

TEST(ServiceSubscriptions, ResubscribingAnActiveConnectionChangesNothing) {
  auto service = GenericService::create("svc", true);
  service->on_subscribe(handle(1));
  service->promote_pending_subscribers();
  service->on_subscribe(handle(1));
  EXPECT_FALSE(service->has_pending_subscribers());
  EXPECT_TRUE(service->is_subscribed(1));
}

TEST(ServiceSubscriptions, UnsubscribeRemovesActiveOrPendingAndIgnoresStrangers) {
  auto service = GenericService::create("svc", true);
  service->on_subscribe(handle(1));
  service->promote_pending_subscribers();
  service->on_subscribe(handle(2));

  service->on_unsubscribe(99);
  EXPECT_TRUE(service->is_subscribed(1));
  EXPECT_TRUE(service->is_subscribed(2));

  service->on_unsubscribe(2);  // still pending: gone before it is ever promoted
  EXPECT_FALSE(service->is_subscribed(2));
  service->promote_pending_subscribers();
  EXPECT_FALSE(service->is_subscribed(2));

  service->on_unsubscribe(1);
  EXPECT_FALSE(service->is_subscribed(1));
  EXPECT_FALSE(service->is_active());
}

// The server asks is_subscribed before it unsubscribes: a connection that reads as absent while
// the worker promotes it from pending would stay subscribed after it left.
TEST(ServiceSubscriptions, APendingConnectionReadsAsSubscribedWhileItIsPromoted) {
  auto service = GenericService::create("svc", true);
  // Odd while connection 1 is certainly pending or subscribed.
  std::atomic<uint64_t> phase{0};
  std::atomic<bool> done{false};
  std::atomic<uint64_t> misses{0};
  std::thread checker([&] {
    while (!done.load()) {
      const uint64_t before = phase.load();
      const bool subscribed = service->is_subscribed(1);
      if (before % 2 == 1 && phase.load() == before && !subscribed) misses.fetch_add(1);
    }
  });
  for (uint64_t round = 0; round < 200'000 && misses.load() == 0; ++round) {
    service->on_subscribe(handle(1));
    phase.store(2 * round + 1);
    service->promote_pending_subscribers();
    phase.store(2 * round + 2);
    service->on_unsubscribe(1);
  }
  done = true;
  checker.join();
  EXPECT_EQ(misses.load(), 0u);
}

TEST(ServiceOptions, SetReturnsTheReplacedValue) {
  auto service = GenericService::create("svc", false);
  EXPECT_EQ(service->get_option("refresh"), std::nullopt);
  EXPECT_EQ(service->set_option("refresh", "1"), std::nullopt);
  EXPECT_EQ(service->get_option("refresh"), "1");
  EXPECT_EQ(service->set_option("refresh", "0"), "1");
  EXPECT_EQ(service->get_option("refresh"), "0");
}

TEST(ServiceSnapshot, RunsOnlyForPendingSubscribersAndAlwaysPromotes) {
  auto service = GenericService::create("monitor0", true);
  int runs = 0;
  auto video_snapshot = [&](SnapshotView<ConnHandle>& view) -> ActionResult {
    ++runs;
    if (view.has_subscribers()) return action_error(std::string(kSwitch));
    return {};
  };

  testkit::LogCapture log;
  EXPECT_TRUE(service->snapshot(video_snapshot));
  EXPECT_EQ(runs, 0);
  EXPECT_FALSE(log.count("Call snapshot") > 0);

  // Only new subscribers: success, promoted.
  service->on_subscribe(handle(1));
  EXPECT_TRUE(service->snapshot(video_snapshot));
  EXPECT_EQ(runs, 1);
  EXPECT_TRUE(log.count("Call snapshot of monitor0 service") > 0);
  EXPECT_FALSE(service->has_pending_subscribers());

  // Old and new subscribers: SWITCH, and the new one is promoted all the same.
  service->on_subscribe(handle(2));
  ActionResult result = service->snapshot(video_snapshot);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message, kSwitch);
  EXPECT_FALSE(service->has_pending_subscribers());
  EXPECT_TRUE(service->is_subscribed(2));
}

TEST(ServiceWorker, ErrorTimeoutDoublesUpToOneSecondAndResetsAfterALongRun) {
  std::chrono::milliseconds timeout = kWorkerPoll;
  std::vector<int64_t> waits;
  for (int i = 0; i < 7; ++i) {
    timeout = next_error_timeout(timeout, 10ms);
    waits.push_back(timeout.count());
  }
  EXPECT_EQ(waits, (std::vector<int64_t>{60, 120, 240, 480, 960, 1000, 1000}));
  EXPECT_EQ(next_error_timeout(1000ms, 2s).count(), 30);
}

TEST(ServiceWorker, ContinuousActionRunsWhileSubscribedAndJoinStopsIt) {
  testkit::LogCapture log;
  auto service = GenericService::create("display", true);
  std::atomic<int> runs = 0;
  service->start_worker([&](const GenericService::Ptr& s) -> ActionResult {
    ++runs;
    s->promote_pending_subscribers();
    while (s->is_active()) std::this_thread::sleep_for(5ms);
    return {};
  });
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(runs, 0);  // nobody subscribed: the action never runs

  service->on_subscribe(handle(3));
  ASSERT_TRUE(eventually([&] { return runs == 1; }));
  EXPECT_TRUE(eventually([&] { return service->has_active_subscribers(); }));

  service->join();
  EXPECT_TRUE(log.count("Service display exit") > 0);
  EXPECT_FALSE(service->is_active());
  service->join();  // no handle any more: returns at once
}

TEST(ServiceWorker, FailingActionIsRetriedAndNeverStopsTheService) {
  testkit::LogCapture log;
  auto service = GenericService::create("clipboard", false);
  std::atomic<int> runs = 0;
  service->start_worker([&](const GenericService::Ptr&) -> ActionResult {
    ++runs;
    return action_error("broken");
  });
  service->on_subscribe(handle(1));
  ASSERT_TRUE(eventually([&] { return runs >= 3; }));
  service->join();
  EXPECT_TRUE(log.count("Error of clipboard service: broken") > 0);
}

TEST(ServiceWorker, PeriodicStateIsResetWhenTheLastSubscriberLeaves) {
  auto service = GenericService::create("audio", true);
  std::atomic<int> initial_made = 0;
  std::atomic<int> last_seen = -1;
  std::atomic<int> first_after_reset = -1;
  service->start_periodic_worker<int>(
      5ms,
      [&] {
        ++initial_made;
        return 0;
      },
      [&](const GenericService::Ptr&, int& passes) -> ActionResult {
        last_seen = ++passes;
        int unset = -1;
        if (initial_made == 2) first_after_reset.compare_exchange_strong(unset, passes);
        return {};
      });
  service->on_subscribe(handle(1));
  ASSERT_TRUE(eventually([&] { return last_seen >= 3; }));
  service->on_unsubscribe(1);
  ASSERT_TRUE(eventually([&] { return initial_made == 2; }));
  service->on_subscribe(handle(2));
  ASSERT_TRUE(eventually([&] { return first_after_reset != -1; }));
  service->join();
  EXPECT_EQ(first_after_reset.load(), 1);  // counting starts again from the initial state
}

TEST(ServiceWorker, JoinReportsAWorkerThatEndedByAFailure) {
  testkit::LogCapture log;
  auto service = GenericService::create("window_focus", false);
  std::atomic<bool> thrown = false;
  service->start_worker([&](const GenericService::Ptr&) -> ActionResult {
    thrown = true;
    throw std::runtime_error("device vanished");
  });
  service->on_subscribe(handle(1));
  ASSERT_TRUE(eventually([&] { return thrown.load(); }));
  service->join();
  EXPECT_TRUE(log.count("Failed to join thread for service window_focus, device vanished") > 0);
}

}  // namespace
}  // namespace vantor::server
