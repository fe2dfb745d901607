// test-label: input
// Starting the keyboard tap again after a tap that could not run (no display, or a display
// that went away) makes a new attempt instead of leaving the process without a tap.
#include "src/keyboard/grab.h"

#include "tests/fixtures/config_home.h"
#include "tests/fixtures/eventually.h"
#include "tests/fixtures/xvfb.h"

#include <gtest/gtest.h>

#include <chrono>

namespace vantor::keyboard {
namespace {

using namespace std::chrono_literals;

TEST(KeyboardTapStart, AStartAfterAFailedTapTriesAgain) {
  testkit::TempConfigHome home;
  testkit::LogCapture log;
  // A display nobody serves: the tap cannot open it and ends with its error line.
  testkit::DisplayEnv nowhere(":64999");
  const std::string failed = "keytap Error: cannot open the X display";
  start_event_tap_thread();
  ASSERT_TRUE(testkit::eventually([&] { return log.count(failed) == 1; }, 10s));
  start_event_tap_thread();
  EXPECT_TRUE(testkit::eventually([&] { return log.count(failed) == 2; }, 5s));
}

}  // namespace
}  // namespace vantor::keyboard
