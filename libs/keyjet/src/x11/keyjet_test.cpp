// test-label: input
#include "libs/keyjet/src/x11/keyjet.h"

#include "libs/grabix/src/x11/connection.h"
#include "libs/keyjet/src/grapheme.h"
#include "libs/zqh_common/src/async/clock.h"
#include "tests/fixtures/child_process.h"
#include "tests/fixtures/config_home.h"
#include "tests/fixtures/test_main.h"
#include "tests/fixtures/x_input_recorder.h"
#include "tests/fixtures/xvfb.h"
#include "tests/fixtures/sanitizer.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
// After GoogleTest: X's headers define names such as None.
#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xrandr.h>
#include <X11/keysym.h>

#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <thread>

namespace keyjet {
namespace {

using vantor::testkit::DisplayEnv;
using vantor::testkit::LogCapture;
using vantor::testkit::RecordedInput;
using vantor::testkit::XInputRecorder;
using vantor::testkit::XvfbServer;
using Kind = RecordedInput::Kind;

std::vector<std::u32string> grapheme_clusters(const std::u32string& text) {
  std::vector<std::u32string> out;
  for (std::size_t begin = 0, end = 0; begin < text.size(); begin = end) {
    end = cluster_end(text, begin);
    out.emplace_back(text, begin, end - begin);
  }
  return out;
}

TEST(GraphemeClusters, JoinsMarksJoinersSelectorsAndFlags) {
  struct Case {
    std::u32string text;
    std::vector<std::u32string> clusters;
  } cases[] = {
      {U"", {}},
      {U"ab", {U"a", U"b"}},
      {U"e\u0301x", {U"e\u0301", U"x"}},
      {U"\U0001F44D\U0001F3FD!", {U"\U0001F44D\U0001F3FD", U"!"}},                 // skin tone
      {U"\U0001F468\u200D\U0001F469\u200D\U0001F467", {U"\U0001F468\u200D\U0001F469\u200D\U0001F467"}},
      {U"\u2764\uFE0F", {U"\u2764\uFE0F"}},                                         // variation selector
      {U"\U0001F1E9\U0001F1EA\U0001F1EB\U0001F1F7", {U"\U0001F1E9\U0001F1EA", U"\U0001F1EB\U0001F1F7"}},
      {U"\r\n\n", {U"\r\n", U"\n"}},
      {U"\u0301a", {U"\u0301", U"a"}},  // a leading mark stands alone
  };
  for (const auto& c : cases) EXPECT_EQ(grapheme_clusters(c.text), c.clusters);
}

// The injector's failure reports are rate-limited for the whole process, across cases and their
// repeats (--gtest_repeat). A case that counts them runs on a manual clock that starts one period
// past every report made before it, on the real clock or on an earlier case's clock, so that its
// first failure of each kind is reported at once.
class ClockPastEarlierReports {
 public:
  ClockPastEarlierReports() {
    const auto start = std::max(latest_, std::chrono::steady_clock::now()) + kReportPeriod;
    clock_.advance(start - clock_.now());
  }
  ~ClockPastEarlierReports() { latest_ = clock_.now(); }
  ClockPastEarlierReports(const ClockPastEarlierReports&) = delete;
  ClockPastEarlierReports& operator=(const ClockPastEarlierReports&) = delete;

  void advance(zqh_common::Clock::Duration d) { clock_.advance(d); }

 private:
  static constexpr auto kReportPeriod = std::chrono::seconds(5);
  static inline zqh_common::Clock::TimePoint latest_{};
  zqh_common::ManualClock clock_;
  zqh_common::ScopedClock use_{clock_};
};

// A private display with a layout, the injector on it and a recorder holding the focus.
class OnDisplay : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(xvfb_.running()) << "Xvfb did not start";
    env_ = std::make_unique<DisplayEnv>(xvfb_.name());
    set_layout({"us"});
    injector_ = Keyjet::create();
    recorder_ = std::make_unique<XInputRecorder>(xvfb_.name());
    ASSERT_TRUE(recorder_->ok());
    dpy_ = grabix::open_connection(xvfb_.name().c_str());
    ASSERT_NE(dpy_, nullptr);
  }
  void TearDown() override {
    grabix::close_connection(dpy_);
  }

