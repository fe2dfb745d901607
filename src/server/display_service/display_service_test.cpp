// test-label: server
// The display list feed against a private Xvfb screen whose RandR monitors the test changes.
#include "src/server/display_service/display_service.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "libs/zqh_common/src/async/clock.h"
#include "tests/fixtures/config_home.h"
#include "tests/fixtures/service_subscriber.h"
#include "tests/fixtures/xvfb.h"

namespace vantor::server {
namespace {

using namespace std::chrono_literals;

using Peer = testing::ServiceSubscriber;

std::vector<std::string> names(const zqh::Message& m) {
  std::vector<std::string> out;
  for (const auto& d : m.peer_info().displays()) out.push_back(d.name());
  return out;
}

TEST(DisplayFeed, ChangesGoOutOnceAndNewcomersRestartTheList) {
  testkit::XvfbServer xvfb(1920, 480);
  ASSERT_TRUE(xvfb.running());
  ASSERT_TRUE(xvfb.add_two_monitors());
  testkit::DisplayEnv env(xvfb.name());
  zqh_common::ManualClock clock;
  zqh_common::ScopedClock installed(clock);
  testkit::LogCapture log;

  auto service = new_display_service();
  Peer a(1);
  service->on_subscribe(*a.handle);
  // The list this process has not sent yet goes out at the first check.
  auto first = a.next();
  ASSERT_TRUE(first && first->has_peer_info());
  EXPECT_EQ(names(*first), (std::vector<std::string>{"left", "right"}));

  // No change: nothing, however many checks pass.
  for (int i = 0; i < 3; ++i) {
    clock.advance(kDisplayCheckInterval);
    EXPECT_FALSE(a.next(100ms));
  }

  log.clear();
  ASSERT_TRUE(xvfb.run({"xrandr", "--setmonitor", "third", "640/169x480/127+1280+0", "none"}));
  EXPECT_FALSE(a.next(200ms));  // only at the next check
  clock.advance(kDisplayCheckInterval);
  auto changed = a.next();
  ASSERT_TRUE(changed && changed->has_peer_info());
  EXPECT_EQ(names(*changed), (std::vector<std::string>{"left", "right", "third"}));
  // The line follows the send.
  for (int i = 0; i < 100 && log.count("Displays changed") == 0; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(log.count("Displays changed"), 1u);
  EXPECT_FALSE(a.next(100ms));

  // A second subscriber: both get the current list again.
  Peer b(2);
  service->on_subscribe(*b.handle);
  EXPECT_FALSE(a.next(100ms));  // noticed at the next pass
  clock.advance(kDisplayCheckInterval);
  for (Peer* p : {&a, &b}) {
    auto m = p->next();
    ASSERT_TRUE(m && m->has_peer_info());
    EXPECT_EQ(m->peer_info().displays_size(), 3);
  }
  EXPECT_FALSE(a.next(100ms));
  service->join();
}

}  // namespace
}  // namespace vantor::server
