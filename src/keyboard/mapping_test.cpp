// test-label: input
#include "src/keyboard/mapping.h"

#include "libs/base/src/wire/input_rules.h"
#include "libs/zqh_common/src/lib/common.h"
#include "src/keyboard/api.h"
#include "src/keyboard/client_session.h"
#include "tests/fixtures/config_home.h"
#include "tests/fixtures/fake_keyboard_session.h"

#include <gtest/gtest.h>

namespace vantor::keyboard {
namespace {

using keytap::ListenerKey;
using testing::FakeKeyboardSession;

keytap::Event key(ListenerKey k, bool down, std::optional<std::string> text = std::nullopt) {
  keytap::Event e;
  if (down) {
    e.event_type = keytap::KeyPress{k};
  } else {
    e.event_type = keytap::KeyRelease{k};
  }
  e.platform_code = e.position_code = keytap::listener_key_to_xorg_keycode(k).value_or(0);
  if (text) e.unicode = keytap::UnicodeInfo{*text, {}, false};
  return e;
}

std::vector<int> modifiers(const zqh::KeyEvent& e) { return {e.modifiers().begin(), e.modifiers().end()}; }

class KeyMappingTest : public ::testing::Test {
 protected:
  // A session that is also the current one (legacy mode reads the current session's platform).
  std::shared_ptr<FakeKeyboardSession> open(const std::string& platform, const std::string& mode) {
    auto s = std::make_shared<FakeKeyboardSession>(SessionId{0, ++next_id_}, platform, mode);
    add_session(s);
    set_current_session_id(s->id());
    return s;
  }
  void type(FakeKeyboardSession& s, const keytap::Event& e, int lock_modes = 0) {
    process_session_key_event(s.keyboard_mode(), e, lock_modes, s);
  }

