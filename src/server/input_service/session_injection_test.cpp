// test-label: input
// A peer logged in over the real connection on 127.0.0.1, with the injecting backend on a
// private Xvfb display: its keys in the three keyboard modes and its mouse events arrive on the
// display; a peer that drops with Shift held leaves no key down; a session that asked for it
// locks the screen when it ends.
#include "src/server/input_service/injecting_backend.h"
#include "src/server/input_service/input_service.h"
#include "src/server/input_service/lock_screen.h"

#include <atomic>

#include "tests/fixtures/controlled_side.h"
#include "tests/fixtures/x_input_recorder.h"
#include "tests/fixtures/xvfb.h"

// After GoogleTest: X's headers define names such as None.
#include <X11/Xlib.h>
#include <X11/keysym.h>

namespace vantor::server {
namespace {

using namespace std::chrono_literals;
using testing::ServerTestPeer;
using testkit::RecordedInput;
using Kind = RecordedInput::Kind;

zqh::Message key_message(zqh::KeyboardMode mode, bool press, std::function<void(zqh::KeyEvent&)> fill) {
  zqh::Message m;
  auto* k = m.mutable_key_event();
  k->set_mode(mode);
  k->set_press(press);
  fill(*k);
  return m;
}

zqh::Message mouse_message(int32_t mask, int32_t x, int32_t y) {
  zqh::Message m;
  m.mutable_mouse_event()->set_mask(mask);
  m.mutable_mouse_event()->set_x(x);
  m.mutable_mouse_event()->set_y(y);
  return m;
}

struct CountingLocker : input_service::ScreenLocker {
  std::atomic<int> locks{0};
  bool lock() override {
    ++locks;
    return true;
  }
};

class SessionInjection : public testing::ControlledSide {
 protected:
  static void SetUpTestSuite() {
    xvfb = new testkit::XvfbServer(1280, 720);
    env = new testkit::DisplayEnv(xvfb->name());
  }
  static void TearDownTestSuite() {
    // The process-wide injector keeps its connection to the display that goes away now.
    XSetIOErrorHandler([](Display*) { return 0; });
    delete env;
    delete xvfb;
  }
  void SetUp() override {
    ASSERT_TRUE(xvfb->running());
    ASSERT_TRUE(xvfb->run({"setxkbmap", "-display", xvfb->name(), "us"}));
    input_service::set_backend(input_service::make_injecting_backend());
    input_service::set_screen_locker(locker);
    ControlledSide::SetUp();
    recorder.emplace(xvfb->name());
    ASSERT_TRUE(recorder->ok());
  }
  void TearDown() override {
    ControlledSide::TearDown();
    input_service::set_screen_locker(nullptr);
    input_service::set_backend(nullptr);
  }
  std::unique_ptr<ServerTestPeer> logged_in_peer() {
    zqh_common::config::update_temporary_password();
    auto [peer, response] = login(nullptr, zqh_common::config::get_temporary_password());
    EXPECT_TRUE(response && response->has_peer_info());
    return std::move(peer);
  }
  static bool key_down_at_end(const std::vector<RecordedInput>& events, unsigned keycode) {
    bool down = false;
    for (const auto& e : events) {
      if (e.detail != keycode) continue;
      if (e.kind == Kind::RawKeyPress) down = true;
      if (e.kind == Kind::RawKeyRelease) down = false;
    }
    return down;
  }

  static testkit::XvfbServer* xvfb;
  static testkit::DisplayEnv* env;
  std::shared_ptr<CountingLocker> locker = std::make_shared<CountingLocker>();
  std::optional<testkit::XInputRecorder> recorder;
};
testkit::XvfbServer* SessionInjection::xvfb = nullptr;
testkit::DisplayEnv* SessionInjection::env = nullptr;

TEST_F(SessionInjection, KeysOfEveryModeAndMouseEventsArriveOnTheDisplay) {
  auto peer = logged_in_peer();
  ASSERT_TRUE(peer);
  ASSERT_TRUE(send_and_sync(*peer, {
      key_message(zqh::Map, true, [](zqh::KeyEvent& k) { k.set_chr(38); }),            // a
      // Text comes once, as a key down.
      key_message(zqh::Translate, false, [](zqh::KeyEvent& k) {
        k.set_seq("b");
        k.set_down(true);
      }),
      key_message(zqh::Legacy, true, [](zqh::KeyEvent& k) { k.set_control_key(zqh::Return); }),
      key_message(zqh::Legacy, true, [](zqh::KeyEvent& k) { k.set_chr('c'); }),
      mouse_message(0, 400, 300),
      mouse_message(1 + 8 * 4, 400, 300),  // middle button down and up
      mouse_message(2 + 8 * 4, 400, 300),
  }));
  ASSERT_TRUE(recorder->wait_for([](const std::vector<RecordedInput>& events) {
    return std::count_if(events.begin(), events.end(),
                         [](const RecordedInput& e) { return e.kind == Kind::RawButtonRelease && e.detail == 2; }) > 0;
  }));
  EXPECT_EQ(recorder->pressed_keysyms(), (std::vector<unsigned long>{XK_a, XK_b, XK_Return, XK_c}));
  const auto latest = input_service::latest_input();
  EXPECT_EQ(std::make_pair(latest.x, latest.y), std::make_pair(400, 300));
}

TEST_F(SessionInjection, DroppedPeerLeavesNoKeyDownAndLocksWhenAsked) {
  auto peer = logged_in_peer();
  ASSERT_TRUE(peer);
  zqh::Message lock;
  lock.mutable_misc()->mutable_option()->set_lock_after_session_end(zqh::OptionMessage::Yes);
  ASSERT_TRUE(send_and_sync(*peer, {
      lock,
      key_message(zqh::Map, false, [](zqh::KeyEvent& k) {
        k.set_chr(50);  // left Shift
        k.set_down(true);
      }),
  }));
  ASSERT_TRUE(recorder->wait_for([](const std::vector<RecordedInput>& events) { return key_down_at_end(events, 50); }));

  peer.reset();
  EXPECT_TRUE(recorder->wait_for([](const std::vector<RecordedInput>& events) { return !key_down_at_end(events, 50); }));
  for (int i = 0; i < 500 && locker->locks == 0; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(locker->locks, 1);
}

TEST_F(SessionInjection, SessionThatDidNotAskDoesNotLock) {
  auto peer = logged_in_peer();
  ASSERT_TRUE(peer);
  ASSERT_TRUE(send_and_sync(*peer, std::vector<zqh::Message>{}));
  peer.reset();
  for (int i = 0; i < 200 && !live_conn_ids().empty(); ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(locker->locks, 0);
}

}  // namespace
}  // namespace vantor::server
