// test-label: ui
// Keep-awake on a real X server and a private session bus: two windows' keys hold one
// ScreenSaver inhibit and leave the X screen saver alone; without the service the X server's
// screen saver is suspended while any key is held and starts again once all are let go.
#include "ui/common/wakelock.h"

#include <QStandardPaths>

#include <gtest/gtest.h>

#include "tests/fixtures/ci.h"
#include "tests/fixtures/program_desktop.h"
#include "tests/fixtures/session_bus.h"

namespace vantor::ui {
namespace {

using namespace std::chrono_literals;
using testkit::screen_saver_on_after;

// The program's session bus, ended with the program.
testkit::PrivateSessionBus& bus() {
  static testkit::PrivateSessionBus* made = [] {
    auto* bus = new testkit::PrivateSessionBus;
    testkit::end_with_program([bus] { delete bus; });
    return bus;
  }();
  return *made;
}

class WakelockX11Test : public ::testing::Test {
 protected:
  void SetUp() override {
    if (QStandardPaths::findExecutable("dbus-daemon").isEmpty()) VANTOR_SKIP_UNLESS_CI("dbus-daemon is missing");
    if (!testkit::program_desktop().ready()) VANTOR_SKIP_UNLESS_CI("needs Xvfb and openbox");
    ASSERT_FALSE(bus().address().isEmpty());
    testkit::qt_application("xcb", testkit::program_desktop().name());
    // The screen saver starts after one idle second.
    ASSERT_TRUE(testkit::program_desktop().run({"xset", "s", "1", "1"}));
    ASSERT_TRUE(screen_saver_on_after(2500ms)) << "the screen saver of Xvfb never starts";
  }

  // Two remote windows' managers on the process's one facility.
  ScreenSaverKeepAwake backend{"Vantor"};
  DisplayKeepAwake display{backend};
  WakelockManager first{display, [] { return true; }};
  WakelockManager second{display, [] { return true; }};
};

TEST_F(WakelockX11Test, TwoWindowsHoldOneInhibitAndNoSuspension) {
  testkit::RecordingScreenSaver service(bus().address());
  ASSERT_TRUE(service.registered());
  first.enable("remote-1");
  second.enable("remote-2");
  EXPECT_EQ(service.recorder().held(), 1);
  EXPECT_TRUE(screen_saver_on_after(2500ms)) << "the inhibit alone keeps the display awake";
  first.disable("remote-1");
  EXPECT_EQ(service.recorder().held(), 1) << "the other window still holds a key";
  second.disable("remote-2");
  EXPECT_EQ(service.recorder().held(), 0);
  EXPECT_EQ(service.recorder().calls(), (std::vector<QString>{"Inhibit 1", "UnInhibit 1"}));
}

TEST_F(WakelockX11Test, WithoutTheServiceTheXScreenSaverIsSuspended) {
  first.enable("remote-1");
  second.enable("remote-2");
  EXPECT_FALSE(screen_saver_on_after(2500ms));
  first.disable("remote-1");
  EXPECT_FALSE(screen_saver_on_after(2500ms)) << "the other window still holds a key";
  second.disable("remote-2");
  EXPECT_TRUE(screen_saver_on_after(2500ms));
}

}  // namespace
}  // namespace vantor::ui
