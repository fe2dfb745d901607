// test-label: input
// The control-key map against the protocol's control keys, the modifier keys, the key names and
// the login errors with boxes of their own.
#include "src/core_main/process_tables.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>

namespace vantor::core_main {
namespace {

TEST(ControlKeyMap, EveryControlKeyPressesTheKeyOfItsName) {
  const std::map<std::string, std::string> renamed = {
      {"Menu", "Alt"}, {"RShift", "RightShift"}, {"RControl", "RightControl"}, {"RAlt", "RightAlt"}};
  const std::set<std::string> not_injected = {"Unknown", "VolumeMute", "VolumeUp",  "VolumeDown",
                                              "Power",   "CtrlAltDel", "LockScreen"};
  std::set<keyjet::Key> reached;
  for (int value = 0; value <= 200; ++value) {
    if (!zqh::ControlKey_IsValid(value)) continue;
    auto control = static_cast<zqh::ControlKey>(value);
    const std::string name = zqh::ControlKey_Name(control);
    auto key = control_key_to_key(control);
    if (not_injected.count(name)) {
      EXPECT_EQ(key, std::nullopt) << name;
      continue;
    }
    ASSERT_TRUE(key) << name;
    auto it = renamed.find(name);
    EXPECT_EQ(to_string(*key), it == renamed.end() ? name : it->second);
    reached.insert(*key);
  }
  for (auto unreached : {keyjet::Key::Command, keyjet::Key::Super, keyjet::Key::Windows, keyjet::Key::VolumeUp,
                         keyjet::Key::VolumeDown, keyjet::Key::Mute, keyjet::Key::Layout, keyjet::Key::Raw}) {
    EXPECT_FALSE(reached.count(unreached)) << variant_name(unreached);
  }
  // Every other named key is reached.
  EXPECT_EQ(reached.size(), std::size_t{keyjet::Key::kVariantCount - 8});
}

TEST(ModifierKeys, TheEightModifiersAndNothingElse) {
  std::set<std::string> modifiers;
  for (int i = 0; i < keytap::ListenerKey::kVariantCount; ++i) {
    keytap::ListenerKey key(static_cast<keytap::ListenerKey::Variant>(i));
    if (is_modifier_key(key)) modifiers.insert(to_string(key));
  }
  EXPECT_EQ(modifiers, (std::set<std::string>{"Alt", "AltGr", "ControlLeft", "ControlRight", "MetaLeft", "MetaRight",
                                              "ShiftLeft", "ShiftRight"}));
  EXPECT_FALSE(is_modifier_key(keytap::ListenerKey::unknown(64)));
  EXPECT_FALSE(is_modifier_key(keytap::ListenerKey::CapsLock));
}

TEST(KeyNames, NamesGiveTheirCharacterOrControlKey) {
  struct Case {
    const char* name;
    std::optional<NamedKey> want;
  } cases[] = {
      {"VK_A", U'a'},          {"VK_Z", U'z'},          {"VK_0", U'0'},
      {"VK_9", U'9'},          {"VK_PLUS", U'='},       {"VK_MINUS", U'-'},
      {"VK_BACKSLASH", U'\\'}, {"VK_QUOTE", U'\''},     {"VK_COMMA", U','},
      {"VK_ENTER", zqh::Return}, {"VK_RETURN", zqh::Return}, {"VK_BACK", zqh::Backspace},
      {"VK_MENU", zqh::Alt},   {"VK_CAPITAL", zqh::CapsLock}, {"VK_PRIOR", zqh::PageUp},
      {"VK_NEXT", zqh::PageDown}, {"VK_SNAPSHOT", zqh::Snapshot}, {"VK_F12", zqh::F12},
      {"VK_NUMPAD7", zqh::Numpad7}, {"Apps", zqh::Apps}, {"Meta", zqh::Meta},
      {"RWin", zqh::RWin},     {"RShift", zqh::RShift}, {"CTRL_ALT_DEL", zqh::CtrlAltDel},
      {"LOCK_SCREEN", zqh::LockScreen},
      // Exact names only.
      {"vk_a", std::nullopt},  {"VK_a", std::nullopt},  {"VK_F13", std::nullopt},
      {"VK_", std::nullopt},   {"", std::nullopt},      {"VK_A ", std::nullopt},
      {"a", std::nullopt},     {"META", std::nullopt},  {"VK_EQUALS", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(key_by_name(c.name), c.want) << c.name;
  // The ranges, whole.
  for (char c = 'A'; c <= 'Z'; ++c) EXPECT_EQ(key_by_name(std::string("VK_") + c), NamedKey(char32_t(c - 'A' + 'a')));
  for (char c = '0'; c <= '9'; ++c) EXPECT_EQ(key_by_name(std::string("VK_") + c), NamedKey(char32_t(c)));
  for (int i = 1; i <= 12; ++i) {
    zqh::ControlKey f{};
    ASSERT_TRUE(zqh::ControlKey_Parse("F" + std::to_string(i), &f));
    EXPECT_EQ(key_by_name("VK_F" + std::to_string(i)), NamedKey(f)) << i;
  }
  for (int i = 0; i <= 9; ++i) {
    EXPECT_EQ(key_by_name("VK_NUMPAD" + std::to_string(i)),
              NamedKey(static_cast<zqh::ControlKey>(zqh::Numpad0 + i)))
        << i;
  }
}

TEST(LoginErrorBoxes, TwoErrorsHaveTheirOwnBoxAndKeepTheSession) {
  EXPECT_EQ(login_error_box("Wayland login screen is not supported"),
            (LoginErrorBox{"error", "Login Error", "Login screen using Wayland is not supported", "", true}));
  EXPECT_EQ(login_error_box("No Password Access"),
            (LoginErrorBox{"wait-remote-accept-nook", "Prompt",
                           "Please wait for the remote side to accept your session request...", "", true}));
  for (const char* other : {"Wrong Password", "no password access", "No Password Access ", ""}) {
    EXPECT_EQ(login_error_box(other), std::nullopt) << other;
  }
}

}  // namespace
}  // namespace vantor::core_main
