// test-label: input
// The keyboard grab on a private X display: keys typed with xdotool (XTest, as a real keyboard
// would deliver them) pass through the keyboard tap to the session or to the local window.
#include "src/keyboard/grab.h"

#include "libs/keytap/src/listen.h"
#include "libs/zqh_common/src/config/local_config.h"
#include "libs/zqh_common/src/lib/common.h"
#include "src/keyboard/api.h"
#include "tests/fixtures/config_home.h"
#include "tests/fixtures/fake_keyboard_session.h"
#include "tests/fixtures/x_input_recorder.h"
#include "tests/fixtures/xvfb.h"

#include <gtest/gtest.h>
#include <X11/keysym.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <thread>

namespace vantor::keyboard {
namespace {

using testkit::RecordedInput;
using namespace std::chrono_literals;

std::vector<std::string> describe(const std::vector<zqh::KeyEvent>& events) {
  std::vector<std::string> out;
  for (const auto& e : events) out.push_back(e.has_seq() ? e.seq() : std::to_string(e.chr()) + (e.down() ? " down" : " up"));
  return out;
}

// One display and one tap thread for the whole program.
class GrabOnDisplay : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    xvfb_ = new testkit::XvfbServer(640, 480);
    if (!xvfb_->running()) return;
    static testkit::DisplayEnv env(xvfb_->name());
    // The tap thread reads the environment while it runs. Adding a variable may move glibc's
    // environment array under it; replacing a value does not. So every variable the tests'
    // configuration homes set exists before the thread starts.
    static testkit::TempConfigHome first_home;
    start_event_tap_thread();
  }
  // The display goes with the program's last test; the tap ends when it loses it.
  static void TearDownTestSuite() {
    delete xvfb_;
    xvfb_ = nullptr;
  }

  void SetUp() override {
    ASSERT_TRUE(xvfb_->running()) << "Xvfb did not start";
    ASSERT_TRUE(xvfb_->run({"setxkbmap", "-display", xvfb_->name(), "us"}));
    recorder_ = std::make_unique<testkit::XInputRecorder>(xvfb_->name());
    ASSERT_TRUE(recorder_->ok());
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while (!keytap::check_input_monitoring_access() && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(10ms);
    }
    ASSERT_TRUE(keytap::check_input_monitoring_access());
    tap_input_source_active() = true;
    add_session(session_);
    add_session(other_);
    wire_session_enter_or_leave(session_->id(), true);
    wait_until_presses_are_grabbed();
  }
  void TearDown() override { wire_session_enter_or_leave(session_->id(), false); }