  void set_layout(const std::vector<std::string>& args) {
    std::vector<std::string> argv = {"setxkbmap", "-display", xvfb_.name()};
    argv.insert(argv.end(), args.begin(), args.end());
    ASSERT_TRUE(xvfb_.run(argv));
  }

  // The keysyms the focused window got for `n` key presses.
  std::vector<unsigned long> pressed(std::size_t n) {
    EXPECT_TRUE(recorder_->wait_for_count(Kind::WindowKeyPress, n)) << "got " << recorder_->pressed_keysyms().size();
    return recorder_->pressed_keysyms();
  }

  // Presses of non-modifier keys only.
  std::vector<unsigned long> typed(std::size_t n) {
    bool ok = recorder_->wait_for([&](const std::vector<RecordedInput>& all) {
      return std::count_if(all.begin(), all.end(), [](const RecordedInput& e) {
               return e.kind == Kind::WindowKeyPress && !IsModifierKey(e.keysym);
             }) >= static_cast<long>(n);
    });
    EXPECT_TRUE(ok);
    std::vector<unsigned long> out;
    for (auto sym : recorder_->pressed_keysyms()) {
      if (!IsModifierKey(sym)) out.push_back(sym);
    }
    return out;
  }

  // Types `text` for a client that is slow to read its events: the recorder reads nothing while
  // the injector types and catches up only while the injector waits for clients before it
  // changes a borrowed keycode again. The wait runs on a manual clock, moved on once the
  // recorder has read everything typed so far.
  void type_for_a_late_client(const std::string& text) {
    zqh_common::ManualClock clock;
    zqh_common::ScopedClock use(clock);
    ASSERT_TRUE(recorder_->pause());
    std::atomic<bool> done{false};
    std::thread typing([&] {
      injector_->type_text(text);
      done = true;
    });
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    for (;;) {
      std::optional<zqh_common::Clock::TimePoint> deadline;
      while (!done && !(deadline = clock.next_deadline()) && std::chrono::steady_clock::now() < give_up) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
      if (!deadline) break;
      recorder_->resume();
      EXPECT_TRUE(recorder_->catch_up(dpy_));
      EXPECT_TRUE(recorder_->pause());
      clock.advance(*deadline - clock.now());
    }
    typing.join();
    recorder_->resume();
    EXPECT_TRUE(recorder_->catch_up(dpy_));
  }

  std::vector<KeySym> keyboard_mapping() {
    int min = 0, max = 0, per = 0;
    XDisplayKeycodes(dpy_, &min, &max);
    KeySym* syms = XGetKeyboardMapping(dpy_, static_cast<KeyCode>(min), max - min + 1, &per);
    std::vector<KeySym> out(syms, syms + (max - min + 1) * per);
    XFree(syms);
    return out;
  }

  XvfbServer xvfb_{1920, 1080};
  std::unique_ptr<DisplayEnv> env_;
  std::unique_ptr<Keyjet> injector_;
  std::unique_ptr<XInputRecorder> recorder_;
  Display* dpy_ = nullptr;
};

TEST_F(OnDisplay, NamedAndLayoutKeysArriveInEachLayout) {
  struct Case {
    const char* layout;
    Key key;
    unsigned keycode;
    KeySym sym;
  } cases[] = {
      {"us", Key::Return, 36, XK_Return},
      {"us", Key::F11, 95, XK_F11},
      {"us", Key::Delete, 119, XK_Delete},
      {"us", Key::layout(U'y'), 29, XK_y},
      {"us", Key::layout(U';'), 47, XK_semicolon},
      {"de", Key::layout(U'y'), 52, XK_y},          // Y and Z trade places
      {"de", Key::layout(U'z'), 29, XK_z},
      {"de", Key::layout(U'\u00F6'), 47, XK_odiaeresis},
      {"de", Key::layout(U'7'), 16, XK_7},          // digits keep their US positions
      {"fr", Key::layout(U'a'), 24, XK_a},
      {"fr", Key::layout(U'q'), 38, XK_q},
      {"fr", Key::layout(U'\u00E9'), 11, XK_eacute},
      {"fr", Key::Return, 36, XK_Return},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.layout) + " " + to_string(c.key));
    set_layout({c.layout});
    recorder_->clear();
    ASSERT_FALSE(injector_->press_key(c.key));
    injector_->release_key(c.key);
    ASSERT_TRUE(recorder_->wait_for_count(Kind::WindowKeyRelease, 1));
    auto presses = recorder_->events(Kind::WindowKeyPress);
    ASSERT_EQ(presses.size(), 1u);
    EXPECT_EQ(presses[0].detail, c.keycode);
    EXPECT_EQ(presses[0].keysym, c.sym);
  }
}

