#include "libs/keyjet/src/key.h"

#include <nlohmann/json.hpp>

#include <array>
#include <stdexcept>

namespace keyjet {
namespace {

constexpr std::array<std::string_view, Key::kVariantCount> kKeyNames = {
    "Alt", "Backspace", "CapsLock", "Command", "Control", "Delete", "DownArrow", "End", "Escape",
    "F1", "F10", "F11", "F12", "F2", "F3", "F4", "F5", "F6", "F7", "F8", "F9",
    "Home", "LeftArrow", "Meta", "Option", "PageDown", "PageUp", "Return", "RightArrow", "Shift",
    "Space", "Super", "Tab", "UpArrow", "Windows",
    "Numpad0", "Numpad1", "Numpad2", "Numpad3", "Numpad4", "Numpad5", "Numpad6", "Numpad7",
    "Numpad8", "Numpad9",
    "Cancel", "Clear", "Pause", "Kana", "Hangul", "Junja", "Final", "Hanja", "Kanji", "Convert",
    "Select", "Print", "Execute", "Snapshot", "Insert", "Help", "Sleep", "Separator", "VolumeUp",
    "VolumeDown", "Mute", "Scroll", "NumLock", "RWin", "Apps", "Multiply", "Add", "Subtract",
    "Decimal", "Divide", "Equals", "NumpadEnter", "RightShift", "RightControl", "RightAlt",
    "Layout", "Raw",
};

constexpr std::array<std::string_view, MouseButton::kVariantCount> kButtonNames = {
    "Left", "Middle", "Right", "Back", "Forward", "ScrollUp", "ScrollDown", "ScrollLeft", "ScrollRight",
};

// Keycodes of both columns by variant: macOS virtual keycode, X11 keycode (0: none).
struct KeyCodes {
  std::uint16_t mac;
  std::uint8_t x11;
};
constexpr KeyCodes kNone{kNoKeycode, 0};

constexpr std::array<KeyCodes, Key::kVariantCount> kKeyCodes = [] {
  std::array<KeyCodes, Key::kVariantCount> t{};
  t.fill(kNone);
  auto set = [&](Key::Variant v, std::uint16_t mac, std::uint8_t x11) { t[v] = {mac, x11}; };
  set(Key::Alt, 58, 64);
  set(Key::Option, 58, 64);
  set(Key::Backspace, 51, 22);
  set(Key::CapsLock, 57, 66);
  set(Key::Command, 55, 133);
  set(Key::Meta, 55, 133);
  set(Key::Super, 55, 133);
  set(Key::Windows, 55, 133);
  set(Key::Control, 59, 37);
  set(Key::Delete, 117, 119);
  set(Key::DownArrow, 125, 116);
  set(Key::UpArrow, 126, 111);
  set(Key::LeftArrow, 123, 113);
  set(Key::RightArrow, 124, 114);
  set(Key::End, 119, 115);
  set(Key::Home, 115, 110);
  set(Key::PageDown, 121, 117);
  set(Key::PageUp, 116, 112);
  set(Key::Escape, 53, 9);
  set(Key::F1, 122, 67);
  set(Key::F2, 120, 68);
  set(Key::F3, 99, 69);
  set(Key::F4, 118, 70);
  set(Key::F5, 96, 71);
  set(Key::F6, 97, 72);
  set(Key::F7, 98, 73);
  set(Key::F8, 100, 74);
  set(Key::F9, 101, 75);
  set(Key::F10, 109, 76);
  set(Key::F11, 103, 95);
  set(Key::F12, 111, 96);
  set(Key::Return, 36, 36);
  set(Key::Shift, 56, 50);
  set(Key::Space, 49, 65);
  set(Key::Tab, 48, 23);
  set(Key::Numpad0, 82, 90);
  set(Key::Numpad1, 83, 87);
  set(Key::Numpad2, 84, 88);
  set(Key::Numpad3, 85, 89);
  set(Key::Numpad4, 86, 83);
  set(Key::Numpad5, 87, 84);
  set(Key::Numpad6, 88, 85);
  set(Key::Numpad7, 89, 79);
  set(Key::Numpad8, 91, 80);
  set(Key::Numpad9, 92, 81);
  // The macOS keypad clear key sits where PC keyboards have Num Lock; evdev's Clear code lies
  // beyond the X11 keycode range.
  set(Key::Clear, 71, 0);
  set(Key::NumLock, 71, 77);
  set(Key::Snapshot, 105, 107);
  set(Key::Help, 114, 146);
  set(Key::VolumeUp, 72, 123);
  set(Key::VolumeDown, 73, 122);
  set(Key::Mute, 74, 121);
  set(Key::RWin, 54, 134);
  set(Key::Multiply, 67, 63);
  set(Key::Add, 69, 86);
  set(Key::Subtract, 78, 82);
  set(Key::Decimal, 65, 91);
  set(Key::Divide, 75, 106);
  set(Key::Equals, 81, 125);
  set(Key::NumpadEnter, 76, 104);
  set(Key::RightShift, 60, 62);
  set(Key::RightControl, 62, 105);
  set(Key::RightAlt, 61, 108);
  // PC keys without a macOS keycode.
  set(Key::Insert, kNoKeycode, 118);
  set(Key::Pause, kNoKeycode, 127);
  set(Key::Scroll, kNoKeycode, 78);
  set(Key::Apps, kNoKeycode, 135);
  set(Key::Print, kNoKeycode, 107);
  set(Key::Kana, kNoKeycode, 101);
  set(Key::Hangul, kNoKeycode, 130);
  set(Key::Hanja, kNoKeycode, 131);
  set(Key::Convert, kNoKeycode, 100);
  set(Key::Sleep, kNoKeycode, 150);
  set(Key::Cancel, kNoKeycode, 231);
  return t;
}();

// US positions of the characters U+0027 to U+007A in both columns.
struct CharCodes {
  char c;
  std::uint16_t mac;
  std::uint8_t x11;
};
constexpr CharCodes kCharCodes[] = {
    {'a', 0, 38},   {'b', 11, 56},  {'c', 8, 54},   {'d', 2, 40},   {'e', 14, 26},  {'f', 3, 41},
    {'g', 5, 42},   {'h', 4, 43},   {'i', 34, 31},  {'j', 38, 44},  {'k', 40, 45},  {'l', 37, 46},
    {'m', 46, 58},  {'n', 45, 57},  {'o', 31, 32},  {'p', 35, 33},  {'q', 12, 24},  {'r', 15, 27},
    {'s', 1, 39},   {'t', 17, 28},  {'u', 32, 30},  {'v', 9, 55},   {'w', 13, 25},  {'x', 7, 53},
    {'y', 16, 29},  {'z', 6, 52},   {'0', 29, 19},  {'1', 18, 10},  {'2', 19, 11},  {'3', 20, 12},
    {'4', 21, 13},  {'5', 23, 14},  {'6', 22, 15},  {'7', 26, 16},  {'8', 28, 17},  {'9', 25, 18},
    {'\'', 39, 48}, {',', 43, 59},  {'-', 27, 20},  {'.', 47, 60},  {'/', 44, 61},  {';', 41, 47},
    {'=', 24, 21},  {'[', 33, 34},  {'\\', 42, 51}, {']', 30, 35},  {'`', 50, 49},
};

const CharCodes* find_char(char32_t c) {
  for (const auto& entry : kCharCodes) {
    if (static_cast<char32_t>(static_cast<unsigned char>(entry.c)) == c) return &entry;
  }
  return nullptr;
}

template <std::size_t N>
std::string expected_names(const std::array<std::string_view, N>& names) {
  std::string out = "one of ";
  for (std::size_t i = 0; i < N; ++i) {
    if (i) out += ", ";
    out += '`';
    out += names[i];
    out += '`';
  }
  return out;
}

template <std::size_t N>
std::optional<std::size_t> index_of(const std::array<std::string_view, N>& names, std::string_view name) {
  for (std::size_t i = 0; i < N; ++i) {
    if (names[i] == name) return i;
  }
  return std::nullopt;
}

template <std::size_t N>
[[noreturn]] void fail_unknown(const std::array<std::string_view, N>& names, std::string_view name) {
  throw std::invalid_argument("unknown variant `" + std::string(name) + "`, expected " + expected_names(names));
}

// The variant a plain-enum JSON value names, and the payload it carries (null for a bare name).
// Accepted: "Name", {"Name": payload} with exactly one key, or a variant index.
template <class Json, std::size_t N>
std::pair<std::size_t, const Json*> read_variant(const Json& j, const std::array<std::string_view, N>& names) {
  static const Json kNull;
  if (j.is_string()) {
    const auto& name = j.template get_ref<const std::string&>();
    auto i = index_of(names, name);
    if (!i) fail_unknown(names, name);
    return {*i, &kNull};
  }
  if (j.is_number_unsigned()) {
    auto i = j.template get<std::uint64_t>();
    if (i >= N) {
      throw std::invalid_argument("invalid value: integer `" + std::to_string(i) +
                                  "`, expected variant index 0 <= i < " + std::to_string(N));
    }
    return {static_cast<std::size_t>(i), &kNull};
  }
  if (j.is_object()) {
    if (j.size() != 1) throw std::invalid_argument("invalid value: map, expected map with a single key");
    auto it = j.begin();
    auto i = index_of(names, it.key());
    if (!i) fail_unknown(names, it.key());
    return {*i, &it.value()};
  }
  throw std::invalid_argument("invalid type: " + std::string(j.type_name()) + ", expected string or map");
}

template <class Json>
void require_unit(const Json& payload) {
  if (!payload.is_null()) {
    throw std::invalid_argument("invalid type: " + std::string(payload.type_name()) + ", expected unit variant");
  }
}

}  // namespace

void append_utf8(std::string& out, char32_t c) {
  if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) c = 0xFFFD;
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

std::optional<std::u32string> decode_utf8(std::string_view text) {
  std::u32string out;
  std::size_t i = 0;
  while (i < text.size()) {
    auto lead = static_cast<unsigned char>(text[i]);
    std::size_t len = lead < 0x80 ? 1 : (lead >> 5) == 0x6 ? 2 : (lead >> 4) == 0xE ? 3 : (lead >> 3) == 0x1E ? 4 : 0;
    if (len == 0 || i + len > text.size()) return std::nullopt;
    char32_t c = len == 1 ? lead : len == 2 ? (lead & 0x1F) : len == 3 ? (lead & 0x0F) : (lead & 0x07);
    for (std::size_t k = 1; k < len; ++k) {
      auto cont = static_cast<unsigned char>(text[i + k]);
      if ((cont & 0xC0) != 0x80) return std::nullopt;
      c = (c << 6) | (cont & 0x3F);
    }
    static constexpr char32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
    if (c < kMin[len] || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return std::nullopt;
    out += c;
    i += len;
  }
  return out;
}

std::string_view variant_name(Key::Variant v) { return kKeyNames.at(v); }
std::string_view variant_name(MouseButton::Variant v) { return kButtonNames.at(v); }

std::string to_string(const Key& key) {
  std::string out(variant_name(key.variant));
  if (key.variant == Key::Layout) {
    out += "('";
    append_utf8(out, key.character);
    out += "')";
  } else if (key.variant == Key::Raw) {
    out += "(" + std::to_string(key.code) + ")";
  }
  return out;
}

namespace {

template <class Json>
void write_key(Json& j, const Key& key) {
  if (key.variant == Key::Layout) {
    std::string text;
    append_utf8(text, key.character);
    j = Json{{"Layout", text}};
  } else if (key.variant == Key::Raw) {
    j = Json{{"Raw", key.code}};
  } else {
    j = std::string(variant_name(key.variant));
  }
}

template <class Json>
void read_key(const Json& j, Key& key) {
  auto [index, payload] = read_variant(j, kKeyNames);
  auto variant = static_cast<Key::Variant>(index);
  if (variant != Key::Layout && variant != Key::Raw) {
    require_unit(*payload);
    key = Key(variant);
    return;
  }
  if (payload->is_null()) throw std::invalid_argument("invalid type: unit variant, expected newtype variant");
  if (variant == Key::Layout) {
    std::optional<std::u32string> chars;
    if (payload->is_string()) chars = decode_utf8(payload->template get_ref<const std::string&>());
    if (!chars || chars->size() != 1) {
      throw std::invalid_argument("invalid value: " + payload->dump() + ", expected a character");
    }
    key = Key::layout((*chars)[0]);
    return;
  }
  if (!payload->is_number_unsigned() || payload->template get<std::uint64_t>() > 0xFFFF) {
    throw std::invalid_argument("invalid value: " + payload->dump() + ", expected u16");
  }
  key = Key::raw(payload->template get<std::uint16_t>());
}

template <class Json>
void read_button(const Json& j, MouseButton& button) {
  auto [index, payload] = read_variant(j, kButtonNames);
  require_unit(*payload);
  button = MouseButton(static_cast<MouseButton::Variant>(index));
}

}  // namespace

void to_json(nlohmann::json& j, const Key& key) { write_key(j, key); }
void to_json(nlohmann::ordered_json& j, const Key& key) { write_key(j, key); }
void from_json(const nlohmann::json& j, Key& key) { read_key(j, key); }
void from_json(const nlohmann::ordered_json& j, Key& key) { read_key(j, key); }
void to_json(nlohmann::json& j, const MouseButton& button) { j = std::string(variant_name(button.variant)); }
void to_json(nlohmann::ordered_json& j, const MouseButton& button) { j = std::string(variant_name(button.variant)); }
void from_json(const nlohmann::json& j, MouseButton& button) { read_button(j, button); }
void from_json(const nlohmann::ordered_json& j, MouseButton& button) { read_button(j, button); }

std::uint16_t mac_keycode_for_key(const Key& key) {
  if (key.variant == Key::Raw) return key.code;
  if (key.variant == Key::Layout) return kNoKeycode;
  return kKeyCodes.at(key.variant).mac;
}

std::uint16_t ansi_keycode_for_char(char32_t c) {
  const auto* entry = find_char(c);
  return entry ? entry->mac : kNoKeycode;
}

std::optional<std::uint8_t> x11_keycode_for_key(const Key& key) {
  if (key.variant == Key::Raw) {
    // X11 keycodes run from 8 to 255.
    if (key.code < 8 || key.code > 255) return std::nullopt;
    return static_cast<std::uint8_t>(key.code);
  }
  if (key.variant == Key::Layout) return std::nullopt;
  auto code = kKeyCodes.at(key.variant).x11;
  if (code == 0) return std::nullopt;
  return code;
}

std::optional<std::uint8_t> x11_keycode_for_char(char32_t c) {
  const auto* entry = find_char(c);
  if (!entry) return std::nullopt;
  return entry->x11;
}

}  // namespace keyjet
