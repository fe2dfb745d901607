// test-label: input
// What the end of the process does to injection, against fake injection devices. A program of
// its own: once the process is ending, it stays so.
#include "src/server/input_service/held_keys.h"
#include "src/server/input_service/injecting_backend.h"
#include "src/server/input_service/injection_queue.h"
#include "src/server/input_service/input_service.h"
#include "src/server/input_service/keys.h"
#include "src/server/input_service/mouse.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "libs/zqh_common/src/lib/log.h"
#include "tests/fixtures/config_home.h"
#include "tests/fixtures/fake_injection_devices.h"
#include "tests/fixtures/peer_key_events.h"

namespace vantor::server::input_service {
namespace {

using namespace std::chrono_literals;
using testkit::map_key;
using testkit::legacy_control;
using testkit::move_to;
using Calls = std::vector<std::string>;

TEST(Exit, ReleasesEveryHeldKeyOnceAndInjectsNothingAfterwards) {
  zqh_common::log::set_filter(*zqh_common::log::parse_filter("debug"));
  testing::FakeDevicesInstalled devices;
  testkit::LogCapture log;
  set_backend(make_injecting_backend());
  reset_event_source();
  dispatch_key_event(map_key(38, true));
  dispatch_key_event(legacy_control(zqh::Return, true));
  ASSERT_TRUE(injection_queue().flush(5s));
  devices.fake->clear();

  EXPECT_FALSE(exiting());
  fix_key_down_timeout_at_exit();
  ASSERT_TRUE(injection_queue().flush(5s));
  EXPECT_TRUE(exiting());
  EXPECT_EQ(devices.fake->calls(), (Calls{"post1 release 38", "release_key Return"}));
  EXPECT_EQ(log.count("fix_key_down_timeout_at_exit"), 1u);
  devices.fake->clear();

  // Peers' events, queued or handled directly, inject nothing now.
  dispatch_key_event(map_key(50, true));
  dispatch_key_event(legacy_control(zqh::Tab, true));
  dispatch_mouse_event(move_to(10, 10), 1, "", 0, true, false);
  handle_key(map_key(24, true));
  handle_mouse_inner(move_to(20, 20), 1);
  // A second end releases nothing, not even a key recorded since.
  record_key_state(PendingKeyRelease::raw(52), true);
  fix_key_down_timeout_at_exit();
  ASSERT_TRUE(injection_queue().flush(5s));
  EXPECT_TRUE(devices.fake->calls().empty()) << ::testing::PrintToString(devices.fake->calls());
  EXPECT_EQ(log.count("fix_key_down_timeout_at_exit"), 1u);
  set_backend(nullptr);
}

}  // namespace
}  // namespace vantor::server::input_service
