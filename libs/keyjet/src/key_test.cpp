// test-label: input
// The injection keys: names, printed and JSON forms, and their keycodes in both columns.
#include "libs/keyjet/src/key.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <string>
#include <vector>

namespace keyjet {
namespace {

std::string dump(const auto& value) { return nlohmann::json(value).dump(); }

TEST(KeyJson, EveryVariantRoundTripsByName) {
  for (int i = 0; i < Key::kVariantCount; ++i) {
    Key key = Key(static_cast<Key::Variant>(i));
    if (key.variant == Key::Layout) key = Key::layout(U'q');
    if (key.variant == Key::Raw) key = Key::raw(7);
    auto text = dump(key);
    EXPECT_EQ(nlohmann::json::parse(text).get<Key>(), key) << text;
  }
  for (int i = 0; i < MouseButton::kVariantCount; ++i) {
    MouseButton button(static_cast<MouseButton::Variant>(i));
    EXPECT_EQ(nlohmann::json::parse(dump(button)).get<MouseButton>(), button) << dump(button);
  }
}

TEST(KeyJson, WrittenForms) {
  struct Case {
    Key key;
    std::string json;
  };
  const std::vector<Case> cases = {
      {Key::Alt, R"("Alt")"},
      {Key::F10, R"("F10")"},
      {Key::RightAlt, R"("RightAlt")"},
      {Key::layout(U'a'), R"({"Layout":"a"})"},
      {Key::layout(U'"'), R"({"Layout":"\""})"},
      {Key::layout(U'\x01'), R"({"Layout":"\u0001"})"},
      {Key::layout(U'é'), "{\"Layout\":\"\xC3\xA9\"}"},
      {Key::layout(U'\U0001F600'), "{\"Layout\":\"\xF0\x9F\x98\x80\"}"},
      {Key::raw(0), R"({"Raw":0})"},
      {Key::raw(50), R"({"Raw":50})"},
      {Key::raw(65535), R"({"Raw":65535})"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(dump(c.key), c.json);
    EXPECT_EQ(nlohmann::json::parse(c.json).get<Key>(), c.key) << c.json;
  }
  EXPECT_EQ(dump(MouseButton(MouseButton::Back)), R"("Back")");
  EXPECT_EQ(dump(MouseButton(MouseButton::ScrollRight)), R"("ScrollRight")");
}

TEST(KeyJson, ReaderAcceptsTheOtherSpellings) {
  EXPECT_EQ(nlohmann::json::parse(R"({"Shift":null})").get<Key>(), Key(Key::Shift));
  EXPECT_EQ(nlohmann::json::parse("0").get<Key>(), Key(Key::Alt));
  EXPECT_EQ(nlohmann::json::parse("79").get<Key>(), Key(Key::RightAlt));
  EXPECT_EQ(nlohmann::json::parse(R"({"Back":null})").get<MouseButton>(), MouseButton(MouseButton::Back));
  EXPECT_EQ(nlohmann::json::parse("8").get<MouseButton>(), MouseButton(MouseButton::ScrollRight));
}

TEST(KeyJson, ReaderRejects) {
  struct Case {
    std::string json;
    std::string error_part;  // empty: any error
  };
  const std::vector<Case> key_cases = {
      {R"("alt")", "unknown variant `alt`, expected one of `Alt`, `Backspace`"},
      {R"("Nope")", "`Layout`, `Raw`"},
      {"82", "variant index 0 <= i < 82"},
      {"4294967296", "variant index 0 <= i < 82"},
      {"-1", ""},
      {"80", "newtype variant"},
      {R"("Layout")", "newtype variant"},
      {R"("Raw")", "newtype variant"},
      {R"({"Raw":null})", "newtype variant"},
      {R"({"Raw":65536})", ""},
      {R"({"Raw":-1})", ""},
      {R"({"Raw":1.5})", ""},
      {R"({"Raw":"50"})", ""},
      {R"({"Layout":""})", ""},
      {R"({"Layout":"ab"})", ""},
      {R"({"Layout":"e\u0301"})", ""},
      {R"({"Layout":97})", ""},
      {R"({"Alt":1})", "unit variant"},
      {R"({"Alt":null,"Shift":null})", "single key"},
      {R"({})", "single key"},
      {"true", "string or map"},
      {"[]", "string or map"},
  };
  for (const auto& c : key_cases) {
    try {
      nlohmann::json::parse(c.json).get<Key>();
      ADD_FAILURE() << c.json << " was accepted";
    } catch (const std::exception& e) {
      EXPECT_NE(std::string(e.what()).find(c.error_part), std::string::npos) << c.json << ": " << e.what();
    }
  }
  const std::vector<Case> button_cases = {
      {"9", "variant index 0 <= i < 9"},
      {R"("left")", "unknown variant `left`"},
      {R"({"Left":0})", "unit variant"},
      {"null", ""},
  };
  for (const auto& c : button_cases) {
    try {
      nlohmann::json::parse(c.json).get<MouseButton>();
      ADD_FAILURE() << c.json << " was accepted";
    } catch (const std::exception& e) {
      EXPECT_NE(std::string(e.what()).find(c.error_part), std::string::npos) << c.json << ": " << e.what();
    }
  }
}

TEST(KeyPrint, NamesAndPayloads) {
  EXPECT_EQ(to_string(Key::F10), "F10");
  EXPECT_EQ(to_string(Key::NumpadEnter), "NumpadEnter");
  EXPECT_EQ(to_string(Key::layout(U'a')), "Layout('a')");
  EXPECT_EQ(to_string(Key::layout(U'é')), "Layout('\xC3\xA9')");
  EXPECT_EQ(to_string(Key::raw(65)), "Raw(65)");
  EXPECT_EQ(variant_name(MouseButton::ScrollDown), "ScrollDown");
}

TEST(KeyCodes, KeysInBothColumns) {
  struct Case {
    Key key;
    std::uint16_t mac;
    std::optional<std::uint8_t> x11;
  };
  const std::vector<Case> cases = {
      // The four names of the left command key press one key; only RWin reaches the right one.
      {Key::Meta, 55, 133}, {Key::Command, 55, 133}, {Key::Super, 55, 133}, {Key::Windows, 55, 133},
      {Key::RWin, 54, 134},
      // Left Option is Alt; the right one AltGr.
      {Key::Alt, 58, 64}, {Key::Option, 58, 64}, {Key::RightAlt, 61, 108},
      {Key::Control, 59, 37}, {Key::RightControl, 62, 105}, {Key::Shift, 56, 50}, {Key::RightShift, 60, 62},
      {Key::CapsLock, 57, 66}, {Key::Backspace, 51, 22}, {Key::Delete, 117, 119}, {Key::Return, 36, 36},
      {Key::F1, 122, 67}, {Key::F10, 109, 76}, {Key::F11, 103, 95}, {Key::F12, 111, 96},
      {Key::Numpad0, 82, 90}, {Key::Numpad8, 91, 80}, {Key::Numpad9, 92, 81}, {Key::NumpadEnter, 76, 104},
      {Key::Equals, 81, 125}, {Key::Decimal, 65, 91},
      {Key::VolumeUp, 72, 123}, {Key::VolumeDown, 73, 122}, {Key::Mute, 74, 121},
      {Key::NumLock, 71, 77}, {Key::Clear, 71, std::nullopt},
      {Key::Snapshot, 105, 107}, {Key::Help, 114, 146},
      // PC keys macOS lacks.
      {Key::Insert, kNoKeycode, 118}, {Key::Apps, kNoKeycode, 135}, {Key::Pause, kNoKeycode, 127},
      {Key::Scroll, kNoKeycode, 78}, {Key::Print, kNoKeycode, 107}, {Key::Kana, kNoKeycode, 101},
      {Key::Hangul, kNoKeycode, 130}, {Key::Hanja, kNoKeycode, 131}, {Key::Convert, kNoKeycode, 100},
      {Key::Cancel, kNoKeycode, 231}, {Key::Sleep, kNoKeycode, 150},
      {Key::Junja, kNoKeycode, std::nullopt}, {Key::Final, kNoKeycode, std::nullopt},
      {Key::Kanji, kNoKeycode, std::nullopt}, {Key::Select, kNoKeycode, std::nullopt},
      {Key::Execute, kNoKeycode, std::nullopt}, {Key::Separator, kNoKeycode, std::nullopt},
      // A layout character needs the keymap; a raw code is its own keycode.
      {Key::layout(U'a'), kNoKeycode, std::nullopt},
      {Key::raw(38), 38, 38}, {Key::raw(255), 255, 255}, {Key::raw(0), 0, std::nullopt},
      {Key::raw(7), 7, std::nullopt}, {Key::raw(256), 256, std::nullopt}, {Key::raw(65535), 65535, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(mac_keycode_for_key(c.key), c.mac) << to_string(c.key);
    EXPECT_EQ(x11_keycode_for_key(c.key), c.x11) << to_string(c.key);
  }
}

TEST(KeyCodes, EveryKeyWithAMacKeycodeHasAnX11One) {
  for (int i = 0; i < Key::Layout; ++i) {
    Key key(static_cast<Key::Variant>(i));
    if (key.variant == Key::Clear) continue;  // evdev's Clear lies beyond the X11 range
    if (mac_keycode_for_key(key) != kNoKeycode) {
      EXPECT_TRUE(x11_keycode_for_key(key)) << to_string(key);
    }
  }
}

TEST(KeyCodes, UsPositionsOfCharacters) {
  struct Case {
    char32_t c;
    std::uint16_t mac;
    std::optional<std::uint8_t> x11;
  };
  const std::vector<Case> cases = {
      {U'a', 0, 38}, {U'm', 46, 58}, {U'q', 12, 24}, {U'z', 6, 52},
      {U'0', 29, 19}, {U'1', 18, 10}, {U'5', 23, 14}, {U'9', 25, 18},
      {U'\'', 39, 48}, {U',', 43, 59}, {U'-', 27, 20}, {U'.', 47, 60}, {U'/', 44, 61},
      {U';', 41, 47}, {U'=', 24, 21}, {U'[', 33, 34}, {U'\\', 42, 51}, {U']', 30, 35}, {U'`', 50, 49},
      // Capitals, shifted symbols and anything outside U+0027..U+007A have no entry.
      {U'A', kNoKeycode, std::nullopt}, {U'@', kNoKeycode, std::nullopt}, {U'(', kNoKeycode, std::nullopt},
      {U':', kNoKeycode, std::nullopt}, {U'^', kNoKeycode, std::nullopt}, {U'_', kNoKeycode, std::nullopt},
      {U'&', kNoKeycode, std::nullopt}, {U' ', kNoKeycode, std::nullopt}, {U'{', kNoKeycode, std::nullopt},
      {U'é', kNoKeycode, std::nullopt}, {0, kNoKeycode, std::nullopt}, {0x161, kNoKeycode, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ansi_keycode_for_char(c.c), c.mac) << static_cast<std::uint32_t>(c.c);
    EXPECT_EQ(x11_keycode_for_char(c.c), c.x11) << static_cast<std::uint32_t>(c.c);
  }
}

TEST(Utf8, EncodesAndDecodes) {
  std::string text;
  for (char32_t c : {U'a', U'é', U'€', U'\U0001F600'}) append_utf8(text, c);
  EXPECT_EQ(text, "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80");
  EXPECT_EQ(decode_utf8(text), std::u32string(U"aé€\U0001F600"));
  std::string replaced;
  append_utf8(replaced, 0xD800);
  append_utf8(replaced, 0x110000);
  EXPECT_EQ(replaced, "\xEF\xBF\xBD\xEF\xBF\xBD");
  for (std::string_view bad : {"\xC3", "\xC0\x80", "\xED\xA0\x80", "\xF4\x90\x80\x80", "\x80", "a\xFF"}) {
    EXPECT_FALSE(decode_utf8(bad)) << bad;
  }
  EXPECT_EQ(decode_utf8(""), std::u32string());
}

}  // namespace
}  // namespace keyjet
