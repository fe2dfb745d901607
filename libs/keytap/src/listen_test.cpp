// test-label: input
#include "libs/keytap/src/listen.h"

#include "libs/keytap/src/simulate.h"
#include "tests/fixtures/config_home.h"
#include "tests/fixtures/x_input_recorder.h"
#include "tests/fixtures/xvfb.h"
#include "tests/fixtures/eventually.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <string>
#include <vector>

namespace keytap {
namespace {

using namespace std::chrono_literals;
using vantor::testkit::DisplayEnv;
using vantor::testkit::LogCapture;
using vantor::testkit::RecordedInput;
using vantor::testkit::XInputRecorder;
using vantor::testkit::XvfbServer;

// X11 keycodes of the evdev keyboard model.
constexpr unsigned kA = 38, kG = 42, kE = 26, kQuote = 48, kShift = 50, kCtrl = 37, kCaps = 66, kF12 = 96;
constexpr std::int64_t kInjectedEventTag = 100;

using vantor::testkit::eventually;

bool has_key(const std::vector<RecordedInput>& all, RecordedInput::Kind kind, unsigned keycode) {
  for (const RecordedInput& r : all) {
    if (r.kind == kind && r.detail == keycode) return true;
  }
  return false;
}
// What the recorder's focused local window got of one key.
bool window_got(const XInputRecorder& recorder, bool press, unsigned keycode) {
  return has_key(recorder.events(), press ? RecordedInput::Kind::WindowKeyPress : RecordedInput::Kind::WindowKeyRelease,
                 keycode);
}
bool window_got_release(const XInputRecorder& recorder, unsigned keycode) {
  return recorder.wait_for([&](const std::vector<RecordedInput>& all) {
    return has_key(all, RecordedInput::Kind::WindowKeyRelease, keycode);
  });
}

// A private display with the tap running on it and a callback that records every event and
// swallows the presses `swallow` picks.
class TapTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(xvfb_->running());
    display_env_ = std::make_unique<DisplayEnv>(xvfb_->name());
    window_ = std::make_unique<XInputRecorder>(xvfb_->name());
    ASSERT_TRUE(window_->ok());
  }

  void TearDown() override {
    set_key_grab(false);
    // The tap runs until its display goes away.
    window_.reset();
    xvfb_.reset();
    if (tap_.joinable()) tap_.join();
  }

  void start_tap() {
    tap_ = std::thread([this] {
      run_event_tap([this](const Event& event) -> std::optional<Event> {
        std::lock_guard lock(mutex_);
        events_.push_back(event);
        if (is_key_press(event) && swallow_(event)) return std::nullopt;
        return event;
      });
    });
    // Listening once a probe key is heard.
    for (int attempt = 0; attempt < 200 && !saw_release_of(kF12); ++attempt) {
      xdotool({"key", "F12"});
      std::this_thread::sleep_for(10ms);
    }
    ASSERT_TRUE(saw_release_of(kF12)) << "the tap never started listening";
    window_->clear();
    forget_events();
  }

  void xdotool(const std::vector<std::string>& args) {
    std::vector<std::string> argv{"xdotool"};
    argv.insert(argv.end(), args.begin(), args.end());
    ASSERT_TRUE(xvfb_->run(argv));
  }

  // The key grab is on or off once a probe key's press is swallowed or reaches the window.
  void wait_for_grab(bool on) {
    set_key_grab(on);
    for (int attempt = 0; attempt < 200; ++attempt) {
      window_->clear();
      forget_events();
      xdotool({"key", "F12"});
      ASSERT_TRUE(window_got_release(*window_, kF12));
      ASSERT_TRUE(eventually([&] { return saw_release_of(kF12); }));
      if (window_got(*window_, true, kF12) != on) {
        window_->clear();
        forget_events();
        return;
      }
    }
    FAIL() << "the key grab never turned " << (on ? "on" : "off");
  }

  std::vector<Event> events() {
    std::lock_guard lock(mutex_);
    return events_;
  }
  void forget_events() {
    std::lock_guard lock(mutex_);
    events_.clear();
  }
  std::vector<Event> key_events() {
    std::vector<Event> keys;
    for (const Event& e : events()) {
      if (is_key_press(e) || is_key_release(e)) keys.push_back(e);
    }
    return keys;
  }
  std::optional<Event> press_of(unsigned keycode) {
    for (const Event& e : events()) {
      if (is_key_press(e) && e.platform_code == keycode) return e;
    }
    return std::nullopt;
  }
  bool saw_release_of(unsigned keycode) {
    for (const Event& e : events()) {
      if (is_key_release(e) && e.platform_code == keycode) return true;
    }
    return false;
  }

