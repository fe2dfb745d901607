// test-label: ui
// The image's key scope on a real X server: xdotool's letters, digits, F1 to F12, arrows and
// modifiers reach the core as their USB HID usages, a held key comes as presses only and is
// released once, and Caps Lock with Num Lock on give lock modes 6, read from the server's
// keyboard indicators.
#include "ui/common/widgets/remote_input.h"

#include <QApplication>
#include <QElapsedTimer>

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "tests/fixtures/ci.h"
#include "tests/fixtures/program_desktop.h"
#include "tests/fixtures/ui_session_fixture.h"
#include "tests/fixtures/ui_testkit_shell.h"
#include "ui/models/ffi.h"
#include "ui/models/state_model.h"
#include "ui/native/keyboard_state.h"

namespace vantor::ui {
namespace {

namespace fake = vantor::testing::fake_core;

class RemoteInputX11Test : public testkit::SessionOnFakeCore {
 protected:
  void SetUp() override {
    if (std::optional<std::string> missing = testkit::use_program_desktop_with_xdotool())
      VANTOR_SKIP_UNLESS_CI(*missing);
    SessionOnFakeCore::SetUp();
    remote = startUiInputSession();
    scope = std::make_unique<RawKeyFocusScope>(remote->inputModel(), new QWidget);
    scope->resize(400, 300);
    scope->show();
    scope->activateWindow();
    ASSERT_TRUE(testkit::waitUntil([&] { return scope->hasFocus() && QApplication::activeWindow() == scope.get(); }));
  }
  void TearDown() override {
    scope.reset();
    remote.reset();
    if (!HasFatalFailure() && !IsSkipped()) SessionOnFakeCore::TearDown();
  }
  // Waits until `count` keys were sent; usage, lock modes and down of each.
  static std::vector<std::vector<std::string>> sentAfter(size_t count) {
    auto calls = [] { return fake::callsOf("wire_session_handle_ui_key_event"); };
    testkit::waitUntil([&] { return calls().size() >= count; });
    std::vector<std::vector<std::string>> out;
    for (const fake::Call& call : calls()) out.push_back({call.args[2], call.args[3], call.args[4]});
    return out;
  }
  // Holds a in `target` past the server's repeat delay, then lets it go: every key the core got
  // but the last is a press, the last is a's release, and Qt delivered `target` one release.
  static void expectAHeldKeyRepeatsAsPresses(QWidget& target);

  std::shared_ptr<FFI> remote;
  std::unique_ptr<RawKeyFocusScope> scope;
};

TEST_F(RemoteInputX11Test, XdotoolKeysArriveAsTheirUsages) {
  std::vector<std::pair<std::string, int>> keys;
  for (char c = 'a'; c <= 'z'; ++c) keys.push_back({std::string(1, c), 0x04 + (c - 'a')});
  for (char c = '1'; c <= '9'; ++c) keys.push_back({std::string(1, c), 0x1E + (c - '1')});
  keys.push_back({"0", 0x27});
  for (int f = 1; f <= 12; ++f) keys.push_back({"F" + std::to_string(f), 0x3A + f - 1});
  // xdotool presses the left twin with a right-hand modifier: those are the offscreen test's.
  for (auto [name, usage] : std::vector<std::pair<std::string, int>>{
           {"Right", 0x4F}, {"Left", 0x50}, {"Down", 0x51}, {"Up", 0x52}, {"Control_L", 0xE0}, {"Shift_L", 0xE1},
           {"Alt_L", 0xE2}, {"Super_L", 0xE3}}) {
    keys.push_back({name, usage});
  }
  std::vector<std::vector<std::string>> expected;
  for (const auto& key : keys) {
    ASSERT_TRUE(testkit::xdotool({"key", key.first})) << key.first;
    expected.push_back({std::to_string(key.second), "0", "true"});
    expected.push_back({std::to_string(key.second), "0", "false"});
  }
  const std::vector<std::vector<std::string>> sent = sentAfter(expected.size());
  std::string all;  // usage and + or - of every key sent
  for (const auto& one : sent) all += one[0] + (one[2] == "true" ? "+ " : "- ");
  ASSERT_EQ(sent.size(), expected.size()) << all;
  for (size_t i = 0; i < sent.size(); ++i) EXPECT_EQ(sent[i], expected[i]) << keys[i / 2].first;
  EXPECT_FALSE(remote->inputModel().shift || remote->inputModel().ctrl || remote->inputModel().alt ||
               remote->inputModel().command);
}

// The key events Qt hands the scope: + a press, - a release, each followed by r when Qt calls it an
// auto-repeat.
class DeliveredKeys : public QObject {
 public:
  std::string all;

 protected:
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::KeyPress || event->type() == QEvent::KeyRelease) {
      all += event->type() == QEvent::KeyPress ? "+" : "-";
      all += static_cast<QKeyEvent*>(event)->isAutoRepeat() ? "r " : " ";
    }
    return false;
  }
};

