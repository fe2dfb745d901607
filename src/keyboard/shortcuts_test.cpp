// test-label: input
#include "src/keyboard/shortcuts.h"

#include "libs/zqh_common/src/config/local_config.h"
#include "src/keyboard/api.h"
#include "tests/fixtures/fake_keyboard_session.h"

#include <gtest/gtest.h>

namespace vantor::keyboard {
namespace {

using keytap::ListenerKey;
using testing::FakeKeyboardSession;

using testing::key;

// "Control_L down" for a Linux peer in map mode (X11 keycodes).
std::string describe(const zqh::KeyEvent& e) {
  if (e.has_seq()) return e.seq();
  return std::to_string(e.chr()) + (e.down() ? " down" : " up");
}
std::vector<std::string> describe(const std::vector<zqh::KeyEvent>& events) {
  std::vector<std::string> out;
  for (const auto& e : events) out.push_back(describe(e));
  return out;
}

constexpr auto kCtrl = ListenerKey::ControlLeft;   // "primary"
constexpr auto kSuper = ListenerKey::MetaLeft;     // "ctrl"
constexpr auto kAlt = ListenerKey::Alt;
constexpr auto kShift = ListenerKey::ShiftLeft;

class ShortcutTest : public ::testing::Test {
 protected:
  void configure(const std::string& json) {
    zqh_common::config::LocalConfig::set_option("keyboard-shortcuts", json);
    reload_keyboard_shortcuts();
  }
  void enable_defaults() {
    configure(R"({"enabled":true,"bindings":)" + default_keyboard_shortcuts_json() + "}");
  }
  std::shared_ptr<FakeKeyboardSession> open(const std::string& platform = "Linux") {
    auto s = std::make_shared<FakeKeyboardSession>(SessionId{1, ++next_id_}, platform, "map");
    add_session(s);
    return s;
  }
  void type(FakeKeyboardSession& s, ListenerKey k, bool down) {
    process_session_key_event(s.keyboard_mode(), key(k, down), 0, s);
  }
  void press(FakeKeyboardSession& s, std::initializer_list<ListenerKey> keys) {
    for (auto k : keys) type(s, k, true);
  }
  static std::vector<std::string> actions(const FakeKeyboardSession& s) {
    std::vector<std::string> out;
    for (const auto& p : s.pushed()) {
      EXPECT_EQ(p["name"], "shortcut_triggered");
      out.push_back(p["fields"]["action"]);
    }
    return out;
  }