  std::unique_ptr<XvfbServer> xvfb_ = std::make_unique<XvfbServer>(640, 480);
  std::unique_ptr<DisplayEnv> display_env_;
  std::unique_ptr<XInputRecorder> window_;
  std::thread tap_;
  std::mutex mutex_;
  std::vector<Event> events_;
  std::function<bool(const Event&)> swallow_ = [](const Event&) { return true; };
};

// First in the file: with no tap having opened a display, the answer is the display's.
TEST(InputMonitoringAccess, FollowsWhetherTheDisplayOpens) {
  {
    DisplayEnv nowhere(":65000");
    EXPECT_FALSE(check_input_monitoring_access());
  }
  XvfbServer xvfb(320, 240);
  ASSERT_TRUE(xvfb.running());
  DisplayEnv env(xvfb.name());
  EXPECT_TRUE(check_input_monitoring_access());
}

TEST_F(TapTest, GrabbedPressesGoToTheCallbackAndReleasesReachTheWindow) {
  start_tap();
  wait_for_grab(true);
  xdotool({"key", "a"});
  ASSERT_TRUE(window_got_release(*window_, kA));
  EXPECT_FALSE(window_got(*window_, true, kA)) << "a swallowed press reached the focused window";
  ASSERT_TRUE(eventually([&] { return saw_release_of(kA); }));
  const auto keys = key_events();
  ASSERT_EQ(keys.size(), 2u);
  EXPECT_EQ(keys[0].event_type, ListenerEventKind{KeyPress{ListenerKey::KeyA}});
  EXPECT_EQ(keys[0].platform_code, kA);
  EXPECT_EQ(keys[0].unicode, (UnicodeInfo{"a", {u'a'}, false}));
  EXPECT_EQ(keys[0].extra_data, kInjectedEventTag) << "xdotool posts through XTest";
  EXPECT_EQ(keys[1].event_type, ListenerEventKind{KeyRelease{ListenerKey::KeyA}});
  EXPECT_EQ(keys[1].unicode, std::nullopt);
}

// xdotool releases a modifier twice (the second time while it is already up): the server drops
// the second release before any window sees it, and so must the tap, with the grab on or off.
TEST_F(TapTest, AChordReachesTheCallbackOnceAndInOrder) {
  start_tap();
  for (const bool grab : {true, false}) {
    SCOPED_TRACE(grab ? "grab on" : "grab off");
    wait_for_grab(grab);
    xdotool({"keydown", "ctrl", "keydown", "g", "keyup", "g", "keyup", "ctrl"});
    ASSERT_TRUE(window_got_release(*window_, kCtrl));
    // A late copy of a release would come before the next key.
    xdotool({"key", "F12"});
    ASSERT_TRUE(eventually([&] { return saw_release_of(kF12); }));
    std::vector<std::pair<bool, unsigned>> keys;
    for (const Event& e : key_events()) keys.emplace_back(is_key_press(e), e.platform_code);
    const std::vector<std::pair<bool, unsigned>> expected = {{true, kCtrl}, {true, kG},     {false, kG},
                                                             {false, kCtrl}, {true, kF12}, {false, kF12}};
    EXPECT_EQ(keys, expected);
    EXPECT_EQ(window_got(*window_, true, kG), !grab);
    EXPECT_TRUE(window_got(*window_, false, kG));
  }
}

TEST_F(TapTest, AKeyHeldAsTheTapStartsStillReportsItsRelease) {
  xdotool({"keydown", "Shift_L"});
  start_tap();
  xdotool({"keyup", "Shift_L"});
  EXPECT_TRUE(eventually([&] { return saw_release_of(kShift); }));
}

TEST_F(TapTest, PressesTheCallbackGivesBackReachTheWindow) {
  // As the session's grab does: lock keys stay local, everything else is taken.
  swallow_ = [](const Event& e) { return e.platform_code != kCaps; };
  start_tap();
  wait_for_grab(true);
  xdotool({"key", "Caps_Lock", "a", "Caps_Lock"});
  std::vector<std::pair<bool, unsigned>> keys;
  ASSERT_TRUE(window_->wait_for([&](const std::vector<RecordedInput>& all) {
    keys.clear();
    for (const RecordedInput& r : all) {
      if (r.kind == RecordedInput::Kind::WindowKeyPress) keys.emplace_back(true, r.detail);
      if (r.kind == RecordedInput::Kind::WindowKeyRelease) keys.emplace_back(false, r.detail);
    }
    return keys.size() >= 5;
  }));
  const std::vector<std::pair<bool, unsigned>> expected = {
      {true, kCaps}, {false, kCaps}, {false, kA}, {true, kCaps}, {false, kCaps}};
  EXPECT_EQ(keys, expected);
  ASSERT_TRUE(eventually([&] { return press_of(kA).has_value(); }));
  EXPECT_EQ(press_of(kA)->unicode, (UnicodeInfo{"A", {u'A'}, false})) << "the text follows the lock";
}

