// test-label: input
// The control-key map against the protocol's control keys, and the modifier keys.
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

}  // namespace
}  // namespace vantor::core_main