  testing::KeyboardRecordsReset reset_;
  std::uint64_t next_id_ = 0;
};

TEST(KeyboardModeText, ParsesExactlyAndFormatsBack) {
  for (const char* text : {"legacy", "map", "translate", "auto"}) {
    const auto mode = base::input::keyboard_mode_from_text(text);
    ASSERT_TRUE(mode) << text;
    EXPECT_EQ(base::input::keyboard_mode_text(*mode), text);
  }
  EXPECT_FALSE(base::input::keyboard_mode_from_text("Map"));
  const std::pair<const char*, int> numbers[] = {
      {"legacy", 0}, {"translate", 2}, {"map", 1}, {"auto", 1}, {"Legacy", 1}, {"", 1}, {"whatever", 1}};
  for (const auto& [text, number] : numbers) EXPECT_EQ(keyboard_mode_number(text), number) << text;
}

TEST(KeyboardModeText, SessionModeIsTheStoredOneWhenThePeerSupportsIt) {
  const auto v = [](const char* text) { return zqh_common::get_version_number(text); };
  struct Case {
    const char* stored;
    std::int64_t version;
    const char* platform;
    const char* mode;
  };
  const Case cases[] = {
      {"translate", v("1.2.0"), "Windows", "translate"}, {"legacy", v("1.1.9"), "Windows", "legacy"},
      {"translate", v("1.1.9"), "Windows", "legacy"},    {"", v("1.5.3"), "Linux", "map"},
      {"Map", v("1.5.3"), "Linux", "map"},               {"", v("1.1.0"), "Mac OS", "legacy"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(session_keyboard_mode(c.stored, c.version, c.platform), c.mode) << c.stored << " " << c.version;
  }
}

TEST_F(KeyMappingTest, LegacyCtrlAltDelAndLockScreenDependOnTheCurrentPeer) {
  struct Case {
    const char* platform;
    keyjet::Key::Variant held1, held2;
    ListenerKey key;
    std::vector<std::string> expected;  // debug strings of the sent events, short form
  };
  auto describe = [](const zqh::KeyEvent& e) {
    std::string s = e.has_control_key() ? zqh::ControlKey_Name(e.control_key()) : std::to_string(e.chr());
    for (int m : e.modifiers()) s += "+" + zqh::ControlKey_Name(static_cast<zqh::ControlKey>(m));
    s += e.down() ? " down" : e.press() ? " press" : " up";
    return s;
  };
  const Case cases[] = {
      {"Windows", keyjet::Key::Alt, keyjet::Key::Control, ListenerKey::Delete, {"CtrlAltDel down"}},
      {"Mac OS", keyjet::Key::Alt, keyjet::Key::Control, ListenerKey::Delete, {"Delete+Alt+Control down"}},
      {"Windows", keyjet::Key::Meta, keyjet::Key::Meta, ListenerKey::KeyL, {"LockScreen down"}},
      {"Linux", keyjet::Key::Meta, keyjet::Key::Meta, ListenerKey::KeyL, {"108+Meta down"}},
  };
  for (const auto& c : cases) {
    auto s = open(c.platform, "legacy");
    reset_.local->set_down(c.held1, true);
    reset_.local->set_down(c.held2, true);
    type(*s, key(c.key, true));
    std::vector<std::string> got;
    for (const auto& e : s->sent()) got.push_back(describe(e));
    EXPECT_EQ(got, c.expected) << c.platform;
    for (const auto& e : s->sent()) EXPECT_EQ(e.mode(), zqh::Legacy);
    reset_.local->set_down(c.held1, false);
    reset_.local->set_down(c.held2, false);
  }
}

TEST_F(KeyMappingTest, LegacyCharactersModifiersAndLocks) {
  struct Case {
    const char* name;
    std::vector<keytap::Event> before;  // pressed first, results ignored
    keytap::Event event;
    int lock_modes;
    std::optional<zqh::ControlKey> control;
    std::uint32_t chr;
    std::vector<int> modifiers;
  };
  const Case cases[] = {
      {"middle dot", {}, key(ListenerKey::BackQuote, true, "\u00b7"), 0, {}, 96, {}},
      {"text wins over position", {}, key(ListenerKey::KeyQ, true, "a"), 0, {}, 'a', {}},
      {"long text uses position", {}, key(ListenerKey::KeyE, true, "\u20ac"), 0, {}, 'e', {}},
      {"Alt itself", {}, key(ListenerKey::Alt, true), 0, zqh::Alt, 0, {}},
      {"AltGr adds Alt", {key(ListenerKey::AltGr, true)}, key(ListenerKey::KeyA, true), 0, {}, 'a', {zqh::Alt}},
      {"caps on a letter", {}, key(ListenerKey::KeyA, true), 6, {}, 'a', {zqh::CapsLock}},
      {"num lock on the keypad", {}, key(ListenerKey::Kp5, true), 6, zqh::Numpad5, 0, {zqh::NumLock}},
      {"shift then caps", {key(ListenerKey::ShiftLeft, true)}, key(ListenerKey::KeyA, false), 2, {}, 'a',
       {zqh::Shift, zqh::CapsLock}},
      {"print screen", {}, key(ListenerKey::PrintScreen, true), 0, zqh::Snapshot, 0, {}},
  };
  for (const auto& c : cases) {
    auto s = open("Linux", "legacy");
    for (const auto& e : c.before) type(*s, e);
    s->clear();
    type(*s, c.event, c.lock_modes);
    const auto sent = s->sent();
    ASSERT_EQ(sent.size(), 1u) << c.name;
    if (c.control) {
      EXPECT_EQ(sent[0].control_key(), *c.control) << c.name;
    } else {
      EXPECT_EQ(sent[0].chr(), c.chr) << c.name;
    }
    EXPECT_EQ(modifiers(sent[0]), c.modifiers) << c.name;
    EXPECT_EQ(sent[0].down(), keytap::is_key_press(c.event)) << c.name;
    (void)held_keys().take_all();
    modifier_key_states().clear();
  }
}

// A dead key types nothing by itself: the character it composes with the next key is what the
// peer gets, not the character at the dead key's position as well.
TEST_F(KeyMappingTest, LegacyDeadKeySendsOnlyTheComposedCharacter) {
  for (const char* platform : {"Linux", "Windows", "Mac OS"}) {
    auto s = open(platform, "legacy");
    keytap::Event dead = key(ListenerKey::Equal, true);
    dead.unicode = keytap::UnicodeInfo{std::nullopt, {}, true};
    type(*s, dead);
    EXPECT_TRUE(s->sent().empty()) << platform;
    type(*s, key(ListenerKey::KeyE, true, "\u00e9"));
    const auto sent = s->sent();
    ASSERT_EQ(sent.size(), 1u) << platform;
    EXPECT_EQ(sent[0].chr(), 0xE9u) << platform;
    EXPECT_TRUE(sent[0].down()) << platform;
  }
}

// A release carries no text: it lets up the character its press sent, not the one at the key's
// US position, which the peer would take for another key (the press's stayed down).
TEST_F(KeyMappingTest, LegacyReleaseSendsTheCharacterOfItsPress) {
  auto s = open("Linux", "legacy");
  type(*s, key(ListenerKey::ControlLeft, true));
  type(*s, key(ListenerKey::KeyM, true, ","));
  type(*s, key(ListenerKey::KeyM, false));
  type(*s, key(ListenerKey::KeyM, false));  // a second release has no press left to follow
  const auto sent = s->sent();
  ASSERT_EQ(sent.size(), 4u);
  EXPECT_EQ(sent[1].chr(), static_cast<std::uint32_t>(','));
  EXPECT_TRUE(sent[1].down());
  EXPECT_EQ(sent[2].chr(), static_cast<std::uint32_t>(','));
  EXPECT_FALSE(sent[2].down());
  EXPECT_EQ(modifiers(sent[2]), std::vector<int>{zqh::Control});
  EXPECT_EQ(sent[3].chr(), static_cast<std::uint32_t>('m'));
}

TEST_F(KeyMappingTest, LegacyDropsLockKeysAndLogsUnknownKeys) {
  auto s = open("Linux", "legacy");
  testkit::LogCapture log;
  for (auto k : {ListenerKey::CapsLock, ListenerKey::ScrollLock, ListenerKey::NumLock, ListenerKey::F13}) {
    type(*s, key(k, true));
  }
  EXPECT_TRUE(s->sent().empty());
  EXPECT_EQ(log.count("Unknown key"), 1u);
}

TEST_F(KeyMappingTest, MapSendsThePeersCodeForTheSamePhysicalKey) {
  struct Case {
    const char* platform;
    ListenerKey key;
    std::uint32_t code;
  };
  const Case cases[] = {
      {"Mac OS", ListenerKey::KeyA, 0},       {" Mac  OS ", ListenerKey::KeyA, 0},
      {"Windows", ListenerKey::KeyA, 0x1E},   {"Linux", ListenerKey::KeyA, 38},
      {"Android", ListenerKey::KeyA, 29},     {"Windows", ListenerKey::MetaLeft, 0xE05B},
      {"Mac OS", ListenerKey::MetaLeft, 55},  {"Linux", ListenerKey::Pause, 127},
  };
  for (const auto& c : cases) {
    auto s = open(c.platform, "map");
    type(*s, key(c.key, true));
    type(*s, key(c.key, false));
    const auto sent = s->sent();
    ASSERT_EQ(sent.size(), 2u) << c.platform;
    for (int i = 0; i < 2; ++i) {
      EXPECT_EQ(sent[i].chr(), c.code) << c.platform;
      EXPECT_EQ(sent[i].mode(), zqh::Map);
      EXPECT_EQ(sent[i].down(), i == 0);
      EXPECT_TRUE(sent[i].modifiers().empty());
    }
  }
}

TEST_F(KeyMappingTest, MapSendsPauseToWindowsAsAControlKeyWithTheHeldModifiers) {
  auto s = open("Windows", "map");
  type(*s, key(ListenerKey::ControlLeft, true));
  s->clear();
  type(*s, key(ListenerKey::Pause, true));
  const auto sent = s->sent();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].control_key(), zqh::Pause);
  EXPECT_EQ(sent[0].mode(), zqh::Legacy);
  EXPECT_TRUE(sent[0].down());
  EXPECT_EQ(modifiers(sent[0]), std::vector<int>{zqh::Control});
}

// The local code is an X11 keycode; a peer must get what the same key's macOS keycode gives.
TEST_F(KeyMappingTest, X11KeycodesGiveTheSamePeerCodesAsMacKeycodes) {
  for (int v = 0; v < ListenerKey::kVariantCount; ++v) {
    const ListenerKey k(static_cast<ListenerKey::Variant>(v));
    const auto mac = keytap::listener_key_to_mac_keycode(k);
    const auto x11 = keytap::listener_key_to_xorg_keycode(k);
    // Keys that share an X11 keycode with another key (Lang1 and Hangul) are that other key here.
    if (!mac || !x11 || k.variant == ListenerKey::Unknown || keytap::xorg_keycode_to_listener_key(*x11) != k) continue;
    const auto m = static_cast<std::uint16_t>(*mac);
    keytap::Event e = key(k, true);
    const std::pair<const char*, std::optional<std::uint32_t>> peers[] = {
        {"macos", *mac},
        {"windows", keytap::mac_keycode_to_win_scancode(m, keytap::KeyboardLayoutType::Ansi)},
        {"android", keytap::mac_keycode_to_android_code(m, keytap::KeyboardLayoutType::Ansi)},
        {"linux", keytap::mac_keycode_to_linux_code(m, keytap::KeyboardLayoutType::Ansi)},
    };
    for (const auto& [peer, expected] : peers) {
      const auto events = key_event_to_peer_events(peer, e, zqh::Map, false, 0);
      if (k.variant == ListenerKey::Pause && std::string_view(peer) == "windows") continue;
      if (!expected) {
        EXPECT_TRUE(events.empty()) << keytap::to_string(k) << " to " << peer;
        continue;
      }
      ASSERT_EQ(events.size(), 1u) << keytap::to_string(k) << " to " << peer;
      EXPECT_EQ(events[0].chr(), *expected) << keytap::to_string(k) << " to " << peer;
    }
  }
}

TEST_F(KeyMappingTest, MapToAMacOnAnIsoKeyboardSwapsTheSectionKeys) {
  reset_.local->set_layout(keytap::KeyboardLayoutType::Iso);
  const auto backquote = key_event_to_peer_events("macos", key(ListenerKey::BackQuote, true), zqh::Map, false, 0);
  const auto section = key_event_to_peer_events("macos", key(ListenerKey::IntlBackslash, true), zqh::Map, false, 0);
  ASSERT_EQ(backquote.size(), 1u);
  ASSERT_EQ(section.size(), 1u);
  EXPECT_EQ(backquote[0].chr(), 10u);
  EXPECT_EQ(section[0].chr(), 50u);
}

TEST_F(KeyMappingTest, TranslateSendsTextOrFallsBackToMap) {
  auto s = open("Windows", "translate");
  type(*s, key(ListenerKey::KeyE, true, "\u00e9"));
  type(*s, key(ListenerKey::KeyE, false, "\u00e9"));
  auto sent = s->sent();
  ASSERT_EQ(sent.size(), 2u);
  for (const auto& e : sent) {
    EXPECT_EQ(e.seq(), "\u00e9");
    EXPECT_TRUE(e.down());
    EXPECT_EQ(e.mode(), zqh::Translate);
  }

  s->clear();
  left_option_down() = true;
  type(*s, key(ListenerKey::KeyE, true, "\u00e9"));
  sent = s->sent();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].chr(), 0x12u);
  EXPECT_EQ(sent[0].mode(), zqh::Translate);
  left_option_down() = false;

  s->clear();
  type(*s, key(ListenerKey::Kp7, true, "7"), kNumLockBit);
  type(*s, key(ListenerKey::KeyA, true, "a"), kCapsLockBit);
  sent = s->sent();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].chr(), 0x47u);
  EXPECT_EQ(modifiers(sent[0]), std::vector<int>{zqh::NumLock});
  EXPECT_EQ(sent[1].seq(), "a");
  EXPECT_TRUE(sent[1].modifiers().empty());
}