TEST_F(OnDisplay, KeysWithoutAKeycodeFail) {
  ClockPastEarlierReports clock;
  LogCapture log;
  // Capital letters have no first-level key; Kanji has no X11 key in the table.
  for (Key key : {Key::layout(U'A'), Key(Key::Kanji), Key::raw(3)}) {
    SCOPED_TRACE(to_string(key));
    auto error = injector_->press_key(key);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->message, "");
  }
  injector_->release_key(Key::layout(U'A'));
  EXPECT_EQ(log.count("Cannot map Linux Keyjet key-up to a keycode"), 1u);
  XSync(dpy_, False);
  EXPECT_TRUE(recorder_->events().empty());
}

TEST_F(OnDisplay, TextArrivesAsItsKeysymsAndTheKeymapIsRestored) {
  struct Case {
    const char* layout;
    const char* text;
    std::vector<unsigned long> syms;
  } cases[] = {
      {"us", "aB1!", {XK_a, XK_B, XK_1, XK_exclam}},
      {"us", "\u00E9", {XK_eacute}},                         // borrows a keycode
      {"de", "\u00DF\u20AC", {XK_ssharp, XK_EuroSign}},      // a key and an AltGr level
      {"fr", "\u00E9", {XK_eacute}},
      {"us", "\u6F22", {0x1006F22}},                         // CJK
      {"us", "\U0001F600", {0x101F600}},                     // emoji
      {"us", "e\u0301x", {XK_e, 0x1000301, XK_x}},           // a cluster, code point by code point
      {"us", "\u00E9\u00E9", {XK_eacute, XK_eacute}},
      {"us", "a\r\nb\nc\rd", {XK_a, XK_Return, XK_b, XK_Return, XK_c, XK_Return, XK_d}},  // one Return per line break
  };
  // Characters on borrowed keycodes reach even a client that reads them late.
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.layout) + " " + c.text);
    set_layout({c.layout});
    const auto before = keyboard_mapping();
    recorder_->clear();
    type_for_a_late_client(c.text);
    EXPECT_EQ(typed(c.syms.size()), c.syms);
    EXPECT_EQ(keyboard_mapping(), before);
    // Every key went down and came up again.
    auto raw_downs = recorder_->events(Kind::RawKeyPress).size();
    EXPECT_TRUE(recorder_->wait_for_count(Kind::RawKeyRelease, raw_downs));
  }
}

TEST_F(OnDisplay, AClusterNeedingMoreKeycodesThanAreSpareIsTypedAsSent) {
  int min = 0, max = 0;
  XDisplayKeycodes(dpy_, &min, &max);
  const auto before = keyboard_mapping();
  const std::size_t per_keycode = before.size() / (max - min + 1);
  std::size_t spare = 0;
  for (auto sym = before.begin(); sym != before.end(); sym += per_keycode) {
    spare += std::all_of(sym, sym + per_keycode, [](KeySym s) { return s == NoSymbol; });
  }
  // One letter and more combining marks than there are spare keycodes: the us layout has no key
  // for any of the marks.
  const std::size_t marks = spare + 10;
  ASSERT_LE(marks, 0x70u) << "U+0300-036F holds the marks";
  std::u32string cluster = U"a";
  std::vector<unsigned long> syms = {XK_a};
  for (char32_t mark = 0x300; mark < 0x300 + marks; ++mark) {
    cluster += mark;
    syms.push_back(0x1000000 | mark);
  }
  ASSERT_EQ(grapheme_clusters(cluster).size(), 1u);
  std::string text;
  for (char32_t c : cluster) append_utf8(text, c);

  // The marks typed on the first round of borrowed keycodes reach a client that reads late
  // with their own keysyms, not those of the marks that take the keycodes over.
  type_for_a_late_client(text);
  EXPECT_EQ(typed(syms.size()), syms);
  EXPECT_EQ(keyboard_mapping(), before);
}