  testing::KeyboardRecordsReset reset_;
  std::uint64_t next_id_ = 0;
};

TEST(ShortcutConfig, ParsesBothFormsAndRefusesBadOnes) {
  const Binding p{"screenshot", {BindingModifier::Primary, BindingModifier::Shift}, "p"};
  struct Case {
    const char* json;
    std::optional<Bindings> expected;  // nothing: an error
  };
  const Case cases[] = {
      {R"({"enabled":true})", Bindings{true, false, {}}},
      {R"({"enabled":true,"pass_through":true,"bindings":[{"action":"screenshot","mods":["primary","shift"],"key":"p","x":1}],"other":2})",
       Bindings{true, true, {p}}},
      {R"([true,false,[["screenshot",["primary","shift"],"p"]]])", Bindings{true, false, {p}}},
      {R"([true])", Bindings{true, false, {}}},
      {R"([])", Bindings{}},
      {R"({"enabled":true,"enabled":false})", std::nullopt},
      {R"({"bindings":[{"action":"a","action":"b","mods":[],"key":"p"}]})", std::nullopt},
      {R"({"bindings":[{"mods":["alt"],"key":"p"}]})", std::nullopt},
      {R"({"bindings":[{"action":"a","mods":["meta"],"key":"p"}]})", std::nullopt},
      {R"({"enabled":"yes"})", std::nullopt},
      {R"([true,false,[],4])", std::nullopt},
      {R"({"enabled":true)", std::nullopt},
      {R"("text")", std::nullopt},
  };
  for (const auto& c : cases) {
    if (c.expected) {
      EXPECT_EQ(parse_bindings(c.json), *c.expected) << c.json;
    } else {
      EXPECT_THROW(parse_bindings(c.json), std::invalid_argument) << c.json;
    }
  }
}

TEST(ShortcutConfig, DefaultBindingsText) {
  const std::string mods = R"("mods":["primary","alt","shift"])";
  std::string expected = "[";
  for (const auto& [action, k] : std::vector<std::pair<std::string, std::string>>{
           {"send_ctrl_alt_del", "delete"}, {"toggle_fullscreen", "enter"}, {"switch_display_next", "arrow_right"},
           {"switch_display_prev", "arrow_left"}, {"screenshot", "p"}, {"toggle_show_remote_cursor", "m"},
           {"toggle_mute", "s"}, {"toggle_block_input", "i"}, {"toggle_chat", "c"}}) {
    if (expected.size() > 1) expected += ",";
    expected += R"({"action":")" + action + R"(",)" + mods + R"(,"key":")" + k + R"("})";
  }
  expected += "]";
  EXPECT_EQ(wire_main_get_default_keyboard_shortcuts(), expected);
  EXPECT_EQ(parse_bindings("[true,false," + expected + "]").bindings.size(), 9u);
}

TEST(ShortcutConfig, ActionsByPlatform) {
  struct Case {
    const char* platform;
    const char* action;
    bool flag;
    bool available;
  };
  const Case cases[] = {
      {"macos", "toggle_relative_mouse_mode", false, true}, {"macos", "toggle_relative_mouse_mode", true, false},
      {"android", "toggle_relative_mouse_mode", false, false}, {"macos", "close_tab", false, true},
      {"ios", "screenshot", false, false},                  {"macos", "reset_canvas", false, false},
      {"android", "reset_canvas", false, true},             {"ios", "toggle_recording", false, false},
      {"android", "toggle_voice_call", false, true},        {"ios", "toggle_chat", false, true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_shortcut_action_available(c.platform, c.action, c.flag), c.available) << c.platform << " " << c.action;
  }
}

TEST_F(ShortcutTest, ReloadDropsUnavailableActionsAndDisablesOnBadText) {
  configure(R"({"enabled":true,"bindings":[["reset_canvas",["primary"],"r"],["screenshot",["primary"],"p"]]})");
  auto s = open();
  press(*s, {kCtrl});
  EXPECT_FALSE(match_shortcut_binding(key(ListenerKey::KeyR, true)));
  EXPECT_EQ(match_shortcut_binding(key(ListenerKey::KeyP, true)), "screenshot");

  testkit::LogCapture log;
  configure(R"({"enabled":true,"enabled":true})");
  EXPECT_FALSE(match_shortcut_binding(key(ListenerKey::KeyP, true)));
  EXPECT_EQ(log.count("Failed to parse keyboard shortcut config: "), 1u);
}

TEST_F(ShortcutTest, MatchingNeedsTheExactModifierSet) {
  configure(R"({"enabled":true,"bindings":[["empty",[],"p"],["screenshot",["primary","alt","shift"],"p"],["chat",["ctrl"],"f5"]]})");
  auto s = open();
  EXPECT_FALSE(match_shortcut_binding(key(ListenerKey::KeyP, true)));  // nothing held: an empty list never fires
  press(*s, {kCtrl, kShift});
  EXPECT_FALSE(match_shortcut_binding(key(ListenerKey::KeyP, true)));
  press(*s, {ListenerKey::AltGr});
  EXPECT_EQ(match_shortcut_binding(key(ListenerKey::KeyP, true)), "screenshot");
  EXPECT_FALSE(match_shortcut_binding(key(ListenerKey::KeyP, false)));
  EXPECT_FALSE(match_shortcut_binding(key(ListenerKey::KpReturn, true)));
  modifier_key_states().clear();
  press(*s, {kSuper});
  EXPECT_EQ(match_shortcut_binding(key(ListenerKey::F5, true)), "chat");

  for (const char* config : {R"({"enabled":false,"bindings":[["screenshot",["ctrl"],"p"]]})",
                             R"({"enabled":true,"pass_through":true,"bindings":[["screenshot",["ctrl"],"p"]]})"}) {
    configure(config);
    EXPECT_FALSE(match_shortcut_binding(key(ListenerKey::KeyP, true))) << config;
  }
}

TEST_F(ShortcutTest, FiringReleasesModifiersOnThePeerAndRestoresThemBeforeTheNextKey) {
  enable_defaults();
  auto s = open();
  press(*s, {kCtrl, kAlt, kShift});
  s->clear();
  type(*s, ListenerKey::Return, true);
  type(*s, ListenerKey::Return, true);  // repeat
  type(*s, ListenerKey::Return, false);
  EXPECT_EQ(actions(*s), std::vector<std::string>{"toggle_fullscreen"});
  auto released = describe(s->sent());
  std::sort(released.begin(), released.end());
  EXPECT_EQ(released, (std::vector<std::string>{"37 up", "50 up", "64 up"}));

  s->clear();
  type(*s, ListenerKey::KeyA, true);
  auto sent = describe(s->sent());
  ASSERT_EQ(sent.size(), 4u);
  EXPECT_EQ(sent.back(), "38 down");
  sent.pop_back();
  std::sort(sent.begin(), sent.end());
  EXPECT_EQ(sent, (std::vector<std::string>{"37 down", "50 down", "64 down"}));

  // Restored once only.
  s->clear();
  type(*s, ListenerKey::KeyA, false);
  type(*s, ListenerKey::KeyB, true);
  EXPECT_EQ(describe(s->sent()), (std::vector<std::string>{"38 up", "56 down"}));
}

TEST_F(ShortcutTest, ModifierReleasedAfterTheShortcutIsNotRestored) {
  enable_defaults();
  auto s = open();
  press(*s, {kCtrl, kAlt, kShift});
  type(*s, ListenerKey::KeyP, true);
  type(*s, ListenerKey::KeyP, false);
  type(*s, kShift, false);
  s->clear();
  type(*s, ListenerKey::KeyA, true);
  auto sent = describe(s->sent());
  ASSERT_EQ(sent.size(), 3u);
  std::sort(sent.begin(), sent.end());
  EXPECT_EQ(sent, (std::vector<std::string>{"37 down", "38 down", "64 down"}));
}

TEST_F(ShortcutTest, ReleaseActionsFireAtTheReleaseOfTheirSessionOnly) {
  enable_defaults();
  auto s = open();
  press(*s, {kCtrl, kAlt, kShift});
  type(*s, ListenerKey::KeyC, true);
  EXPECT_TRUE(actions(*s).empty());
  type(*s, ListenerKey::KeyC, false);
  EXPECT_EQ(actions(*s), std::vector<std::string>{"toggle_chat"});

  auto closed = open();
  press(*closed, {kCtrl, kAlt, kShift});
  type(*closed, ListenerKey::KeyC, true);
  remove_session(closed->id());
  clear_session_shortcut_state(closed->id());
  type(*closed, ListenerKey::KeyC, false);
  EXPECT_TRUE(actions(*closed).empty());
  EXPECT_FALSE(held_keys().contains(kCtrl));
}

TEST_F(ShortcutTest, ActionsThatReleaseHeldKeysFirst) {
  enable_defaults();
  auto s = open();
  press(*s, {ListenerKey::KeyX, kCtrl, kAlt, kShift});
  s->clear();
  type(*s, ListenerKey::Delete, true);
  const auto sent = describe(s->sent());
  ASSERT_FALSE(sent.empty());
  EXPECT_EQ(sent.front(), "53 up");
  EXPECT_FALSE(held_keys().contains(ListenerKey::KeyX));
  EXPECT_EQ(actions(*s), std::vector<std::string>{"send_ctrl_alt_del"});
}

TEST_F(ShortcutTest, KeysAlreadySentAreNeverMatched) {
  configure(R"({"enabled":true,"bindings":[["screenshot",["primary"],"p"]]})");
  auto s = open();
  type(*s, ListenerKey::KeyP, true);
  type(*s, kCtrl, true);
  type(*s, ListenerKey::KeyP, true);  // auto-repeat of a key that went to the peer
  EXPECT_TRUE(actions(*s).empty());
  EXPECT_EQ(describe(s->sent()).back(), "33 down");
}

TEST_F(ShortcutTest, WindowsPeerGetsAGuardControlAroundAltAndWindowsReleases) {
  struct Case {
    const char* name;
    bool swap;
    std::vector<ListenerKey> held;
    std::vector<std::string> mods;
    std::optional<std::uint32_t> guard;
  };
  const Case cases[] = {
      {"alt and super", false, {kAlt, kSuper}, {"alt", "ctrl"}, 29},
      {"swapped alt and control", true, {kAlt, kCtrl}, {"alt", "primary"}, 57435},
      {"swapped alt and super", true, {kAlt, kSuper}, {"alt", "ctrl"}, std::nullopt},
      {"with shift", false, {kAlt, kShift}, {"alt", "shift"}, std::nullopt},
  };
  for (const auto& c : cases) {
    nlohmann::json mods = c.mods;
    configure(R"({"enabled":true,"bindings":[["screenshot",)" + mods.dump() + R"(,"p"]]})");
    auto s = open("Windows");
    s->set_toggle("allow_swap_key", c.swap);
    for (auto k : c.held) type(*s, k, true);
    s->clear();
    type(*s, ListenerKey::KeyP, true);
    const auto sent = s->sent();
    EXPECT_EQ(actions(*s), std::vector<std::string>{"screenshot"}) << c.name;
    if (c.guard) {
      ASSERT_EQ(sent.size(), 4u) << c.name;
      EXPECT_EQ(describe(sent.front()), std::to_string(*c.guard) + " down") << c.name;
      EXPECT_EQ(describe(sent.back()), std::to_string(*c.guard) + " up") << c.name;
      EXPECT_EQ(sent.front().mode(), zqh::Map);
    } else {
      ASSERT_EQ(sent.size(), 2u) << c.name;
      for (const auto& e : sent) EXPECT_FALSE(e.down()) << c.name;
    }
    for (auto k : c.held) type(*s, k, false);
    type(*s, ListenerKey::KeyP, false);
  }
}

TEST_F(ShortcutTest, ViewOnlyForgetsTriggersWhileTheGrabIsNotUsed) {
  enable_defaults();
  auto s = open();
  press(*s, {kCtrl, kAlt, kShift});
  type(*s, ListenerKey::KeyC, true);
  wire_session_option_toggled(s->id(), "view-only", true);
  s->clear();
  type(*s, ListenerKey::KeyC, false);  // no longer a trigger: reaches the peer
  EXPECT_TRUE(actions(*s).empty());
  EXPECT_EQ(describe(s->sent()), std::vector<std::string>{"54 up"});
}

}  // namespace
}  // namespace vantor::keyboard