TEST_F(KeyMappingTest, TranslateSkipsAltGrAndPendingDeadKeys) {
  auto s = open("Linux", "translate");
  keytap::Event dead = key(ListenerKey::Quote, true, "'");
  dead.unicode->is_dead = true;
  type(*s, key(ListenerKey::AltGr, true));
  type(*s, dead);
  EXPECT_TRUE(s->sent().empty());

  // With the left Alt held a dead key goes on as a physical key, except to a Mac.
  left_option_down() = true;
  type(*s, dead);
  ASSERT_EQ(s->sent().size(), 1u);
  EXPECT_EQ(s->sent()[0].chr(), 48u);
  auto mac = open("Mac OS", "translate");
  type(*mac, dead);
  EXPECT_TRUE(mac->sent().empty());
}

TEST_F(KeyMappingTest, RepeatedModifierPressIsNotSentAgain) {
  auto s = open("Linux", "map");
  type(*s, key(ListenerKey::ShiftLeft, true));
  type(*s, key(ListenerKey::ShiftLeft, true));
  type(*s, key(ListenerKey::ShiftLeft, false));
  const auto sent = s->sent();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_TRUE(sent[0].down());
  EXPECT_FALSE(sent[1].down());
}

TEST_F(KeyMappingTest, RecordsFollowPressesAndReleases) {
  auto s = open("Linux", "map");
  type(*s, key(ListenerKey::ControlRight, true));
  type(*s, key(ListenerKey::KeyX, true));
  EXPECT_TRUE(modifier_key_states().is_down(ListenerKey::ControlRight));
  EXPECT_TRUE(held_keys().contains(ListenerKey::KeyX));
  EXPECT_EQ(current_modifier_flags({.shift = true}), (ModifierFlags{.ctrl = true, .shift = true}));
  type(*s, key(ListenerKey::KeyX, false));
  type(*s, key(ListenerKey::ControlRight, false));
  EXPECT_FALSE(modifier_key_states().is_down(ListenerKey::ControlRight));
  EXPECT_TRUE(held_keys().snapshot().empty());
}

