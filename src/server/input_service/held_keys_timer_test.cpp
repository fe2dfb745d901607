// test-label: input
// The held-key timer thread on a manual clock, against fake injection devices. A program of its
// own: the thread (and the interrupt handler it comes with) lasts until the process ends.
#include "src/server/input_service/held_keys.h"
#include "src/server/input_service/injecting_backend.h"
#include "src/server/input_service/injection_queue.h"
#include "src/server/input_service/input_service.h"

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "libs/zqh_common/src/async/clock.h"
#include "tests/fixtures/fake_injection_devices.h"
#include "tests/fixtures/peer_key_events.h"

namespace vantor::server::input_service {
namespace {

using namespace std::chrono_literals;
using testkit::map_key;
using Calls = std::vector<std::string>;

TEST(KeyReleaseTimer, LooksEveryTenSecondsAndReleasesKeysHeldSixMinutes) {
  // The timer thread blocks on this clock and injects through these devices as long as the
  // process runs: neither may go away before it.
  struct TimerWorld {
    zqh_common::ManualClock clock;
    zqh_common::ScopedClock scoped{clock};
    testing::FakeDevicesInstalled devices;
  };
  static auto* world = new TimerWorld;
  auto* clock = &world->clock;
  auto* devices = &world->devices;
  set_backend(make_injecting_backend());
  reset_event_source();

  start_key_release_timer();
  // The timer waits for its next look exactly one period from now: it finished the last one.
  auto timer_waits = [&] {
    const auto give_up = std::chrono::steady_clock::now() + 10s;
    while (clock->next_deadline() != clock->now() + kKeyReleasePeriod && std::chrono::steady_clock::now() < give_up) {
      std::this_thread::sleep_for(1ms);
    }
    return clock->next_deadline() == clock->now() + kKeyReleasePeriod;
  };
  ASSERT_TRUE(timer_waits());

  // 38 goes down at 0 s, 50 at 5 s, 24 at 5 s and up again: looks come at 10 s, 20 s, ...
  dispatch_key_event(map_key(38, true));
  ASSERT_TRUE(injection_queue().flush(5s));
  clock->advance(5s);
  dispatch_key_event(map_key(50, true));
  dispatch_key_event(map_key(24, true));
  dispatch_key_event(map_key(24, false));
  ASSERT_TRUE(injection_queue().flush(5s));
  devices->fake->clear();

  std::map<int, Calls> released_at_look;
  for (int look = 1; look <= 40; ++look) {
    clock->advance(look == 1 ? 5s : 10s);
    ASSERT_TRUE(timer_waits()) << "look " << look;
    ASSERT_TRUE(injection_queue().flush(5s));
    if (auto calls = devices->fake->calls(); !calls.empty()) released_at_look[look] = calls;
    devices->fake->clear();
  }
  // 6 minutes after its press at the 36th look (360 s); 50's 6 minutes end at 365 s, between looks.
  EXPECT_EQ(released_at_look, (std::map<int, Calls>{{36, {"post1 release 38"}}, {37, {"post1 release 50"}}}));
}

}  // namespace
}  // namespace vantor::server::input_service
