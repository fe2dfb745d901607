// test-label: input
#include "libs/keytap/src/x11/key_text.h"

#include <gtest/gtest.h>
#include <xkbcommon/xkbcommon.h>

#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace keytap::x11 {
namespace {

// X11 keycodes of the evdev keyboard model.
constexpr std::uint32_t kA = 38, kE = 26, kX = 53, kY = 29, kZ = 52, kOne = 10, kMinus = 20, kQuote = 48;
constexpr std::uint32_t kCtrl = 37, kSuper = 133, kAltGr = 108, kCaps = 66, kReturn = 36, kEscape = 9, kTab = 23,
                        kBackspace = 22;

UnicodeInfo text(const std::string& utf8) { return {utf8, *utf16_units(utf8), false}; }
UnicodeInfo dead() { return {std::nullopt, {}, true}; }

struct Step {
  bool down;
  std::uint32_t keycode;
  std::optional<UnicodeInfo> expected = std::nullopt;  // presses only
};
Step press(std::uint32_t keycode, std::optional<UnicodeInfo> expected = std::nullopt) { return {true, keycode, expected}; }
Step release(std::uint32_t keycode) { return {false, keycode}; }

struct Case {
  const char* name;
  const char* layout;
  const char* variant;
  std::vector<Step> steps;
};

class KeyTextTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_NE(context_, nullptr); }
  void TearDown() override { xkb_context_unref(context_); }

  std::unique_ptr<KeyText> key_text(const char* layout, const char* variant) {
    xkb_rule_names names{"evdev", "pc105", layout, variant, ""};
    xkb_keymap* keymap = xkb_keymap_new_from_names(context_, &names, XKB_KEYMAP_COMPILE_NO_FLAGS);
    EXPECT_NE(keymap, nullptr) << layout << " " << variant;
    auto result = std::make_unique<KeyText>(context_);
    if (keymap) result->set_keymap(keymap, xkb_state_new(keymap));
    return result;
  }

  void play(const Case& c) {
    auto kt = key_text(c.layout, c.variant);
    for (std::size_t i = 0; i < c.steps.size(); ++i) {
      const Step& step = c.steps[i];
      if (!step.down) {
        kt->release(step.keycode);
        continue;
      }
      EXPECT_EQ(kt->press(step.keycode), step.expected) << c.name << ", step " << i << ", keycode " << step.keycode;
    }
  }

  xkb_context* context_ = xkb_context_new(XKB_CONTEXT_NO_FLAGS);
};

TEST_F(KeyTextTest, PressesGiveTheTextOfTheLayoutAndTheHeldModifiers) {
  setenv("LC_ALL", "en_US.UTF-8", 1);
  const std::vector<Case> cases = {
      {"plain letter", "us", "", {press(kA, text("a")), release(kA)}},
      {"shift gives the upper case but no text of its own",
       "us", "", {press(50), press(kA, text("A")), release(kA), release(50), press(kA, text("a"))}},
      {"right shift", "us", "", {press(62), press(kA, text("A"))}},
      {"control held: a shortcut, no text",
       "us", "", {press(kCtrl), press(kA), release(kA), release(kCtrl), press(kA, text("a"))}},
      {"super held: no text", "us", "", {press(kSuper), press(kA)}},
      {"delete and control characters give nothing",
       "us", "", {press(119), press(kReturn), press(kEscape), press(kTab), press(kBackspace)}},
      {"caps lock locks the upper case", "us", "", {press(kCaps), release(kCaps), press(kA, text("A"))}},
      {"dead key then its letter", "us", "intl", {press(kQuote, dead()), release(kQuote), press(kE, text("é"))}},
      {"shift between the dead key and the letter",
       "us", "intl", {press(kQuote, dead()), press(50), press(kE, text("É"))}},
      {"a letter without a composition types itself",
       "us", "intl", {press(kQuote, dead()), press(kX, text("x")), press(kE, text("e"))}},
      {"de: swapped y and z, sharp s, AltGr euro",
       "de", "", {press(kY, text("z")), press(kZ, text("y")), press(kMinus, text("ß")), press(kAltGr),
                  press(kE, text("€"))}},
      {"fr: the A position and the digit row",
       "fr", "", {press(24, text("a")), press(kOne, text("&")), press(50), press(kOne, text("1"))}},
  };
  for (const Case& c : cases) play(c);
  unsetenv("LC_ALL");
}

TEST_F(KeyTextTest, AnUnknownLocaleStillComposesWithTheDefaultTable) {
  setenv("LC_ALL", "xx_YY.UTF-8", 1);
  play({"fallback compose table", "us", "intl", {press(kQuote, dead()), press(kE, text("é"))}});
  unsetenv("LC_ALL");
}

TEST_F(KeyTextTest, ANewKeymapForgetsAPendingDeadKey) {
  auto kt = key_text("us", "intl");
  EXPECT_EQ(kt->press(kQuote), dead());
  kt->release(kQuote);
  xkb_rule_names names{"evdev", "pc105", "us", "intl", ""};
  xkb_keymap* keymap = xkb_keymap_new_from_names(context_, &names, XKB_KEYMAP_COMPILE_NO_FLAGS);
  kt->set_keymap(keymap, xkb_state_new(keymap));
  EXPECT_EQ(kt->press(kE), text("e"));
}

TEST(KeyTextWithoutKeymap, GivesNoText) {
  xkb_context* context = xkb_context_new(XKB_CONTEXT_NO_FLAGS);
  {
    KeyText kt(context);
    EXPECT_EQ(kt.press(kA), std::nullopt);
    kt.release(kA);
  }
  xkb_context_unref(context);
}

TEST(Utf16Units, EncodesWholeCodePointsAndRefusesBrokenText) {
  struct {
    std::string utf8;
    std::optional<std::vector<std::uint16_t>> units;
  } cases[] = {
      {"a", std::vector<std::uint16_t>{0x61}},
      {"é", std::vector<std::uint16_t>{0xE9}},
      {"€", std::vector<std::uint16_t>{0x20AC}},
      {"\xF0\x9F\x98\x80", std::vector<std::uint16_t>{0xD83D, 0xDE00}},  // U+1F600
      {"e\xCC\x81", std::vector<std::uint16_t>{0x65, 0x301}},
      {"\xC3", std::nullopt},              // cut short
      {"\xC0\xAF", std::nullopt},          // overlong
      {"\xED\xA0\x80", std::nullopt},      // a surrogate
      {"\xF4\x90\x80\x80", std::nullopt},  // above U+10FFFF
      {"\xFF", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(utf16_units(c.utf8), c.units) << c.utf8;
}

}  // namespace
}  // namespace keytap::x11