  void xdotool(std::vector<std::string> args) {
    args.insert(args.begin(), "xdotool");
    ASSERT_TRUE(xvfb_->run(args));
  }
  // The tap installs the key grab on its own thread: until it is in place, a press reaches the
  // window as well. Probes with F12 until its press is kept from the window, then starts clean.
  void wait_until_presses_are_grabbed() {
    for (int attempt = 0; attempt < 200; ++attempt) {
      recorder_->clear();
      xdotool({"key", "F12"});
      ASSERT_TRUE(recorder_->wait_for([](const auto& events) {
        for (const auto& e : events)
          if (e.kind == RecordedInput::Kind::WindowKeyRelease && e.keysym == XK_F12) return true;
        return false;
      }));
      if (window_presses(recorder_->events(), XK_F12) == 0) break;
    }
    // Probes typed before the tap was up never reach the session; once it is, a marker key
    // arrives after every probe it saw, so nothing of theirs is left in flight after the clear.
    xdotool({"key", "F11"});
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    auto marker_arrived = [&] {
      const auto sent = describe(session_->sent());
      return std::find(sent.begin(), sent.end(), "95 up") != sent.end();
    };
    while (!marker_arrived() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(5ms);
    ASSERT_TRUE(marker_arrived()) << "the marker's release reaches the session";
    session_->clear();
    recorder_->clear();
  }
  // Waits until the session got `n` key events.
  bool wait_sent(std::size_t n) {
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while (session_->sent().size() < n && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(5ms);
    return session_->sent().size() >= n;
  }
  static std::size_t window_presses(const std::vector<RecordedInput>& events, unsigned long keysym) {
    std::size_t n = 0;
    for (const auto& e : events) n += e.kind == RecordedInput::Kind::WindowKeyPress && e.keysym == keysym;
    return n;
  }

  static inline testkit::XvfbServer* xvfb_ = nullptr;
  testing::KeyboardRecordsReset reset_;
  std::unique_ptr<testkit::XInputRecorder> recorder_;
  std::shared_ptr<testing::FakeKeyboardSession> session_ =
      std::make_shared<testing::FakeKeyboardSession>(SessionId{0, 0x51}, "Linux", "map");
  std::shared_ptr<testing::FakeKeyboardSession> other_ =
      std::make_shared<testing::FakeKeyboardSession>(SessionId{0, 0x52}, "Linux", "map");
};

TEST_F(GrabOnDisplay, KeysGoToTheSessionAndCapsLockStaysLocal) {
  xdotool({"key", "a"});
  ASSERT_TRUE(wait_sent(2));
  EXPECT_EQ(describe(session_->sent()), (std::vector<std::string>{"38 down", "38 up"}));
  xdotool({"key", "Caps_Lock", "key", "Caps_Lock"});
  EXPECT_TRUE(recorder_->wait_for([](const auto& events) { return window_presses(events, XK_Caps_Lock) == 2; }));
  const auto events = recorder_->events();
  EXPECT_EQ(window_presses(events, XK_a) + window_presses(events, XK_A), 0u);
  EXPECT_EQ(session_->sent().size(), 2u);
}

TEST_F(GrabOnDisplay, LeavingReleasesHeldKeysAndOnlyTheOwnerCanLeave) {
  xdotool({"keydown", "Shift_L"});
  ASSERT_TRUE(wait_sent(1));
  wire_session_enter_or_leave(other_->id(), false);  // another window's leave: ignored
  EXPECT_TRUE(grab_active());
  wire_session_enter_or_leave(session_->id(), false);
  EXPECT_EQ(describe(session_->sent()), (std::vector<std::string>{"50 down", "50 up"}));
  xdotool({"keyup", "Shift_L"});

  session_->clear();
  wire_session_enter_or_leave(session_->id(), true);
  xdotool({"keydown", "Alt_L"});
  ASSERT_TRUE(wait_sent(1));
  wire_session_enter_or_leave(session_->id(), false);
  xdotool({"keyup", "Alt_L"});
  EXPECT_EQ(describe(session_->sent()), (std::vector<std::string>{"64 down", "64 up", "64 down", "64 up"}));
}

TEST_F(GrabOnDisplay, ControlGLeavesRelativeMouseModeOnce) {
  // Control+G typed key by key (xdotool's "key ctrl+g" lets Control go first), then B, whose
  // release marks the end: the session gets each key event once and in order.
  const std::vector<std::string> control_g_then_b = {"keydown", "ctrl", "keydown", "g", "keyup", "g",
                                                     "keyup",   "ctrl", "key",     "b"};
  auto wait_for_b = [&] {
    return recorder_->wait_for([&](const auto&) {
      const auto sent = describe(session_->sent());
      return std::find(sent.begin(), sent.end(), "56 up") != sent.end();
    });
  };
  relative_mouse_active() = true;
  xdotool(control_g_then_b);
  ASSERT_TRUE(wait_for_b());
  EXPECT_EQ(describe(session_->sent()), (std::vector<std::string>{"37 down", "37 up", "56 down", "56 up"}));
  ASSERT_EQ(session_->pushed().size(), 1u);
  EXPECT_EQ(session_->pushed()[0]["name"], "exit_relative_mouse_mode");

  session_->clear();
  session_->set_version(zqh_common::get_version_number("1.4.4"));
  xdotool(control_g_then_b);
  ASSERT_TRUE(wait_for_b());
  EXPECT_EQ(describe(session_->sent()),
            (std::vector<std::string>{"37 down", "42 down", "42 up", "37 up", "56 down", "56 up"}));
  EXPECT_TRUE(session_->pushed().empty());
}

TEST_F(GrabOnDisplay, DeadKeyOfUsInternationalGivesItsCharacter) {
  ASSERT_TRUE(xvfb_->run({"setxkbmap", "-display", xvfb_->name(), "-layout", "us", "-variant", "intl"}));
  session_->set_mode("translate");
  xdotool({"key", "dead_acute", "key", "e"});
  const auto deadline = std::chrono::steady_clock::now() + 5s;
  auto has_text = [&] {
    const auto s = describe(session_->sent());
    return std::find(s.begin(), s.end(), "\u00e9") != s.end();
  };
  while (!has_text() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(5ms);
  ASSERT_TRUE(has_text()) << ::testing::PrintToString(describe(session_->sent()));
  // The pending dead key itself sends no text and no key press.
  for (const auto& e : describe(session_->sent())) {
    EXPECT_NE(e, "'");
    EXPECT_NE(e, "48 down");
  }
}

TEST_F(GrabOnDisplay, ChoosingAnInputSourceTakesOrGivesBackTheKeyboard) {
  EXPECT_STREQ(std::getenv("KEYBOARD_ONLY"), "y") << "set when the tap thread starts";
  using zqh_common::config::LocalConfig;
  wire_session_enter_or_leave(session_->id(), false);
  tap_input_source_active() = false;
  LocalConfig::set_option("input-source", "Input source 2");

  wire_main_set_input_source(session_->id(), "Input source 1");
  EXPECT_TRUE(tap_input_source_active());
  EXPECT_EQ(grab_owner(), session_->id());
  EXPECT_EQ(wire_main_get_input_source(), "Input source 1");
  wait_until_presses_are_grabbed();
  xdotool({"key", "a"});
  ASSERT_TRUE(wait_sent(2));
  EXPECT_EQ(describe(session_->sent()), (std::vector<std::string>{"38 down", "38 up"}));
  EXPECT_EQ(window_presses(recorder_->events(), XK_a), 0u);

  wire_main_set_input_source(session_->id(), "Input source 2");
  EXPECT_FALSE(tap_input_source_active());
  EXPECT_FALSE(grab_owner());
  EXPECT_EQ(wire_main_get_input_source(), "Input source 2");
  session_->clear();
  xdotool({"key", "a"});
  EXPECT_TRUE(recorder_->wait_for([](const auto& events) { return window_presses(events, XK_a) == 1; }));
  EXPECT_TRUE(session_->sent().empty());

  // A window opening: with the permission, the stored source decides whether the tap is used.
  for (const char* source : {"Input source 1", "Input source 2"}) {
    tap_input_source_active() = false;
    LocalConfig::set_option("input-source", source);
    wire_main_init_input_source();
    EXPECT_EQ(tap_input_source_active().load(), std::string(source) == "Input source 1") << source;
    EXPECT_EQ(wire_main_get_input_source(), source);
  }
}

}  // namespace
}  // namespace vantor::keyboard
