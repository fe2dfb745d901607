// test-label: input
// The input service with its real X11 devices on a private Xvfb display: what a peer's map-mode
// keycodes, named keys and Caps Lock become in the us, de and fr layouts, and what an interrupt
// does to keys a peer left down.
#include "src/server/input_service/held_keys.h"
#include "src/server/input_service/injecting_backend.h"
#include "src/server/input_service/injection_queue.h"
#include "src/server/input_service/input_service.h"

#include <gtest/gtest.h>

#include <csignal>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "tests/fixtures/child_process.h"
#include "tests/fixtures/test_main.h"
#include "tests/fixtures/x_input_recorder.h"
#include "tests/fixtures/xvfb.h"

// After GoogleTest: X's headers define names such as None.
#include <X11/Xlib.h>
#include <X11/keysym.h>

namespace vantor::server::input_service {
namespace {

using namespace std::chrono_literals;
using testkit::RecordedInput;
using Kind = RecordedInput::Kind;

zqh::KeyEvent map_key(uint32_t keycode, bool down, std::vector<zqh::ControlKey> modifiers = {}) {
  zqh::KeyEvent e;
  e.set_mode(zqh::Map);
  e.set_chr(keycode);
  e.set_down(down);
  for (auto m : modifiers) e.add_modifiers(m);
  return e;
}

zqh::KeyEvent legacy_control(zqh::ControlKey key, bool down) {
  zqh::KeyEvent e;
  e.set_mode(zqh::Legacy);
  e.set_control_key(key);
  e.set_down(down);
  return e;
}

void tap(zqh::KeyEvent e) {
  e.set_down(true);
  dispatch_key_event(e);
  e.set_down(false);
  dispatch_key_event(e);
}

// The peer of the interrupt test: presses Shift, "a" and a legacy Control on `args[0]`, says
// "ready" and waits for the interrupt.
VANTOR_TEST_HELPER(input_service_held_keys) {
  setenv("DISPLAY", args.at(0).c_str(), 1);
  set_backend(make_injecting_backend());
  start_key_release_timer();
  reset_event_source();
  dispatch_key_event(map_key(50, true));
  dispatch_key_event(map_key(38, true));
  dispatch_key_event(legacy_control(zqh::Control, true));
  injection_queue().flush(5s);
  std::cout << "ready" << std::endl;
  for (;;) std::this_thread::sleep_for(1s);
}

class X11Injection : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    xvfb = new testkit::XvfbServer(1920, 1080);
    env = new testkit::DisplayEnv(xvfb->name());
    set_backend(make_injecting_backend());
    reset_event_source();
  }
  static void TearDownTestSuite() {
    set_backend(nullptr);
    // The process-wide injector keeps its connection to the display that goes away now: its
    // loss must not end the test program.
    XSetIOErrorHandler([](Display*) { return 0; });
    delete env;
    delete xvfb;
  }
  void SetUp() override {
    ASSERT_TRUE(xvfb->running());
    recorder.emplace(xvfb->name());
    ASSERT_TRUE(recorder->ok());
  }
  void set_layout(const std::string& layout) {
    ASSERT_TRUE(xvfb->run({"setxkbmap", "-display", xvfb->name(), layout}));
  }
  std::vector<unsigned long> keysyms_after(size_t n) {
    recorder->wait_for_count(Kind::WindowKeyPress, n);
    return recorder->pressed_keysyms();
  }

  static testkit::XvfbServer* xvfb;
  static testkit::DisplayEnv* env;
  std::optional<testkit::XInputRecorder> recorder;
};
testkit::XvfbServer* X11Injection::xvfb = nullptr;
testkit::DisplayEnv* X11Injection::env = nullptr;

TEST_F(X11Injection, MapModeKeycodesAndNamedKeysInEachLayout) {
  struct Case {
    std::string layout;
    std::vector<unsigned long> letters;  // of keycodes 38, 52 and 24
  };
  const std::vector<Case> cases = {
      {"us", {XK_a, XK_z, XK_q}},
      {"de", {XK_a, XK_y, XK_q}},
      {"fr", {XK_q, XK_w, XK_a}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.layout);
    set_layout(c.layout);
    recorder->clear();
    for (uint32_t keycode : {38, 52, 24}) tap(map_key(keycode, true));
    for (auto key : {zqh::Return, zqh::Tab, zqh::F5, zqh::Home}) tap(legacy_control(key, true));
    std::vector<unsigned long> expected = c.letters;
    expected.insert(expected.end(), {XK_Return, XK_Tab, XK_F5, XK_Home});
    EXPECT_EQ(keysyms_after(expected.size()), expected);
  }
  set_layout("us");
}

TEST_F(X11Injection, CapsLockFollowsThePeer) {
  set_layout("us");
  tap(map_key(38, true, {zqh::CapsLock}));
  tap(map_key(38, true, {zqh::CapsLock}));
  tap(map_key(38, true));
  // The lock key itself reaches the window too, once each way.
  EXPECT_EQ(keysyms_after(5), (std::vector<unsigned long>{XK_Caps_Lock, XK_A, XK_A, XK_Caps_Lock, XK_a}));
}

TEST_F(X11Injection, InterruptReleasesHeldKeysAndExitsCleanly) {
  testkit::ChildProcess peer(testkit::helper_command("input_service_held_keys", {xvfb->name()}));
  ASSERT_EQ(peer.read_line(10s), "ready");
  auto pressed = [](const std::vector<RecordedInput>& events, unsigned keycode, Kind kind) {
    return std::count_if(events.begin(), events.end(), [&](const RecordedInput& e) {
      return e.kind == kind && e.detail == keycode;
    });
  };
  // The presses reached the server before "ready"; the recorder reads them on its own thread.
  std::vector<RecordedInput> before;
  recorder->wait_for([&](const std::vector<RecordedInput>& events) {
    before = events;
    return pressed(events, 50, Kind::RawKeyPress) && pressed(events, 38, Kind::RawKeyPress) &&
           pressed(events, 37, Kind::RawKeyPress);
  });
  for (unsigned keycode : {50u, 38u, 37u}) EXPECT_EQ(pressed(before, keycode, Kind::RawKeyPress), 1) << keycode;

  ASSERT_EQ(kill(peer.pid(), SIGINT), 0);
  EXPECT_EQ(peer.wait(), 0);
  ASSERT_TRUE(recorder->wait_for([&](const std::vector<RecordedInput>& events) {
    return pressed(events, 50, Kind::RawKeyRelease) && pressed(events, 38, Kind::RawKeyRelease) &&
           pressed(events, 37, Kind::RawKeyRelease);
  }));
}

}  // namespace
}  // namespace vantor::server::input_service
