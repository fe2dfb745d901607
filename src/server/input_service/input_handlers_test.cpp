// test-label: input
// The key and mouse handlers of the injection queue against fake injection devices: which path
// each keyboard mode takes, the legacy path's shortcuts and typing, modifier repair, wheel and
// relative moves, held-key releases and the tasks of the queue.
#include "src/server/input_service/held_keys.h"
#include "src/server/input_service/injecting_backend.h"
#include "src/server/input_service/injection_queue.h"
#include "src/server/input_service/injection_tasks.h"
#include "src/server/input_service/input_service.h"
#include "src/server/input_service/keys.h"
#include "src/server/input_service/lock_screen.h"
#include "src/server/input_service/mouse.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "libs/zqh_common/src/async/clock.h"
#include "libs/zqh_common/src/lib/log.h"
#include "tests/fixtures/config_home.h"
#include "tests/fixtures/fake_injection_devices.h"

namespace vantor::server::input_service {
namespace {

using namespace std::chrono_literals;
using keyjet::Key;
using Calls = std::vector<std::string>;

zqh::KeyEvent key_event(zqh::KeyboardMode mode, bool down, std::vector<zqh::ControlKey> modifiers = {}) {
  zqh::KeyEvent e;
  e.set_mode(mode);
  e.set_down(down);
  for (auto m : modifiers) e.add_modifiers(m);
  return e;
}
zqh::KeyEvent chr(zqh::KeyboardMode mode, uint32_t c, bool down, std::vector<zqh::ControlKey> modifiers = {}) {
  auto e = key_event(mode, down, std::move(modifiers));
  e.set_chr(c);
  return e;
}
zqh::KeyEvent control(zqh::KeyboardMode mode, zqh::ControlKey k, bool down, std::vector<zqh::ControlKey> modifiers = {}) {
  auto e = key_event(mode, down, std::move(modifiers));
  e.set_control_key(k);
  return e;
}
zqh::KeyEvent seq(zqh::KeyboardMode mode, const std::string& text) {
  auto e = key_event(mode, true);
  e.set_seq(text);
  return e;
}
zqh::MouseEvent mouse(int32_t mask, int32_t x, int32_t y, std::vector<zqh::ControlKey> modifiers = {}) {
  zqh::MouseEvent e;
  e.set_mask(mask);
  e.set_x(x);
  e.set_y(y);
  for (auto m : modifiers) e.add_modifiers(m);
  return e;
}

class Handlers : public ::testing::Test {
 protected:
  void SetUp() override {
    zqh_common::log::set_filter(*zqh_common::log::parse_filter("debug"));
    reset_service_injector();
    devices.fake->clear();
  }
  void TearDown() override {
    // Keys the case left recorded do not leak into the next one.
    fix_key_down_timeout(true);
    injection_queue().flush(5s);
    set_backend(nullptr);
  }
  Calls calls() { return devices.fake->calls(); }