TEST_F(TapTest, WithoutTheGrabNothingIsSwallowedButTheCallbackStillHears) {
  start_tap();
  wait_for_grab(true);
  wait_for_grab(false);  // switched off from this thread while the tap waits
  xdotool({"key", "a"});
  ASSERT_TRUE(window_got_release(*window_, kA));
  EXPECT_TRUE(window_got(*window_, true, kA));
  ASSERT_TRUE(eventually([&] { return saw_release_of(kA); }));
  const auto keys = key_events();
  ASSERT_EQ(keys.size(), 2u);
  EXPECT_TRUE(is_key_press(keys[0]));
  EXPECT_TRUE(is_key_release(keys[1]));
}

TEST_F(TapTest, ModifiersShapeTheTextOfGrabbedPresses) {
  start_tap();
  wait_for_grab(true);
  xdotool({"key", "shift+a", "ctrl+a"});
  ASSERT_TRUE(eventually([&] { return key_events().size() >= 8; }));
  std::vector<std::pair<unsigned, std::optional<UnicodeInfo>>> presses;
  for (const Event& e : key_events()) {
    if (is_key_press(e)) presses.emplace_back(e.platform_code, e.unicode);
  }
  const std::vector<std::pair<unsigned, std::optional<UnicodeInfo>>> expected = {
      {kShift, std::nullopt},
      {kA, UnicodeInfo{"A", {u'A'}, false}},
      {kCtrl, std::nullopt},
      {kA, std::nullopt},
  };
  EXPECT_EQ(presses, expected);
}

TEST_F(TapTest, ADeadKeyOfANewLayoutComposesWithTheNextKey) {
  start_tap();
  ASSERT_TRUE(xvfb_->run({"setxkbmap", "-layout", "us", "-variant", "intl"}));
  xdotool({"key", "dead_acute", "e"});
  ASSERT_TRUE(eventually([&] { return saw_release_of(kE); }));
  ASSERT_TRUE(press_of(kQuote).has_value());
  EXPECT_EQ(press_of(kQuote)->unicode, (UnicodeInfo{std::nullopt, {}, true}));
  EXPECT_EQ(press_of(kE)->unicode, (UnicodeInfo{"é", {0xE9}, false}));
}

TEST_F(TapTest, PointerButtonsMovesAndWheel) {
  start_tap();
  // Through this library's own XTest posting: xdotool warps the pointer, which is no input.
  ASSERT_FALSE(simulate_event_hid(MouseMove{100, 200}).has_value());
  ASSERT_TRUE(eventually([&] {
    for (const Event& e : events()) {
      if (e.event_type == ListenerEventKind{MouseMove{100, 200}}) return true;
    }
    return false;
  }));
  forget_events();
  xdotool({"click", "1", "click", "4", "click", "7", "click", "2"});
  const std::vector<ListenerEventKind> expected = {
      ButtonPress{{ListenerButton::Left, 0}},    ButtonRelease{{ListenerButton::Left, 0}},
      Wheel{0, 1},                               Wheel{-1, 0},
      ButtonPress{{ListenerButton::Middle, 0}},  ButtonRelease{{ListenerButton::Middle, 0}},
  };
  std::vector<ListenerEventKind> kinds;
  ASSERT_TRUE(eventually([&] {
    kinds.clear();
    for (const Event& e : events()) kinds.push_back(e.event_type);
    return kinds.size() >= expected.size();
  }));
  EXPECT_EQ(kinds, expected);
}

TEST_F(TapTest, OnlyOneTapRunsAndALostDisplayEndsIt) {
  start_tap();
  auto second = std::async(std::launch::async, [] { run_event_tap([](const Event& e) { return e; }); });
  EXPECT_EQ(second.wait_for(10s), std::future_status::ready) << "a second tap kept running";

  LogCapture log;
  window_.reset();
  xvfb_.reset();
  tap_.join();
  EXPECT_EQ(log.count("X11 keyboard tap lost its display; capture has stopped and pending key-up events may be lost"),
            1u);
}

}  // namespace
}  // namespace keytap