TEST_F(OnDisplay, CharactersOnBorrowedKeycodesKeepTheirCaseUnderCapsLock) {
  XkbLockModifiers(dpy_, XkbUseCoreKbd, LockMask, LockMask);
  XSync(dpy_, False);
  const auto before = keyboard_mapping();
  type_for_a_late_client("\u00E9\u0101\u00C9a");  // the us layout has no key for the first three
  EXPECT_EQ(typed(4), (std::vector<unsigned long>{XK_eacute, XK_amacron, XK_Eacute, XK_a}));
  EXPECT_TRUE(injector_->key_is_down(Key::CapsLock)) << "the lock stays on";
  EXPECT_EQ(keyboard_mapping(), before);
  XkbLockModifiers(dpy_, XkbUseCoreKbd, LockMask, 0);
  XSync(dpy_, False);
}

TEST_F(OnDisplay, TextFollowsCapsLockAndTheLayoutInUse) {
  XkbLockModifiers(dpy_, XkbUseCoreKbd, LockMask, LockMask);
  XSync(dpy_, False);
  injector_->type_text("aA");
  EXPECT_EQ(typed(2), (std::vector<unsigned long>{XK_a, XK_A}));
  XkbLockModifiers(dpy_, XkbUseCoreKbd, LockMask, 0);
  XSync(dpy_, False);

  set_layout({"-layout", "us", "-variant", "intl"});
  recorder_->clear();
  injector_->type_text("'\"");  // dead keys at the first level; the plain marks sit on AltGr levels
  EXPECT_EQ(typed(2), (std::vector<unsigned long>{XK_apostrophe, XK_quotedbl}));
}

TEST_F(OnDisplay, ModifierFlagsAddTheMissingModifiersAroundAPress) {
  injector_->modifier_flags = flag::kShift | flag::kControl;
  ASSERT_FALSE(injector_->press_key(Key::layout(U'a')));
  injector_->release_key(Key::layout(U'a'));
  ASSERT_TRUE(recorder_->wait_for_count(Kind::WindowKeyRelease, 3));
  auto events = recorder_->events();
  std::vector<std::pair<Kind, unsigned long>> seen;
  for (auto& e : events) {
    if (e.kind == Kind::WindowKeyPress || e.kind == Kind::WindowKeyRelease) seen.emplace_back(e.kind, e.keysym);
  }
  // Shift and Control go down, A is pressed with them, both come up before A's release.
  ASSERT_EQ(seen.size(), 6u);
  EXPECT_EQ(seen[2], std::make_pair(Kind::WindowKeyPress, static_cast<unsigned long>(XK_A)));
  const auto a_press = recorder_->events(Kind::WindowKeyPress)[2];
  EXPECT_EQ(a_press.state & (ShiftMask | ControlMask), unsigned(ShiftMask | ControlMask));
  EXPECT_EQ(seen[5].first, Kind::WindowKeyRelease);
  EXPECT_EQ(recorder_->events(Kind::WindowKeyRelease).back().state & ShiftMask, 0u);

  // A held modifier is not pressed again; with the flags ignored nothing is added.
  recorder_->clear();
  injector_->ignore_modifier_flags = true;
  ASSERT_FALSE(injector_->press_key(Key::F11));
  injector_->release_key(Key::F11);
  ASSERT_TRUE(recorder_->wait_for_count(Kind::WindowKeyRelease, 1));
  EXPECT_EQ(recorder_->pressed_keysyms(), (std::vector<unsigned long>{XK_F11}));

  recorder_->clear();
  injector_->ignore_modifier_flags = false;
  injector_->modifier_flags = 0;
  ASSERT_FALSE(injector_->press_key(Key::Shift));
  injector_->modifier_flags = flag::kShift;
  ASSERT_FALSE(injector_->press_key(Key::layout(U'b')));
  injector_->release_key(Key::layout(U'b'));
  injector_->release_key(Key::Shift);
  ASSERT_TRUE(recorder_->wait_for_count(Kind::WindowKeyRelease, 2));
  EXPECT_EQ(recorder_->pressed_keysyms(), (std::vector<unsigned long>{XK_Shift_L, XK_B}));
}

