// test-label: input
#include "src/keyboard/grab.h"

#include "libs/zqh_common/src/config/local_config.h"
#include "libs/zqh_common/src/lib/common.h"
#include "src/keyboard/api.h"
#include "tests/fixtures/config_home.h"
#include "tests/fixtures/fake_keyboard_session.h"
#include "tests/fixtures/xvfb.h"

#include <gtest/gtest.h>

namespace vantor::keyboard {
namespace {

using keytap::ListenerKey;
using testing::FakeKeyboardSession;

using testing::key;

std::vector<std::string> describe(const std::vector<zqh::KeyEvent>& events) {
  std::vector<std::string> out;
  for (const auto& e : events) out.push_back(std::to_string(e.chr()) + (e.down() ? " down" : " up"));
  return out;
}

class GrabTest : public ::testing::Test {
 protected:
  GrabTest() {
    tap_input_source_active() = true;
    add_session(first_);
    add_session(second_);
  }
  // What the tap would do with a local key: true when the local system gets it.
  bool tap(ListenerKey k, bool down) { return tap_grab_callback(key(k, down)).has_value(); }

  testing::KeyboardRecordsReset reset_;
  std::shared_ptr<FakeKeyboardSession> first_ = std::make_shared<FakeKeyboardSession>(SessionId{0, 0xa1}, "Linux", "map");
  std::shared_ptr<FakeKeyboardSession> second_ =
      std::make_shared<FakeKeyboardSession>(SessionId{0x1, 0xb2}, "Linux", "map");
};

TEST_F(GrabTest, PressesGoToTheOwnerReleasesAlsoStayLocalLockKeysStayLocal) {
  EXPECT_TRUE(tap(ListenerKey::KeyA, true));  // no grab yet
  wire_session_enter_or_leave(first_->id(), true);
  EXPECT_EQ(grab_owner(), first_->id());
  EXPECT_FALSE(tap(ListenerKey::KeyA, true));
  EXPECT_TRUE(tap(ListenerKey::KeyA, false));
  EXPECT_TRUE(tap(ListenerKey::CapsLock, true));
  EXPECT_TRUE(tap(ListenerKey::CapsLock, false));
  EXPECT_EQ(describe(first_->sent()), (std::vector<std::string>{"38 down", "38 up"}));
  EXPECT_TRUE(second_->sent().empty());
}

TEST_F(GrabTest, RunAndWaitFollowTheOwner) {
  testkit::LogCapture log;
  wire_session_enter_or_leave(first_->id(), true);
  wire_session_enter_or_leave(first_->id(), true);
  EXPECT_EQ(log.count("[grab] Run(0xa1): prev_owner=none, mode=map"), 1u);
  EXPECT_EQ(log.count("[grab] Run(0xa1): already owner, refresh debounce"), 1u);
  // The second window's leave arrives after the first window's enter: ignored.
  set_grab_state(GrabState::Wait, "map", second_->id());
  EXPECT_EQ(log.count("[grab] Wait(0x100000000000000b2): ignored, owner=0xa1"), 1u);
  EXPECT_TRUE(grab_active());
  wire_session_enter_or_leave(second_->id(), true);
  EXPECT_EQ(log.count("[grab] Run(0x100000000000000b2): prev_owner=0xa1, mode=map"), 1u);
  wire_session_enter_or_leave(second_->id(), false);
  EXPECT_EQ(log.count("[grab] Wait(0x100000000000000b2): releasing grab"), 1u);
  EXPECT_FALSE(grab_active());
  EXPECT_FALSE(grab_owner());

  // Without the tap input source nothing changes.
  tap_input_source_active() = false;
  wire_session_enter_or_leave(first_->id(), true);
  EXPECT_FALSE(grab_active());
  EXPECT_FALSE(grab_owner());
}

TEST_F(GrabTest, LeavingReleasesHeldKeysOnThePeer) {
  struct Case {
    ListenerKey held;
    std::vector<std::string> sent;
  };
  const Case cases[] = {
      {ListenerKey::ShiftLeft, {"50 up"}},
      {ListenerKey::Alt, {"64 up", "64 down", "64 up"}},
      {ListenerKey::AltGr, {"108 up", "108 down", "108 up"}},
  };
  for (const auto& c : cases) {
    wire_session_enter_or_leave(first_->id(), true);
    EXPECT_FALSE(tap(c.held, true));
    first_->clear();
    wire_session_enter_or_leave(first_->id(), false);
    EXPECT_EQ(describe(first_->sent()), c.sent) << keytap::to_string(c.held);
    EXPECT_TRUE(held_keys().snapshot().empty());
    EXPECT_FALSE(modifier_key_states().is_down(c.held));
    first_->clear();
  }
}

TEST_F(GrabTest, ControlGLeavesRelativeMouseModeOnRecentPeers) {
  struct Case {
    const char* version;
    bool relative;
    bool swallowed;
  };
  const Case cases[] = {
      {"1.4.5", true, true},
      {"1.4.4", true, false},
      {"1.4.5", false, false},
  };
  for (const auto& c : cases) {
    first_->set_version(zqh_common::get_version_number(c.version));
    relative_mouse_active() = c.relative;
    wire_session_enter_or_leave(first_->id(), true);
    tap(ListenerKey::ControlLeft, true);
    first_->clear();
    EXPECT_FALSE(tap(ListenerKey::KeyG, true));
    EXPECT_FALSE(tap(ListenerKey::KeyG, true));  // auto-repeat
    EXPECT_EQ(tap(ListenerKey::KeyG, false), !c.swallowed);
    const auto pushed = first_->pushed();
    if (c.swallowed) {
      ASSERT_EQ(pushed.size(), 1u) << c.version;
      EXPECT_EQ(pushed[0]["name"], "exit_relative_mouse_mode");
      EXPECT_TRUE(first_->sent().empty()) << c.version;
    } else {
      EXPECT_TRUE(pushed.empty()) << c.version;
      EXPECT_EQ(describe(first_->sent()), (std::vector<std::string>{"42 down", "42 down", "42 up"})) << c.version;
    }
    tap(ListenerKey::ControlLeft, false);
    wire_session_enter_or_leave(first_->id(), false);
    first_->clear();
  }
}

// The grab reads the locks of this keyboard: a keypad key with Num Lock off is a cursor key
// here, and the peer must not get it as a digit.
TEST_F(GrabTest, KeypadAndLetterKeysCarryTheLocksThatAreOn) {
  struct Case {
    const char* name;
    const char* mode;
    ListenerKey key;
    std::vector<keyjet::Key::Variant> locks_on;
    std::vector<int> modifiers;
  };
  const Case cases[] = {
      {"keypad, num lock off", "map", ListenerKey::Kp4, {}, {}},
      {"keypad, num lock on", "map", ListenerKey::Kp4, {keyjet::Key::NumLock}, {zqh::NumLock}},
      {"keypad in translate mode, num lock off", "translate", ListenerKey::Kp8, {keyjet::Key::CapsLock}, {}},
      {"keypad in legacy mode, num lock on", "legacy", ListenerKey::KpDecimal, {keyjet::Key::NumLock}, {zqh::NumLock}},
      {"letter, caps lock on", "map", ListenerKey::KeyQ, {keyjet::Key::CapsLock, keyjet::Key::NumLock}, {zqh::CapsLock}},
      {"letter, num lock on", "map", ListenerKey::KeyQ, {keyjet::Key::NumLock}, {}},
  };
  wire_session_enter_or_leave(first_->id(), true);
  for (const auto& c : cases) {
    first_->set_mode(c.mode);
    for (auto lock : c.locks_on) reset_.local->set_down(lock, true);
    EXPECT_FALSE(tap(c.key, true));
    EXPECT_TRUE(tap(c.key, false));
    const auto sent = first_->sent();
    ASSERT_EQ(sent.size(), 2u) << c.name;
    for (const auto& e : sent) {
      EXPECT_EQ(std::vector<int>(e.modifiers().begin(), e.modifiers().end()), c.modifiers) << c.name;
    }
    for (auto lock : c.locks_on) reset_.local->set_down(lock, false);
    first_->clear();
  }
}

TEST_F(GrabTest, WithoutACurrentSessionKeysAreMappedAndSentNowhere) {
  set_grab_state(GrabState::Run, "legacy", SessionId{0, 0x77});
  EXPECT_FALSE(tap(ListenerKey::KeyA, true));
  EXPECT_TRUE(held_keys().contains(ListenerKey::KeyA));
  EXPECT_TRUE(tap(ListenerKey::KeyA, false));
  EXPECT_TRUE(first_->sent().empty());
  EXPECT_TRUE(second_->sent().empty());
}

TEST_F(GrabTest, LeftAltIsTrackedWithOrWithoutTheGrab) {
  tap(ListenerKey::Alt, true);
  EXPECT_TRUE(left_option_down());
  tap(ListenerKey::Alt, false);
  EXPECT_FALSE(left_option_down());
  wire_session_enter_or_leave(first_->id(), true);
  tap(ListenerKey::Alt, true);
  EXPECT_TRUE(left_option_down());
  tap(ListenerKey::AltGr, true);
  EXPECT_TRUE(left_option_down());
}

TEST_F(GrabTest, InputSourceDefaultsToTheTap) {
  EXPECT_EQ(wire_main_get_input_source(), "Input source 1");
  zqh_common::config::LocalConfig::set_option("input-source", "Input source 2");
  EXPECT_EQ(wire_main_get_input_source(), "Input source 2");
}

TEST_F(GrabTest, ChoosingTheTapSourceWithoutInputMonitoringKeepsTheUserInterfaces) {
  testkit::DisplayEnv nowhere(":65000");
  testkit::LogCapture log;
  tap_input_source_active() = false;
  zqh_common::config::LocalConfig::set_option("input-source", "Input source 2");
  wire_main_set_input_source(first_->id(), "Input source 1");
  EXPECT_EQ(log.count("change_input_source, is_can_input_monitoring() false"), 1u);
  EXPECT_EQ(wire_main_get_input_source(), "Input source 2");
  EXPECT_FALSE(tap_input_source_active());
  EXPECT_FALSE(grab_owner());

  // A window opening without the permission falls back to the user interface's keys.
  zqh_common::config::LocalConfig::set_option("input-source", "Input source 1");
  wire_main_init_input_source();
  EXPECT_EQ(log.count("init_input_source, is_can_input_monitoring() false"), 1u);
  EXPECT_EQ(wire_main_get_input_source(), "Input source 2");
  EXPECT_FALSE(tap_input_source_active());
}

TEST_F(GrabTest, ChoosingTheDefaultSourceWithNoneStoredChangesNothing) {
  testkit::DisplayEnv nowhere(":65000");
  testkit::LogCapture log;
  ASSERT_EQ(zqh_common::config::LocalConfig::get_option("input-source"), "");
  wire_main_set_input_source(first_->id(), "Input source 1");
  EXPECT_EQ(log.count("change_input_source, is_can_input_monitoring() false"), 0u);
  EXPECT_EQ(zqh_common::config::LocalConfig::get_option("input-source"), "");
  EXPECT_TRUE(tap_input_source_active());
  EXPECT_FALSE(grab_owner());
}

TEST_F(GrabTest, ChoosingTheUserInterfaceSourceLeavesTheGrab) {
  wire_session_enter_or_leave(first_->id(), true);
  wire_main_set_input_source(first_->id(), "Input source 2");
  EXPECT_FALSE(grab_owner());
  EXPECT_FALSE(grab_active());
  EXPECT_FALSE(tap_input_source_active());
  EXPECT_EQ(wire_main_get_input_source(), "Input source 2");

  // Choosing the stored value again changes nothing, not even a grab taken since.
  tap_input_source_active() = true;
  wire_session_enter_or_leave(first_->id(), true);
  wire_main_set_input_source(first_->id(), "Input source 2");
  EXPECT_EQ(grab_owner(), first_->id());
  EXPECT_TRUE(tap_input_source_active());

  // Any other text is stored and leaves the grab as it is.
  wire_main_set_input_source(first_->id(), "Input source 3");
  EXPECT_EQ(wire_main_get_input_source(), "Input source 3");
  EXPECT_EQ(grab_owner(), first_->id());
  EXPECT_TRUE(tap_input_source_active());
}

}  // namespace
}  // namespace vantor::keyboard
