// test-label: input
// The input service with its real X11 devices on a private Xvfb display: what a peer's map-mode
// keycodes, named keys and Caps Lock become in the us, de and fr layouts, what its wheel,
// relative moves, stale modifiers and legacy shortcuts do, and what a timeout and an interrupt
// do to keys a peer left down.
#include "libs/grabix/src/x11/connection.h"
#include "src/server/input_service/held_keys.h"
#include "src/server/input_service/injecting_backend.h"
#include "src/server/input_service/injection_queue.h"
#include "src/server/input_service/input_service.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstring>
#include <functional>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "libs/zqh_common/src/async/clock.h"
#include "tests/fixtures/child_process.h"
#include "tests/fixtures/test_main.h"
#include "tests/fixtures/x_input_recorder.h"
#include "tests/fixtures/xvfb.h"
#include "tests/fixtures/peer_key_events.h"

// After GoogleTest: X's headers define names such as None.
#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>

namespace vantor::server::input_service {
namespace {

using namespace std::chrono_literals;
using testkit::map_key;
using testkit::legacy_control;
using testkit::legacy_chr;
using testkit::RecordedInput;
using Kind = RecordedInput::Kind;

// Mask kinds: 0 move, 3 wheel, 5 relative move.
void mouse(int32_t mask, int32_t x, int32_t y, std::vector<zqh::ControlKey> modifiers = {}) {
  zqh::MouseEvent e;
  e.set_mask(mask);
  e.set_x(x);
  e.set_y(y);
  for (auto m : modifiers) e.add_modifiers(m);
  dispatch_mouse_event(e, 1, "", 0, true, false);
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

// Text of `count` different CJK characters, none of which has a key in the us layout.
std::string cjk_text(int count) {
  std::string text;
  for (int i = 0; i < count; ++i) {
    keyjet::append_utf8(text, U'\u4E00' + static_cast<char32_t>(i % 0x5000));
  }
  return text;
}
bool is_cjk_keysym(KeySym sym) { return sym >= 0x1004E00 && sym <= 0x1009FFF; }

// The peer of the interrupt-while-typing test: sends a text that takes many seconds to type on
// borrowed keycodes and waits for the interrupt.
VANTOR_TEST_HELPER(input_service_long_text) {
  setenv("DISPLAY", args.at(0).c_str(), 1);
  set_backend(make_injecting_backend());
  start_key_release_timer();
  reset_event_source();
  zqh::KeyEvent text;
  text.set_mode(zqh::Legacy);
  text.set_down(true);
  text.set_seq(cjk_text(20000));
  dispatch_key_event(text);
  std::cout << "ready" << std::endl;
  for (;;) std::this_thread::sleep_for(1s);
}

// The display of the tests, the same in every round of a repeated run (the process-wide
// injector keeps its connection to the display it used first); stopped after the last round.
class TestDisplay : public ::testing::Environment {
 public:
  void SetUp() override {
    xvfb = new testkit::XvfbServer(1920, 1080);
    env = new testkit::DisplayEnv(xvfb->name());
  }
  void TearDown() override {
    // The injector's connection to the display that goes away now must not end the program.
    XSetIOErrorHandler([](Display*) { return 0; });
    delete env;
    delete xvfb;
  }
  static inline testkit::XvfbServer* xvfb = nullptr;
  static inline testkit::DisplayEnv* env = nullptr;
};
[[maybe_unused]] const auto* const kTestDisplay = ::testing::AddGlobalTestEnvironment(new TestDisplay);

class X11Injection : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    xvfb = TestDisplay::xvfb;
    set_backend(make_injecting_backend());
    reset_event_source();
  }
  static void TearDownTestSuite() { set_backend(nullptr); }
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
  std::optional<testkit::XInputRecorder> recorder;
};
testkit::XvfbServer* X11Injection::xvfb = nullptr;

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

// Keypad keys carry the peer's Num Lock: with it on they type digits here even when this
// display's lock was off, and the other way round; the peer's own Num Lock key toggles nothing.
TEST_F(X11Injection, NumLockFollowsThePeerOnKeypadKeys) {
  set_layout("us");
  auto legacy_keypad = [](zqh::ControlKey key, bool num_lock) {
    zqh::KeyEvent e = legacy_control(key, true);
    if (num_lock) e.add_modifiers(zqh::NumLock);
    return e;
  };
  tap(map_key(87, true, {zqh::NumLock}));  // keypad 1
  tap(legacy_keypad(zqh::Numpad2, true));
  tap(map_key(87, true));
  tap(map_key(77, true));  // Num Lock itself
  tap(legacy_keypad(zqh::Numpad2, false));
  tap(map_key(87, true, {zqh::NumLock}));
  tap(map_key(87, true));
  EXPECT_EQ(keysyms_after(10),
            (std::vector<unsigned long>{XK_Num_Lock, XK_KP_1, XK_KP_2, XK_Num_Lock, XK_KP_End, XK_KP_Down, XK_Num_Lock,
                                        XK_KP_1, XK_Num_Lock, XK_KP_End}));

  // A connection that starts while the display's lock is on takes it as it is.
  Display* dpy = grabix::open_connection(xvfb->name().c_str());
  ASSERT_NE(dpy, nullptr);
  const unsigned num_lock = XkbKeysymToModifiers(dpy, XK_Num_Lock);
  XkbLockModifiers(dpy, XkbUseCoreKbd, num_lock, num_lock);
  XSync(dpy, False);
  grabix::close_connection(dpy);
  reset_event_source();
  recorder->clear();
  tap(map_key(87, true, {zqh::NumLock}));
  tap(map_key(87, true));
  EXPECT_EQ(keysyms_after(3), (std::vector<unsigned long>{XK_KP_1, XK_Num_Lock, XK_KP_End}));
}

// A key the peer holds repeats at this display's rate alone: the server drops the peer's own
// repeats of a key that is down, so the remote application never sees the repeats twice.
TEST_F(X11Injection, APeersRepeatsOfAHeldKeyAreNotAddedToTheDisplays) {
  set_layout("us");
  // Auto-repeat stays on, with a delay that the peer's repeats do not reach.
  ASSERT_TRUE(xvfb->run({"xset", "-display", xvfb->name(), "r", "rate", "5000", "25"}));
  for (int i = 0; i < 10; ++i) dispatch_key_event(map_key(38, true));
  dispatch_key_event(map_key(38, false));
  tap(map_key(24, true));
  EXPECT_EQ(keysyms_after(2), (std::vector<unsigned long>{XK_a, XK_q}));
  ASSERT_TRUE(xvfb->run({"xset", "-display", xvfb->name(), "r", "rate", "660", "25"}));
}

// A peer of the legacy mode may press its lock keys as control keys: the lock toggles here, and
// the peer's next keys, which list it as on, leave it on.
TEST_F(X11Injection, LegacyLockKeysOfThePeerStayToggled) {
  set_layout("us");
  reset_event_source();
  tap(legacy_control(zqh::CapsLock, true));
  tap(map_key(38, true, {zqh::CapsLock}));
  // The lock goes off again with a key that no longer lists it.
  tap(map_key(38, true));
  tap(legacy_control(zqh::NumLock, true));
  zqh::KeyEvent keypad = legacy_control(zqh::Numpad2, true);
  keypad.add_modifiers(zqh::NumLock);
  tap(keypad);
  tap(legacy_control(zqh::Numpad2, true));
  EXPECT_EQ(keysyms_after(8), (std::vector<unsigned long>{XK_Caps_Lock, XK_A, XK_Caps_Lock, XK_a, XK_Num_Lock, XK_KP_2,
                                                          XK_Num_Lock, XK_KP_Down}));
}

TEST_F(X11Injection, ANewConnectionStartsFromTheDisplaysCapsLock) {
  set_layout("us");
  // The lock is on when the connection starts (left on by an earlier peer or by the local user).
  Display* dpy = grabix::open_connection(xvfb->name().c_str());
  ASSERT_NE(dpy, nullptr);
  XkbLockModifiers(dpy, XkbUseCoreKbd, LockMask, LockMask);
  XSync(dpy, False);
  grabix::close_connection(dpy);
  reset_event_source();
  tap(map_key(38, true, {zqh::CapsLock}));
  tap(map_key(38, true));
  EXPECT_EQ(keysyms_after(3), (std::vector<unsigned long>{XK_A, XK_Caps_Lock, XK_a}));
}

std::string describe(const std::vector<RecordedInput>& events) {
  static const char* const kNames[] = {"key+", "key-", "button+", "button-", "motion", "window+", "window-"};
  std::string out;
  for (const auto& e : events) {
    out += std::string(kNames[static_cast<int>(e.kind)]) + std::to_string(e.detail);
    if (e.kind == Kind::WindowKeyPress) out += "(" + e.text + " state " + std::to_string(e.state) + ")";
    out += " ";
  }
  return out;
}

// The first key press the recorder's window got for `keysym`.
std::optional<RecordedInput> recorder_window_press(const std::vector<RecordedInput>& events, unsigned long keysym) {
  for (const auto& e : events)
    if (e.kind == Kind::WindowKeyPress && e.keysym == keysym) return e;
  return std::nullopt;
}

std::vector<unsigned> details(const std::vector<RecordedInput>& events, Kind kind) {
  std::vector<unsigned> out;
  for (const auto& e : events)
    if (e.kind == kind) out.push_back(e.detail);
  return out;
}

// Position of the first event of `kind` with `detail`, or the number of events.
size_t position(const std::vector<RecordedInput>& events, Kind kind, unsigned detail) {
  return std::find_if(events.begin(), events.end(), [&](const RecordedInput& e) { return e.kind == kind && e.detail == detail; }) -
         events.begin();
}

TEST_F(X11Injection, PeerPointerAndLegacyEventsOnTheDisplay) {
  std::unique_ptr<::Display, grabix::ConnectionCloser> dpy(grabix::open_connection(xvfb->name().c_str()));
  ASSERT_TRUE(dpy);
  auto pointer = [&] {
    Window root, child;
    int x = 0, y = 0, wx, wy;
    unsigned mask;
    XQueryPointer(dpy.get(), DefaultRootWindow(dpy.get()), &root, &child, &x, &y, &wx, &wy, &mask);
    return std::pair{x, y};
  };
  using Events = std::vector<RecordedInput>;
  struct Case {
    const char* name;
    const char* layout;
    std::function<void()> inject;
    // What the display shows once the events arrived; polled until it holds.
    std::function<bool(const Events&, std::pair<int, int> pointer)> arrived;
  };
  const auto centre = std::pair{960, 540};
  const std::vector<Case> cases = {
      {"the wheel scrolls the other way", "us", [] { mouse(3, 0, 3); },
       [](const Events& e, auto) { return details(e, Kind::RawButtonPress) == std::vector<unsigned>{4, 4, 4}; }},
      {"Shift turns the wheel sideways without pressing Shift", "us", [] { mouse(3, 0, 3, {zqh::Shift}); },
       [](const Events& e, auto) {
         return details(e, Kind::RawButtonPress) == std::vector<unsigned>{6, 6, 6} && details(e, Kind::RawKeyPress).empty();
       }},
      // X carries a position in 16 bits: 65636 must not come out as 100.
      {"a move far past the right edge stops at the edge", "us", [] { mouse(0, 65536 + 100, 400); },
       [](const Events&, auto p) { return p == std::pair{1919, 400}; }},
      {"a move far past the top stops at the edge", "us", [] { mouse(0, 600, -65536 + 100); },
       [](const Events&, auto p) { return p == std::pair{600, 0}; }},
      {"a relative move", "us",
       [] {
         mouse(0, 600, 400);
         mouse(5, 100, -50);
       },
       [](const Events&, auto p) { return p == std::pair{700, 350}; }},
      {"a relative move to the edge lands in the centre", "us",
       [] {
         mouse(0, 10, 540);
         mouse(5, 5, 0);
       },
       [&](const Events&, auto p) { return p == centre; }},
      {"a huge relative move lands in the centre", "us",
       [] {
         mouse(0, 600, 400);
         mouse(5, 20000, -20000);
       },
       [&](const Events&, auto p) { return p == centre; }},
      {"a stale Control is released before a legacy key", "us",
       [&] {
         dispatch_key_event(map_key(37, true));  // its release goes missing
         ASSERT_TRUE(recorder->wait_for([](const Events& e) { return position(e, Kind::RawKeyPress, 37) < e.size(); }));
         tap(legacy_chr('x', true));
       },
       [](const Events& e, auto) {
         const auto window = recorder_window_press(e, XK_x);
         return window && !(window->state & ControlMask) &&
                position(e, Kind::RawKeyRelease, 37) < position(e, Kind::RawKeyPress, 53);
       }},
      {"legacy z with Control presses the layout's z key (us)", "us",
       [] { tap(legacy_chr('z', true, {zqh::Control})); },
       [](const Events& e, auto) {
         const auto window = recorder_window_press(e, XK_z);
         return window && (window->state & ControlMask) && window->detail == 52 &&
                position(e, Kind::RawKeyPress, 37) < position(e, Kind::RawKeyPress, 52);
       }},
      {"legacy z pressed with Control comes up after Control was let go", "us",
       [] {
         dispatch_key_event(legacy_chr('z', true, {zqh::Control}));
         dispatch_key_event(legacy_chr('z', false));
       },
       [](const Events& e, auto) {
         return position(e, Kind::RawKeyPress, 52) < position(e, Kind::RawKeyRelease, 52) &&
                position(e, Kind::RawKeyRelease, 52) < e.size();
       }},
      {"legacy z with Control presses the layout's z key (de)", "de",
       [] { tap(legacy_chr('z', true, {zqh::Control})); },
       [](const Events& e, auto) {
         const auto window = recorder_window_press(e, XK_z);
         return window && (window->state & ControlMask) && window->detail == 29;
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    set_layout(c.layout);
    recorder->clear();
    c.inject();
    ASSERT_TRUE(injection_queue().flush(5s));
    Events events;
    std::pair<int, int> at;
    const auto give_up = std::chrono::steady_clock::now() + 5s;
    bool ok = false;
    while (!(ok = c.arrived(events = recorder->events(), at = pointer())) && std::chrono::steady_clock::now() < give_up) {
      std::this_thread::sleep_for(5ms);
    }
    EXPECT_TRUE(ok) << describe(events) << "pointer " << at.first << "," << at.second;
  }
  set_layout("us");
}

TEST_F(X11Injection, KeyHeldSixMinutesIsReleased) {
  zqh_common::ManualClock clock;
  zqh_common::ScopedClock scoped(clock);
  fix_key_down_timeout(true);  // nothing of earlier cases is left held
  ASSERT_TRUE(injection_queue().flush(5s));
  set_layout("us");
  recorder->clear();
  dispatch_key_event(map_key(38, true));
  ASSERT_TRUE(injection_queue().flush(5s));
  // A press after each look marks where its releases would be: the display keeps their order.
  auto look_then_mark = [&](size_t marks) {
    fix_key_down_timeout(false);
    tap(map_key(24, true));
    return recorder->wait_for_count(Kind::RawKeyRelease, marks);
  };
  clock.advance(6min - 1s);
  ASSERT_TRUE(look_then_mark(1));
  EXPECT_EQ(details(recorder->events(), Kind::RawKeyRelease), std::vector<unsigned>{24});
  clock.advance(1s);
  ASSERT_TRUE(look_then_mark(3));
  EXPECT_EQ(details(recorder->events(), Kind::RawKeyRelease), (std::vector<unsigned>{24, 38, 24}));
}

// An interrupt (Ctrl-C) and a stop of the service manager (SIGTERM) end the server alike.
TEST_F(X11Injection, InterruptOrStopReleasesHeldKeysAndExitsCleanly) {
  auto pressed = [](const std::vector<RecordedInput>& events, unsigned keycode, Kind kind) {
    return std::count_if(events.begin(), events.end(), [&](const RecordedInput& e) {
      return e.kind == kind && e.detail == keycode;
    });
  };
  for (int signal : {SIGINT, SIGTERM}) {
    SCOPED_TRACE(strsignal(signal));
    recorder->clear();
    testkit::ChildProcess peer(testkit::helper_command("input_service_held_keys", {xvfb->name()}));
    ASSERT_EQ(peer.read_line(10s), "ready");
    // The presses reached the server before "ready"; the recorder reads them on its own thread.
    std::vector<RecordedInput> before;
    recorder->wait_for([&](const std::vector<RecordedInput>& events) {
      before = events;
      return pressed(events, 50, Kind::RawKeyPress) && pressed(events, 38, Kind::RawKeyPress) &&
             pressed(events, 37, Kind::RawKeyPress);
    });
    for (unsigned keycode : {50u, 38u, 37u}) EXPECT_EQ(pressed(before, keycode, Kind::RawKeyPress), 1) << keycode;

    ASSERT_EQ(kill(peer.pid(), signal), 0);
    EXPECT_EQ(peer.wait(), 0);
    ASSERT_TRUE(recorder->wait_for([&](const std::vector<RecordedInput>& events) {
      return pressed(events, 50, Kind::RawKeyRelease) && pressed(events, 38, Kind::RawKeyRelease) &&
             pressed(events, 37, Kind::RawKeyRelease);
    }));
  }
}

TEST_F(X11Injection, InterruptWhileTypingGivesTheBorrowedKeycodesBack) {
  set_layout("us");
  std::unique_ptr<::Display, grabix::ConnectionCloser> dpy(grabix::open_connection(xvfb->name().c_str()));
  ASSERT_TRUE(dpy);
  auto borrowed_keycodes = [&] {
    int min = 0, max = 0, per = 0;
    XDisplayKeycodes(dpy.get(), &min, &max);
    KeySym* syms = XGetKeyboardMapping(dpy.get(), static_cast<KeyCode>(min), max - min + 1, &per);
    const auto n = std::count_if(syms, syms + (max - min + 1) * per, is_cjk_keysym);
    XFree(syms);
    return n;
  };
  testkit::ChildProcess peer(testkit::helper_command("input_service_long_text", {xvfb->name()}));
  ASSERT_EQ(peer.read_line(10s), "ready");
  const auto give_up = std::chrono::steady_clock::now() + 10s;
  while (borrowed_keycodes() == 0 && std::chrono::steady_clock::now() < give_up) std::this_thread::sleep_for(5ms);
  ASSERT_GT(borrowed_keycodes(), 0) << "the text is not being typed";

  ASSERT_EQ(kill(peer.pid(), SIGINT), 0);
  EXPECT_EQ(peer.wait(), 0);
  EXPECT_EQ(borrowed_keycodes(), 0);
}

}  // namespace
}  // namespace vantor::server::input_service
