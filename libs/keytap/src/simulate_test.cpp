// test-label: input
#include "libs/keytap/src/simulate.h"

#include "libs/zqh_common/src/async/clock.h"
#include "tests/fixtures/config_home.h"
#include "tests/fixtures/x_input_recorder.h"
#include "tests/fixtures/xvfb.h"

#include <gtest/gtest.h>

namespace keytap {
namespace {

using vantor::testkit::DisplayEnv;
using vantor::testkit::LogCapture;
using vantor::testkit::XInputRecorder;
using vantor::testkit::XvfbServer;
using Kind = vantor::testkit::RecordedInput::Kind;

class Simulation : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(xvfb_.running()) << "Xvfb did not start";
    env_ = std::make_unique<DisplayEnv>(xvfb_.name());
    recorder_ = std::make_unique<XInputRecorder>(xvfb_.name());
    ASSERT_TRUE(recorder_->ok());
  }
  XvfbServer xvfb_{1280, 720};
  std::unique_ptr<DisplayEnv> env_;
  std::unique_ptr<XInputRecorder> recorder_;
};

TEST_F(Simulation, PostsKeysByTheirX11Keycodes) {
  auto injector = SessionInjector::create(EventSourceState::CombinedSessionState, TapLocation::Session);
  ASSERT_TRUE(injector);
  const ListenerEventKind events[] = {
      KeyPress{ListenerKey::KeyA},
      KeyRelease{ListenerKey::KeyA},
      KeyPress{ListenerKey::raw(RawKeyKind::LinuxXorgKeycode, 24)},  // Q
      KeyRelease{ListenerKey::raw(RawKeyKind::LinuxXorgKeycode, 24)},
  };
  for (const auto& e : events) EXPECT_FALSE(post_simulated_event(*injector, e));
  EXPECT_FALSE(simulate_event_hid(KeyPress{ListenerKey::F12}));
  EXPECT_FALSE(simulate_event_hid(KeyRelease{ListenerKey::F12}));
  ASSERT_TRUE(recorder_->wait_for_count(Kind::WindowKeyRelease, 3));
  std::vector<unsigned> codes;
  for (auto& e : recorder_->events(Kind::WindowKeyPress)) codes.push_back(e.detail);
  EXPECT_EQ(codes, (std::vector<unsigned>{38, 24, 96}));
}

TEST_F(Simulation, PostsButtonsMovesAndWheel) {
  auto injector = SessionInjector::create(EventSourceState::HIDSystemState, TapLocation::HID);
  ASSERT_TRUE(injector);
  EXPECT_FALSE(post_simulated_event(*injector, MouseMove{300.7, 200.2}));
  EXPECT_FALSE(post_simulated_event(*injector, ButtonPress{{ListenerButton::Right}}));
  EXPECT_FALSE(post_simulated_event(*injector, ButtonRelease{{ListenerButton::Right}}));
  EXPECT_FALSE(post_simulated_event(*injector, Wheel{0, -2}));  // down one click
  EXPECT_FALSE(post_simulated_event(*injector, Wheel{3, 0}));   // left one click
  // Nothing to post: the middle button, a wheel past 32 bits, a move past the coordinate range.
  EXPECT_TRUE(post_simulated_event(*injector, ButtonPress{{ListenerButton::Middle}}));
  EXPECT_TRUE(post_simulated_event(*injector, Wheel{0, std::int64_t{1} << 31}));
  EXPECT_TRUE(post_simulated_event(*injector, MouseMove{1e12, 0}));
  ASSERT_TRUE(recorder_->wait_for_count(Kind::RawButtonRelease, 3));
  std::vector<unsigned> buttons;
  for (auto& e : recorder_->events(Kind::RawButtonPress)) buttons.push_back(e.detail);
  EXPECT_EQ(buttons, (std::vector<unsigned>{3, 5, 6}));
  auto moves = recorder_->events(Kind::RawMotion);
  ASSERT_FALSE(moves.empty());
  EXPECT_EQ(moves.front().x, 300);
  EXPECT_EQ(moves.front().y, 200);
}

TEST_F(Simulation, FailuresAreCountedPerSiteAndReportedEveryFiveSeconds) {
  zqh_common::ManualClock clock;
  zqh_common::ScopedClock use(clock);
  LogCapture log;
  const std::string no_mapping = "failures at this log site since last report; latest error: Failed to convert Linux "
                                 "KeyPress: no Linux keycode mapping";
  const std::string not_xorg = "failures at this log site since last report; latest error: Failed to convert Linux "
                               "KeyRelease: raw key is not a LinuxXorgKeycode";
  for (int i = 0; i < 100; ++i) EXPECT_TRUE(simulate_event_hid(KeyPress{ListenerKey::Function}));
  EXPECT_TRUE(simulate_event_hid(KeyRelease{ListenerKey::raw(RawKeyKind::MacVirtualKeycode, 0)}));
  EXPECT_EQ(log.count("1 " + no_mapping), 1u);
  EXPECT_EQ(log.count("1 " + not_xorg), 1u);
  clock.advance(std::chrono::seconds(5));
  EXPECT_TRUE(simulate_event_hid(KeyPress{ListenerKey::Function}));
  EXPECT_EQ(log.count("100 " + no_mapping), 1u);
  EXPECT_EQ(log.count(no_mapping), 2u);
  // A keycode the server lacks fails instead of ending the process with an X error.
  EXPECT_TRUE(simulate_event_hid(KeyPress{ListenerKey::raw(RawKeyKind::LinuxXorgKeycode, 300)}));
  EXPECT_EQ(log.count("Failed to create Linux KeyPress: XTestFakeKeyEvent failed"), 1u);
}

TEST(SimulationWithoutDisplay, ReportsTheMissingSource) {
  DisplayEnv env(":9999");
  LogCapture log;
  EXPECT_FALSE(SessionInjector::create(EventSourceState::CombinedSessionState, TapLocation::Session));
  EXPECT_EQ(log.count("Failed to create Linux input source CombinedSessionState: XOpenDisplay returned null"), 1u);
  auto error = simulate_event_hid(MouseMove{1, 1});
  ASSERT_TRUE(error);
  EXPECT_EQ(error->message, "Could not simulate event");
  EXPECT_EQ(log.count("Failed to create Linux input source for MouseMove: XOpenDisplay returned null"), 1u);
}

}  // namespace
}  // namespace keytap