  testing::FakeDevicesInstalled devices;
  testkit::LogCapture log;
};

TEST_F(Handlers, EachKeyboardModeTakesItsPath) {
  struct Case {
    const char* name;
    zqh::KeyEvent event;
    std::vector<Key> held;
    std::set<Key> failing;
    Calls expected;
  };
  const Key a = Key::layout(U'a');
  const std::vector<Case> cases = {
      {"map keycode goes down as a physical key", chr(zqh::Map, 38, true), {}, {}, {"post1 press 38"}},
      {"map keycode comes up", chr(zqh::Map, 38, false), {}, {}, {"post1 release 38"}},
      {"map keeps the low 16 bits", chr(zqh::Map, 0x10026, true), {}, {}, {"post1 press 38"}},
      {"translate keycode is physical too", chr(zqh::Translate, 24, true), {}, {}, {"post1 press 24"}},
      {"translate text is typed", seq(zqh::Translate, "é€"), {}, {}, {"type_text é€"}},
      {"translate control key injects nothing", control(zqh::Translate, zqh::Return, true), {}, {}, {}},
      {"legacy control key is pressed", control(zqh::Legacy, zqh::Return, true), {}, {}, {"press_key Return"}},
      {"legacy control key is released", control(zqh::Legacy, zqh::F5, false), {}, {}, {"release_key F5"}},
      {"legacy Menu is Alt", control(zqh::Legacy, zqh::Menu, true), {}, {}, {"press_key Alt"}},
      {"legacy key without injection key", control(zqh::Legacy, zqh::VolumeUp, true), {}, {}, {}},
      {"legacy CtrlAltDel", control(zqh::Legacy, zqh::CtrlAltDel, true), {}, {}, {}},
      {"legacy character is typed", chr(zqh::Legacy, 'a', true), {}, {}, {"type_text a"}},
      {"legacy character up types nothing", chr(zqh::Legacy, 'a', false), {}, {}, {}},
      {"auto mode takes the legacy path", chr(zqh::Auto, U'ß', true), {}, {}, {"type_text ß"}},
      {"legacy text is typed", seq(zqh::Legacy, "hi"), {}, {}, {"type_text hi"}},
      {"Control makes a character its layout key",
       chr(zqh::Legacy, 'a', true, {zqh::Control}), {Key::Control}, {}, {"press_key " + keyjet::to_string(a)}},
      {"Meta too, found after another modifier",
       chr(zqh::Legacy, 'a', true, {zqh::Shift, zqh::Meta}), {}, {}, {"press_key " + keyjet::to_string(a)}},
      {"the layout key comes up",
       chr(zqh::Legacy, 'a', false, {zqh::RControl}), {}, {}, {"release_key " + keyjet::to_string(a)}},
      {"the layout key comes up after Control was let go",
       chr(zqh::Legacy, 'a', false), {a}, {}, {"release_key " + keyjet::to_string(a)}},
      {"a layout key that fails is typed",
       chr(zqh::Legacy, 'a', true, {zqh::Control}), {Key::Control}, {a},
       {"press_key_failed " + keyjet::to_string(a), "type_text a"}},
      {"upper-cased under Shift",
       chr(zqh::Legacy, 'a', true, {zqh::Control, zqh::Shift}), {Key::Control, Key::Shift}, {a},
       {"press_key_failed " + keyjet::to_string(a), "type_text A"}},
      {"upper-cased under Caps Lock",
       chr(zqh::Legacy, U'é', true, {zqh::Control}), {Key::Control, Key::CapsLock}, {Key::layout(U'é')},
       {"press_key_failed " + keyjet::to_string(Key::layout(U'é')), "type_text É"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    devices.fake->clear();
    for (const auto& k : c.held) devices.fake->hold(k);
    devices.fake->failing_keys = c.failing;
    handle_key(c.event);
    EXPECT_EQ(calls(), c.expected);
    devices.fake->failing_keys.clear();
    devices.fake->forget_keys();
  }
  EXPECT_EQ(log.count("Unreachable. Unexpected key event (mode=Translate, down=true)"), 1u);
}

TEST_F(Handlers, StaleModifiersAreReleasedBeforeTheEvent) {
  struct Case {
    const char* name;
    std::vector<Key> held;
    std::function<void()> inject;
    Calls expected;
  };
  const std::vector<Case> cases = {
      {"button press without Control", {Key::Control},
       [] { handle_mouse_inner(mouse(1 + 8, 0, 0), 1); },
       {"release_key Control", "release_key RightControl", "press_button Left flags=0x0"}},
      {"button press that holds Control keeps it", {Key::Control},
       [] { handle_mouse_inner(mouse(1 + 8, 0, 0, {zqh::Control, zqh::Shift}), 1); },
       {"press_button Left flags=0x60000"}},
      {"legacy key down without Shift", {Key::RightShift},
       [] { handle_key(chr(zqh::Legacy, 'x', true)); },
       {"release_key Shift", "release_key RightShift", "type_text x"}},
      {"the key's own side is left alone", {Key::Alt},
       [] { handle_key(control(zqh::Legacy, zqh::Alt, true)); },
       {"release_key RightAlt", "press_key Alt"}},
      {"a key up repairs nothing", {Key::Meta},
       [] { handle_key(control(zqh::Legacy, zqh::Tab, false)); },
       {"release_key Tab"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    devices.fake->clear();
    for (const auto& k : c.held) devices.fake->hold(k);
    c.inject();
    EXPECT_EQ(calls(), c.expected);
    devices.fake->forget_keys();
  }
  EXPECT_GE(log.count("Fixed Control"), 1u);
}

TEST_F(Handlers, PointerEvents) {
  struct Case {
    const char* name;
    zqh::MouseEvent event;
    Calls expected;
  };
  const std::vector<Case> cases = {
      {"move", mouse(0, 300, 200), {"move_to 300 200"}},
      {"wheel scrolls the other way", mouse(3, 0, 3), {"scroll_y -3 false"}},
      {"Shift turns the wheel sideways", mouse(3, 0, 3, {zqh::Shift}), {"scroll_x -3 false"}},
      {"trackpad is precise and keeps both axes", mouse(4, 2, 3, {zqh::Shift}), {"scroll_x -2 true", "scroll_y -3 true"}},
      // Every wheel click is an injected event of its own: a peer's amount is bounded.
      {"the lowest wheel amount", mouse(3, 0, INT32_MIN), {"scroll_y 10000 false"}},
      {"the highest wheel amount sideways", mouse(3, 0, INT32_MAX, {zqh::Shift}), {"scroll_x -10000 false"}},
      {"a huge trackpad scroll", mouse(4, INT32_MIN, INT32_MAX), {"scroll_x 10000 true", "scroll_y -10000 true"}},
      {"relative move is clamped", mouse(5, 20000, -20000), {"move_by 10000 -10000"}},
      {"right button up", mouse(2 + 16, 0, 0), {"release_button Right"}},
      {"middle button", mouse(1 + 32, 0, 0), {"press_button Middle flags=0x0"}},
      {"back and forward", mouse(1 + 64, 0, 0), {"press_button Back flags=0x0"}},
      {"two buttons at once inject nothing", mouse(1 + 24, 0, 0), {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    devices.fake->clear();
    handle_mouse_inner(c.event, 7);
    EXPECT_EQ(calls(), c.expected);
  }
}

TEST_F(Handlers, InjectedPointerPositionIsTheLatestInput) {
  zqh_common::ManualClock clock;
  zqh_common::ScopedClock scoped(clock);
  handle_mouse_inner(mouse(0, 10, 20), 3);
  auto latest = latest_input();
  EXPECT_EQ(latest.conn, 3);
  EXPECT_EQ(std::make_pair(latest.x, latest.y), std::make_pair(10, 20));
  EXPECT_EQ(latest.time_ms, clock.unix_millis());
  EXPECT_FALSE(is_relative_mouse_conn(3));

  handle_mouse_inner(mouse(5, 5, -4), 4);
  latest = latest_input();
  EXPECT_EQ(latest.conn, 4);
  EXPECT_EQ(std::make_pair(latest.x, latest.y), std::make_pair(15, 16)) << "where the pointer is now";
  EXPECT_TRUE(is_relative_mouse_conn(4));
  handle_mouse_inner(mouse(0, 1, 1), 4);
  EXPECT_FALSE(is_relative_mouse_conn(4));
}

TEST_F(Handlers, OverlayShowsMovesAndLeftReleasesOfAbsolutePointers) {
  std::vector<OverlayCursor> shown;
  set_overlay_cursor_sink([&](OverlayCursor c) { shown.push_back(std::move(c)); });
  set_latest_input({0, 9, 70, 80});
  auto overlay = [](zqh::MouseEvent e, ConnId conn) { handle_mouse({std::move(e), conn, "ann", 0xFF00FF00, false, true}); };
  overlay(mouse(0, 5, 6), 12);
  overlay(mouse(10, 0, 0), 12);   // left release without a position: the latest injected one
  overlay(mouse(10, 0, 44), 12);  // only x is 0
  overlay(mouse(10, 3, 4), 12);
  overlay(mouse(1 + 8, 3, 4), 12);  // presses are not shown
  set_relative_mouse_conn(13, true);
  overlay(mouse(0, 1, 1), 13);  // a relative pointer is not drawn
  set_relative_mouse_conn(13, false);
  set_overlay_cursor_sink(nullptr);

  ASSERT_EQ(shown.size(), 4u);
  EXPECT_EQ(shown[0].key, "12-cursor");
  EXPECT_EQ(shown[0].text, "ann");
  EXPECT_EQ(shown[0].colour, 0xFF00FF00u);
  const std::vector<std::tuple<float, float, int>> expected = {{5, 6, 0}, {70, 80, 1}, {0, 44, 1}, {3, 4, 1}};
  for (size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(std::make_tuple(shown[i].x, shown[i].y, shown[i].buttons), expected[i]) << i;
  }
  EXPECT_TRUE(calls().empty()) << "overlay only, nothing injected";
}

TEST_F(Handlers, CapsLockFollowsThePeer) {
  handle_key(chr(zqh::Map, 38, true, {zqh::CapsLock}));
  handle_key(chr(zqh::Map, 38, false, {zqh::CapsLock}));
  // The peer's own Caps Lock key would toggle the lock once more: its state comes from the
  // modifiers alone.
  handle_key(chr(zqh::Map, kCapsLockKeycode, true));
  handle_key(chr(zqh::Map, 38, true));
  EXPECT_EQ(calls(), (Calls{"post1 press 66", "post1 release 66", "post1 press 38", "post1 release 38",
                            "post1 press 66", "post1 release 66", "post1 press 38"}));

  // A new connection's poster starts from the display's lock, off here.
  reset_service_injector();
  devices.fake->clear();
  devices.fake->posts_fail = true;
  handle_key(chr(zqh::Map, 38, true, {zqh::CapsLock}));
  devices.fake->posts_fail = false;
  handle_key(chr(zqh::Map, 38, true, {zqh::CapsLock}));
  EXPECT_EQ(calls(), (Calls{"post2 press 66", "post2 release 66", "post2 press 38"}))
      << "a failed post is tried again with the next event";
}

// The press went out and toggled the lock, but its release did not: the key must not stay down
// for the local user, and the lock is not pressed once more with the next event.
TEST_F(Handlers, CapsLockWhoseReleaseFailsStillComesUp) {
  devices.fake->release_posts_fail = true;
  handle_key(chr(zqh::Map, 38, true, {zqh::CapsLock}));
  devices.fake->release_posts_fail = false;
  handle_key(chr(zqh::Map, 38, false, {zqh::CapsLock}));
  EXPECT_EQ(calls(), (Calls{"post1 press 66", "release_key CapsLock", "post1 press 38", "post1 release 38"}));
}

TEST_F(Handlers, PendingReleases) {
  struct Case {
    const char* name;
    PendingKeyRelease key;
    Calls expected;
  };
  const std::vector<Case> cases = {
      {"raw key", PendingKeyRelease::raw(50), {"post1 release 50"}},
      {"control key", PendingKeyRelease::key_code(zqh::Return), {"release_key Return"}},
      {"control key without injection key", PendingKeyRelease::key_code(zqh::VolumeUp), {}},
      {"character", PendingKeyRelease::key_code(KEY_CHAR_BASE + 0x61), {"release_key Layout('a')"}},
      {"no scalar value", PendingKeyRelease::key_code(KEY_CHAR_BASE + 0xD800),
       {"release_key " + keyjet::to_string(Key::layout(0))}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    devices.fake->clear();
    log.clear();
    release_pending_key(c.key);
    EXPECT_EQ(calls(), c.expected);
    EXPECT_EQ(log.count("timeout"), c.key.kind == PendingKeyRelease::Kind::KeyCode && !c.expected.empty() ? 1u : 0u);
  }
}

TEST_F(Handlers, ReleasesWithoutPosterAreReportedAtMostEveryFiveSeconds) {
  zqh_common::ManualClock clock;
  zqh_common::ScopedClock scoped(clock);
  devices.fake->posters_work = false;
  reset_service_injector();
  const std::string line = "Failed to inject Linux key-up: virtual input is not initialized";
  handle_key(chr(zqh::Map, 38, true));  // a press is dropped silently
  for (int i = 0; i < 3; ++i) handle_key(chr(zqh::Map, 38, false));
  clock.advance(5s);
  handle_key(chr(zqh::Map, 38, false));
  clock.advance(5s);
  handle_key(chr(zqh::Map, 38, false));
  EXPECT_EQ(log.count(line), 3u);
  EXPECT_EQ(log.count(line + " (x3)"), 1u);
  EXPECT_EQ(log.count(" (x"), 1u) << "a single occurrence carries no count";
  EXPECT_TRUE(calls().empty());
}

TEST_F(Handlers, KeysHeldSixMinutesAreReleased) {
  zqh_common::ManualClock clock;
  zqh_common::ScopedClock scoped(clock);
  set_backend(make_injecting_backend());
  handle_key(chr(zqh::Map, 38, true));
  clock.advance(1min);
  handle_key(chr(zqh::Legacy, 'a', true, {zqh::Control}));
  handle_key(chr(zqh::Map, 50, true));
  handle_key(chr(zqh::Map, 50, false));
  devices.fake->clear();

  clock.advance(5min - 1s);
  fix_key_down_timeout(false);
  ASSERT_TRUE(injection_queue().flush(5s));
  EXPECT_TRUE(calls().empty());
  clock.advance(1s);
  fix_key_down_timeout(false);
  ASSERT_TRUE(injection_queue().flush(5s));
  EXPECT_EQ(calls(), Calls{"post1 release 38"});
  clock.advance(1min);
  fix_key_down_timeout(false);
  fix_key_down_timeout(false);
  ASSERT_TRUE(injection_queue().flush(5s));
  EXPECT_EQ(calls(), (Calls{"post1 release 38", "release_key Layout('a')"})) << "each key once";
  EXPECT_EQ(log.count("Fixed Layout('a') timeout"), 1u);
}

// Each key-down a peer sends is remembered until its release, also for values no key has
// (characters past Unicode, typed as U+0000): the record is bounded, a key already in it is
// still renewed, and what it holds is released once each.
TEST_F(Handlers, KeysRememberedAsHeldAreBounded) {
  set_backend(make_injecting_backend());
  handle_key(chr(zqh::Map, 38, true));
  for (uint32_t i = 0; i < kMaxKeysDown + 50; ++i) handle_key(chr(zqh::Legacy, 0x110000 + i, true));
  handle_key(chr(zqh::Map, 38, true));
  ASSERT_TRUE(injection_queue().flush(5s));
  devices.fake->clear();
  fix_key_down_timeout(true);
  ASSERT_TRUE(injection_queue().flush(5s));
  const auto released = calls();
  EXPECT_EQ(released.size(), kMaxKeysDown);
  EXPECT_EQ(std::count(released.begin(), released.end(), "post1 release 38"), 1);
  EXPECT_GE(log.count("too many keys held down"), 1u);
}

TEST_F(Handlers, ConnectionsKeepArrivalOrderThroughTheQueue) {
  set_backend(make_injecting_backend());
  // Each thread's events reach the queue in its own order, and the queue injects them in the
  // order they arrived: a slow handler holds up the ones queued after it.
  std::vector<std::string> queued;
  std::mutex queued_mutex;
  auto peer = [&](ConnId conn, int base) {
    for (int i = 0; i < 50; ++i) {
      std::lock_guard lock(queued_mutex);
      queued.push_back(fmt::format("move_to {} 0", base + i));
      dispatch_mouse_event(mouse(0, base + i, 0), conn, "", 0, true, false);
    }
  };
  std::thread one(peer, 1, 0);
  std::thread two(peer, 2, 1000);
  one.join();
  two.join();
  ASSERT_TRUE(injection_queue().flush(5s));
  EXPECT_EQ(calls(), queued);
}

TEST_F(Handlers, AnEndingConnectionsReleasesComeAfterTheEventsItQueued) {
  set_backend(make_injecting_backend());
  // The queue is still busy when the connection ends: its Shift press waits behind a slow task.
  std::promise<void> gate;
  injection_queue().post([opened = gate.get_future().share()] { opened.wait(); });
  dispatch_key_event(chr(zqh::Map, 50, true));
  backend()->simulate_key_release(50);
  gate.set_value();
  ASSERT_TRUE(injection_queue().flush(5s));
  EXPECT_EQ(calls(), (Calls{"post1 press 50", "post1 release 50"}));
  // Released for good: nothing is left for the held-key timer.
  devices.fake->clear();
  fix_key_down_timeout(true);
  ASSERT_TRUE(injection_queue().flush(5s));
  EXPECT_TRUE(calls().empty()) << ::testing::PrintToString(calls());
}

// The same for a key of the legacy path that a leaving peer holds: Control+A's layout key comes up
// after its press and is forgotten, so the exit does not release it once more.
TEST_F(Handlers, AnEndingConnectionsLegacyKeysComeUpOnce) {
  set_backend(make_injecting_backend());
  std::promise<void> gate;
  injection_queue().post([opened = gate.get_future().share()] { opened.wait(); });
  dispatch_key_event(chr(zqh::Legacy, 'a', true, {zqh::Control}));
  backend()->release_held_key(PendingKeyRelease::key_code(KEY_CHAR_BASE + 'a'));
  gate.set_value();
  ASSERT_TRUE(injection_queue().flush(5s));
  EXPECT_EQ(calls(), (Calls{"press_key Layout('a')", "release_key Layout('a')"}));
  devices.fake->clear();
  fix_key_down_timeout(true);
  ASSERT_TRUE(injection_queue().flush(5s));
  EXPECT_TRUE(calls().empty()) << ::testing::PrintToString(calls());
}

TEST_F(Handlers, LockScreenKeyLocksOnceForEachEvent) {
  struct FakeLocker : ScreenLocker {
    std::atomic<int> locks{0};
    bool lock() override {
      ++locks;
      return true;
    }
  };
  auto locker = std::make_shared<FakeLocker>();
  set_screen_locker(locker);
  handle_key(control(zqh::Legacy, zqh::LockScreen, true));
  handle_key(control(zqh::Legacy, zqh::LockScreen, false));
  for (int i = 0; i < 500 && locker->locks < 2; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(locker->locks, 2);
  EXPECT_TRUE(calls().empty());
  set_screen_locker(nullptr);
}

TEST_F(Handlers, LockScreenKeysDuringALockAddOneMoreLockNotAThreadEach) {
  // The login manager answers only once the gate opens.
  struct SlowLocker : ScreenLocker {
    std::mutex mutex;
    std::condition_variable changed;
    bool open = false;
    int locks = 0, inside = 0, most_inside = 0;
    bool lock() override {
      std::unique_lock lock(mutex);
      ++locks;
      most_inside = std::max(most_inside, ++inside);
      changed.notify_all();
      changed.wait(lock, [&] { return open; });
      --inside;
      changed.notify_all();
      return true;
    }
  };
  auto locker = std::make_shared<SlowLocker>();
  set_screen_locker(locker);
  for (int i = 0; i < 50; ++i) handle_key(control(zqh::Legacy, zqh::LockScreen, i % 2 == 0));
  std::unique_lock lock(locker->mutex);
  ASSERT_TRUE(locker->changed.wait_for(lock, 5s, [&] { return locker->locks > 0; }));
  // Time for any further lock request to reach the login manager.
  locker->changed.wait_for(lock, 200ms, [&] { return locker->locks > 1; });
  EXPECT_EQ(locker->most_inside, 1);
  locker->open = true;
  locker->changed.notify_all();
  ASSERT_TRUE(locker->changed.wait_for(lock, 5s, [&] { return locker->locks >= 2 && locker->inside == 0; }));
  locker->changed.wait_for(lock, 200ms, [&] { return locker->locks > 2; });
  EXPECT_EQ(locker->locks, 2);
  lock.unlock();
  set_screen_locker(nullptr);
}

TEST_F(Handlers, CrashReleaseNeverWaitsForABusyInjector) {
  devices.fake->hold(Key::Shift);
  devices.fake->hold(Key::RWin);
  {
    std::lock_guard busy(devices.fake->injector_mutex);
    release_modifier_keys();
  }
  EXPECT_TRUE(calls().empty());
  release_modifier_keys();
  EXPECT_EQ(calls(), (Calls{"release_key Shift", "release_key Meta", "release_key RWin"}));
}

}  // namespace
}  // namespace vantor::server::input_service