TEST_F(OnDisplay, KeyStateAndCapsLock) {
  ASSERT_FALSE(injector_->press_key(Key::RightShift));
  EXPECT_TRUE(injector_->key_is_down(Key::RightShift));
  EXPECT_FALSE(injector_->key_is_down(Key::Shift));
  injector_->release_key(Key::RightShift);
  EXPECT_FALSE(injector_->key_is_down(Key::RightShift));

  EXPECT_FALSE(injector_->key_is_down(Key::CapsLock));
  ASSERT_FALSE(injector_->press_key(Key::CapsLock));
  injector_->release_key(Key::CapsLock);
  EXPECT_TRUE(injector_->key_is_down(Key::CapsLock));  // the lock, not the key
}

TEST_F(OnDisplay, RelativeMovesStayAwayFromTheEdges) {
  struct Case {
    std::pair<int, int> from;
    std::pair<int, int> by;
    std::pair<int, int> to;
  } cases[] = {
      {{10, 540}, {5, 0}, {960, 540}},        // inside the 54-pixel margin: to the centre
      {{500, 500}, {5, -7}, {505, 493}},
      {{500, 500}, {1366, 0}, {1866, 500}},   // on the margin's bound: still inside
      {{500, 500}, {1367, 0}, {960, 540}},
      {{500, 500}, {0, std::numeric_limits<std::int32_t>::min()}, {960, 540}},
  };
  for (const auto& c : cases) {
    injector_->move_pointer_to(c.from.first, c.from.second);
    ASSERT_EQ(injector_->pointer_location(), c.from);
    injector_->move_pointer_by(c.by.first, c.by.second);
    EXPECT_EQ(injector_->pointer_location(), c.to) << c.by.first << "," << c.by.second;
  }
}

TEST_F(OnDisplay, RelativeMovesUseThePrimaryMonitor) {
  // Two monitors side by side, the right one primary.
  const Window root = DefaultRootWindow(dpy_);
  for (int i = 0; i < 2; ++i) {
    XRRMonitorInfo* m = XRRAllocateMonitor(dpy_, 0);
    m->name = XInternAtom(dpy_, i == 0 ? "LEFT" : "RIGHT", False);
    m->x = i * 960;
    m->width = 960;
    m->height = 1080;
    m->mwidth = m->mheight = 250;
    m->primary = i == 1;
    XRRSetMonitor(dpy_, root, m);
    XFree(m);
  }
  XSync(dpy_, False);
  injector_->move_pointer_to(100, 100);
  injector_->move_pointer_by(1, 1);
  EXPECT_EQ(injector_->pointer_location(), (std::pair<std::int32_t, std::int32_t>{1440, 540}));
}

TEST_F(OnDisplay, ButtonsAndWheel) {
  for (MouseButton b : {MouseButton::Left, MouseButton::Middle, MouseButton::Right, MouseButton::Back,
                        MouseButton::Forward}) {
    ASSERT_FALSE(injector_->press_button(b));
    injector_->release_button(b);
  }
  injector_->scroll_vertical(-3, false);
  injector_->scroll_vertical(2, false);
  injector_->scroll_vertical(0, false);
  injector_->scroll_horizontal(-1, false);
  injector_->scroll_horizontal(1, false);
  // Trackpad pixels add up: 20 + 20 make one click down, 12 stay for the next amount.
  injector_->scroll_vertical(20, true);
  injector_->scroll_vertical(20, true);
  injector_->scroll_vertical(-44, true);
  const std::vector<unsigned> expected = {1, 2, 3, 8, 9, 4, 4, 4, 5, 5, 6, 7, 5, 4};
  ASSERT_TRUE(recorder_->wait_for_count(Kind::RawButtonRelease, expected.size()));
  std::vector<unsigned> presses;
  for (auto& e : recorder_->events(Kind::RawButtonPress)) presses.push_back(e.detail);
  EXPECT_EQ(presses, expected);
}

TEST_F(OnDisplay, ModifierFlagsWrapAButtonPress) {
  injector_->modifier_flags = flag::kControl;
  ASSERT_FALSE(injector_->press_button(MouseButton::Left));
  injector_->release_button(MouseButton::Left);
  ASSERT_TRUE(recorder_->wait_for_count(Kind::RawButtonRelease, 1));
  ASSERT_TRUE(recorder_->wait_for_count(Kind::RawKeyRelease, 1));
  std::vector<Kind> order;
  for (auto& e : recorder_->events()) {
    if (e.kind != Kind::RawMotion && e.kind != Kind::WindowKeyPress && e.kind != Kind::WindowKeyRelease) {
      order.push_back(e.kind);
    }
  }
  EXPECT_EQ(order, (std::vector<Kind>{Kind::RawKeyPress, Kind::RawButtonPress, Kind::RawKeyRelease,
                                      Kind::RawButtonRelease}));
}