void RemoteInputX11Test::expectAHeldKeyRepeatsAsPresses(QWidget& target) {
  DeliveredKeys delivered;
  target.installEventFilter(&delivered);
  const size_t before = fake::callsOf("wire_session_handle_ui_key_event").size();
  ASSERT_TRUE(testkit::xdotool({"keydown", "a"}));
  // Past the server's repeat delay, so that the key repeats a few times.
  const std::vector<std::vector<std::string>> held = sentAfter(before + 4);
  ASSERT_TRUE(testkit::xdotool({"keyup", "a"}));
  ASSERT_GE(held.size(), before + 4) << "the key repeats while held";
  // The release, after whatever repeats were still on their way.
  QElapsedTimer settling;
  settling.start();
  testkit::waitUntil([&] { return settling.elapsed() > 300; });
  std::vector<std::vector<std::string>> sent = sentAfter(held.size() + 1);
  target.removeEventFilter(&delivered);
  sent.erase(sent.begin(), sent.begin() + static_cast<std::ptrdiff_t>(before));
  std::string all;
  for (const auto& one : sent) all += one[0] + (one[2] == "true" ? "+ " : "- ");
  ASSERT_FALSE(sent.empty());
  for (size_t i = 0; i + 1 < sent.size(); ++i) EXPECT_EQ(sent[i][2], "true") << all;
  EXPECT_EQ(sent.back(), (std::vector<std::string>{"4", "0", "false"})) << all;
  EXPECT_EQ(std::count(delivered.all.begin(), delivered.all.end(), '-'), 1) << "delivered: " << delivered.all;
}

// Qt tells a repeat's release from a real one only when the press that follows is already queued;
// on a busy machine it is not, and the peer would see the held key let go and pressed again. So
// the window asks the server for presses only while a key is held.
TEST_F(RemoteInputX11Test, AHeldKeyRepeatsAsPressesAndIsReleasedOnce) { expectAHeldKeyRepeatsAsPresses(*scope); }

// The focus going from one session window's image to another's and back leaves the server
// repeating for the image that has it as presses only.
TEST_F(RemoteInputX11Test, AHeldKeyRepeatsAsPressesAfterTheFocusMovesBetweenWindows) {
  RawKeyFocusScope second(remote->inputModel(), new QWidget);
  second.resize(400, 300);
  second.show();
  for (RawKeyFocusScope* next : {&second, scope.get()}) {
    SCOPED_TRACE(next == &second ? "second window" : "first window again");
    next->activateWindow();
    ASSERT_TRUE(testkit::waitUntil([&] { return next->hasFocus() && QApplication::activeWindow() == next; }));
    expectAHeldKeyRepeatsAsPresses(*next);
    if (HasFatalFailure()) return;
  }
}

// The core types a key's text once per event that carries it: a release with text, or a
// control character for a Control chord, would type on the peer what the user never typed.
TEST_F(RemoteInputX11Test, OnlyAPressCarriesTextAndAControlChordCarriesNone) {
  struct Case {
    const char* keys;
    std::vector<std::vector<std::string>> sent;  // character, usage, down
  };
  const std::vector<Case> cases = {
      {"a", {{"a", "4", "true"}, {"", "4", "false"}}},
      // xdotool lets the modifier go first.
      {"shift+a", {{"", "225", "true"}, {"A", "4", "true"}, {"", "225", "false"}, {"", "4", "false"}}},
      {"ctrl+c", {{"", "224", "true"}, {"", "6", "true"}, {"", "224", "false"}, {"", "6", "false"}}},
      {"Return", {{"", "40", "true"}, {"", "40", "false"}}},
  };
  size_t before = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.keys);
    ASSERT_TRUE(testkit::xdotool({"key", c.keys}));
    auto calls = [] { return fake::callsOf("wire_session_handle_ui_key_event"); };
    testkit::waitUntil([&] { return calls().size() >= before + c.sent.size(); });
    std::vector<std::vector<std::string>> sent;
    for (size_t i = before; i < calls().size(); ++i) {
      const fake::Call call = calls()[i];
      sent.push_back({call.args[1], call.args[2], call.args[4]});
    }
    before = calls().size();
    EXPECT_EQ(sent, c.sent);
  }
}

TEST_F(RemoteInputX11Test, CapsLockAndNumLockOnGiveLockModesSix) {
  ASSERT_TRUE(testkit::xdotool({"key", "Caps_Lock", "Num_Lock"}));
  ASSERT_EQ(sentAfter(4).size(), 4u) << "the lock keys themselves";
  ASSERT_TRUE(testkit::waitUntil([&] { return KeyboardState::of(context).lockStates().numLock; }));
  ASSERT_TRUE(testkit::xdotool({"key", "a"}));
  const std::vector<std::vector<std::string>> sent = sentAfter(6);
  ASSERT_EQ(sent.size(), 6u);
  EXPECT_EQ(sent[4], (std::vector<std::string>{"4", "6", "true"}));
  // Held keys come from the server's key map.
  ASSERT_TRUE(testkit::xdotool({"keydown", "Shift_R"}));
  EXPECT_TRUE(testkit::waitUntil([&] {
    std::vector<uint32_t> held = KeyboardState::of(context).pressedKeys();
    return std::find(held.begin(), held.end(), 0x700E5u) != held.end();
  }));
  ASSERT_TRUE(testkit::xdotool({"keyup", "Shift_R"}));
  ASSERT_TRUE(testkit::xdotool({"key", "Caps_Lock", "Num_Lock"}));
  EXPECT_TRUE(testkit::waitUntil([&] { return !KeyboardState::of(context).lockStates().capsLock; }));
}

}  // namespace
}  // namespace vantor::ui
