// test-label: ui
// Keep-awake: keys per window, the option, the one facility claim however many windows hold
// keys, and the real ScreenSaver inhibit on a private session bus.
#include "ui/common/wakelock.h"

#include <QStandardPaths>

#include <gtest/gtest.h>

#include "tests/fixtures/ci.h"
#include "tests/fixtures/session_bus.h"
#include "tests/fixtures/qt_application.h"

namespace vantor::ui {
namespace {

struct RecordingBackend : KeepAwakeBackend {
  void keepAwake(bool on) override { switches.push_back(on); }
  std::vector<bool> switches;
};

TEST(WakelockTest, KeysOptionAndOneClaimForAllWindows) {
  RecordingBackend backend;
  DisplayKeepAwake display(backend);
  bool option = true;
  WakelockManager first(display, [&] { return option; });
  WakelockManager second(display, [&] { return option; });

  first.enable("remote-a");
  first.enable("remote-b");
  first.disable("remote-a");
  EXPECT_EQ(backend.switches, std::vector<bool>{true}) << "one key still held";
  second.enable("remote-c");
  first.disable("remote-b");
  EXPECT_EQ(backend.switches, std::vector<bool>{true}) << "the other window still holds one";
  option = false;
  second.disable("remote-c");
  EXPECT_EQ(backend.switches, (std::vector<bool>{true, false})) << "released whatever the option says now";

  second.enable("remote-d");
  EXPECT_EQ(backend.switches.size(), 2u) << "the option off: nothing is claimed";
  second.disable("remote-d");
  first.disable("never-enabled");
  EXPECT_EQ(backend.switches.size(), 2u);

  option = true;
  {
    WakelockManager closing(display, [&] { return option; });
    closing.enable("remote-e");
  }
  EXPECT_EQ(backend.switches, (std::vector<bool>{true, false, true, false})) << "a window that goes releases";
}

TEST(WakelockTest, OneScreenSaverInhibitOnTheSessionBus) {
  if (QStandardPaths::findExecutable("dbus-daemon").isEmpty()) VANTOR_SKIP_UNLESS_CI("dbus-daemon is missing");
  testkit::qt_application();
  testkit::PrivateSessionBus bus;
  ASSERT_FALSE(bus.address().isEmpty());
  testkit::RecordingScreenSaver service(bus.address());
  ASSERT_TRUE(service.registered());

  ScreenSaverKeepAwake backend("Vantor");
  DisplayKeepAwake display(backend);
  WakelockManager first(display, [] { return true; });
  WakelockManager second(display, [] { return true; });
  first.enable("remote-1");
  second.enable("remote-2");
  EXPECT_EQ(service.recorder().held(), 1);
  first.disable("remote-1");
  EXPECT_EQ(service.recorder().held(), 1);
  second.disable("remote-2");
  EXPECT_EQ(service.recorder().held(), 0);
  EXPECT_EQ(service.recorder().calls(), (std::vector<QString>{"Inhibit 1", "UnInhibit 1"}));
}

}  // namespace
}  // namespace vantor::ui