TEST(KeyEvents, CtrlAltDelAndAppendedModifiers) {
  const auto windows = ctrl_alt_del_event("Windows");
  EXPECT_EQ(windows.control_key(), zqh::CtrlAltDel);
  EXPECT_TRUE(windows.down());
  EXPECT_TRUE(windows.modifiers().empty());
  const auto other = ctrl_alt_del_event("windows");
  EXPECT_EQ(other.control_key(), zqh::Delete);
  EXPECT_TRUE(other.press());
  EXPECT_EQ(modifiers(other), (std::vector<int>{zqh::Alt, zqh::Control}));

  zqh::KeyEvent rwin;
  rwin.set_control_key(zqh::RWin);
  append_modifiers(rwin, {true, true, true, true});
  EXPECT_EQ(modifiers(rwin), (std::vector<int>{zqh::Alt, zqh::Shift, zqh::Control}));

  zqh::KeyEvent swapped;
  swapped.set_control_key(zqh::Control);
  swapped.add_modifiers(zqh::Meta);
  swapped.add_modifiers(zqh::Shift);
  swap_control_command(swapped);
  EXPECT_EQ(swapped.control_key(), zqh::Meta);
  EXPECT_EQ(modifiers(swapped), (std::vector<int>{zqh::Control, zqh::Shift}));
}

