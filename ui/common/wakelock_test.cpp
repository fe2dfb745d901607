// test-label: ui
// Keep-awake: keys per window, the option, the one facility claim however many windows hold
// keys. The real facilities are in wakelock_x11_test.
#include "ui/common/wakelock.h"

#include <gtest/gtest.h>

namespace vantor::ui {
namespace {

// Keeps the whole history of switches in order, so a repeated claim shows up as an extra entry
// that a single flag would hide.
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
  // Both managers read `option` by reference, so this reaches them at once. The claim was made
  // while it was on, and the release must still go through or the display would stay awake.
  option = false;
  second.disable("remote-c");
  EXPECT_EQ(backend.switches, (std::vector<bool>{true, false})) << "released whatever the option says now";

  second.enable("remote-d");
  EXPECT_EQ(backend.switches.size(), 2u) << "the option off: nothing is claimed";
  second.disable("remote-d");
  // Neither a key enabled while the option was off nor an unknown key may add a switch on release:
  // the count stays 2.
  first.disable("never-enabled");
  EXPECT_EQ(backend.switches.size(), 2u);

  option = true;
  {
    // The inner scope destroys this manager with its key still held, which must produce the last
    // `false`.
    WakelockManager closing(display, [&] { return option; });
    closing.enable("remote-e");
  }
  EXPECT_EQ(backend.switches, (std::vector<bool>{true, false, true, false})) << "a window that goes releases";
}

}  // namespace
}  // namespace vantor::ui