TEST_F(OnDisplay, ClickCountFollowsTheSeries) {
  zqh_common::ManualClock clock;
  zqh_common::ScopedClock use(clock);
  LogCapture log;
  auto k = Keyjet::create();
  struct Step {
    int after_ms;
    MouseButton button;
    std::int64_t count;
  } steps[] = {
      {0, MouseButton::Left, 1},      // the first press starts a series
      {500, MouseButton::Left, 2},    // 500 is not more than the interval
      {100, MouseButton::Right, 3},   // the series is shared by all buttons
      {501, MouseButton::Left, 1},
      {10, MouseButton::ScrollUp, 2}, // unsupported, but it counts
      {10, MouseButton::Left, 3},
  };
  for (const auto& s : steps) {
    clock.advance(std::chrono::milliseconds(s.after_ms));
    ASSERT_FALSE(k->press_button(s.button));
    k->release_button(s.button);
    EXPECT_EQ(k->click_count(), s.count) << s.after_ms;
  }
  // The unsupported button reaches nothing; its press and its release each say so.
  EXPECT_EQ(log.count("Unsupported button ScrollUp"), 2u);
  ASSERT_TRUE(recorder_->wait_for_count(Kind::RawButtonRelease, 5));
  std::vector<unsigned> presses;
  for (auto& e : recorder_->events(Kind::RawButtonPress)) presses.push_back(e.detail);
  EXPECT_EQ(presses, (std::vector<unsigned>{1, 1, 3, 1, 1}));
}

TEST(NoDisplay, InjectsNothingAndReportsOncePerFiveSeconds) {
  DisplayEnv env(":9999");
  ClockPastEarlierReports clock;
  LogCapture log;
  auto k = Keyjet::create();
  EXPECT_FALSE(k->press_key(Key::Return));
  EXPECT_TRUE(k->press_key(Key::Kanji));
  EXPECT_FALSE(k->press_button(MouseButton::Left));
  EXPECT_FALSE(k->key_is_down(Key::Return));
  k->move_pointer_by(5, 5);
  EXPECT_EQ(k->pointer_location(), (std::pair<std::int32_t, std::int32_t>{0, 0}));

  const std::string up = "Failed to inject Linux Keyjet key-up: event source is not initialized";
  const std::string text = "Failed to inject Linux Keyjet key-sequence: event source is not initialized";
  for (int i = 0; i < 4; ++i) k->release_key(Key::Return);
  k->type_text("e\u0301x");  // two clusters: two failures
  EXPECT_EQ(log.count(up), 1u);
  EXPECT_EQ(log.count(text), 1u);
  clock.advance(std::chrono::seconds(5));
  k->release_key(Key::Return);
  k->type_text("a");
  EXPECT_EQ(log.count(up + " (x4)"), 1u);
  EXPECT_EQ(log.count(text + " (x2)"), 1u);
}

// The child of the large-text test: types 32 MiB of text (with no display) in an address space
// that has 512 MiB more than the process uses before the call.
VANTOR_TEST_HELPER(keyjet_large_text) {
  setenv("DISPLAY", ":9999", 1);
  auto k = Keyjet::create();
  const std::string text(32 << 20, 'a');
  std::ifstream status("/proc/self/status");
  std::string line;
  rlim_t used = 0;
  while (std::getline(status, line)) {
    if (line.starts_with("VmSize:")) used = std::strtoull(line.c_str() + 7, nullptr, 10) * 1024;
  }
  const rlimit limit{used + (rlim_t{512} << 20), RLIM_INFINITY};
  if (used == 0 || setrlimit(RLIMIT_AS, &limit) != 0) return 2;
  k->type_text(text);
  return 0;
}

TEST(NoDisplay, ALargeTextNeedsLittleMoreMemoryThanItsCharacters) {
  if (vantor::testkit::kUnderSanitizer) GTEST_SKIP() << "the sanitizers reserve address space of their own";
  vantor::testkit::ChildProcess child(vantor::testkit::helper_command("keyjet_large_text"),
                                      vantor::testkit::ChildProcess::Output::Discard);
  EXPECT_EQ(child.wait(), 0);
}

}  // namespace
}  // namespace keyjet