TEST_F(KeyMappingTest, UserInterfaceKeysReachTheirSession) {
  auto s = open("Windows", "translate");
  wire_session_handle_ui_key_event(s->id(), "a", 0x04, 0, true);
  wire_session_handle_ui_key_event(s->id(), "ui_key", 128, 0, true);
  wire_session_handle_ui_key_event(SessionId{9, 9}, "a", 0x04, 0, true);
  wire_session_handle_ui_raw_key_event(s->id(), "", 38, 38, 0, false);
  wire_session_handle_ui_raw_key_event(s->id(), "", -1, 38, 0, true);
  s->set_mode("map");
  wire_session_handle_ui_raw_key_event(s->id(), "", 38, 38, 0, true);
  const auto sent = s->sent();
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_EQ(sent[0].seq(), "a");
  EXPECT_EQ(sent[1].chr(), 0x1Eu);  // translate without text: the physical key
  EXPECT_FALSE(sent[1].down());
  EXPECT_EQ(sent[2].chr(), 0x1Eu);
  EXPECT_EQ(sent[2].mode(), zqh::Map);
  EXPECT_EQ(s->media(), (std::vector<std::pair<std::uint32_t, bool>>{{128, true}}));
}

// Keys whose usage no key stands for (the Cut, Copy and Paste keys of some keyboards) have no
// keycode here: nothing reaches the peer, rather than the key whose keycode equals the usage.
TEST_F(KeyMappingTest, UserInterfaceKeysWithoutAKeySendNothing) {
  struct Case {
    const char* platform;
    const char* mode;
  } cases[] = {{"Linux", "map"}, {"Windows", "map"}, {"Mac OS", "map"}, {"Linux", "translate"}, {"Windows", "legacy"}};
  constexpr std::uint32_t kCut = 0x7B, kCopy = 0x7C, kPaste = 0x7D;
  for (const auto& c : cases) {
    auto s = open(c.platform, c.mode);
    for (const auto usage : {kCut, kCopy, kPaste}) {
      wire_session_handle_ui_key_event(s->id(), "", usage, 0, true);
      wire_session_handle_ui_key_event(s->id(), "", usage, 0, false);
    }
    const auto sent = s->sent();
    EXPECT_TRUE(sent.empty()) << c.platform << ", " << c.mode << ": " << (sent.empty() ? "" : sent[0].ShortDebugString());
  }
}

}  // namespace
}  // namespace vantor::keyboard
