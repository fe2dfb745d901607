#include "libs/keytap/src/key_codes.h"

#include <array>

namespace keytap {
namespace {

using K = ListenerKey;

constexpr std::array<std::string_view, K::kVariantCount> kNames = {
    "Alt", "AltGr", "Backspace", "CapsLock", "ControlLeft", "ControlRight", "Delete", "DownArrow", "End",
    "Escape", "F1", "F10", "F11", "F12", "F13", "F14", "F15", "F16", "F17", "F18", "F19", "F20", "F21",
    "F22", "F23", "F24", "F2", "F3", "F4", "F5", "F6", "F7", "F8", "F9", "Home", "LeftArrow", "MetaLeft",
    "MetaRight", "PageDown", "PageUp", "Return", "RightArrow", "ShiftLeft", "ShiftRight", "Space", "Tab",
    "UpArrow", "PrintScreen", "ScrollLock", "Pause", "NumLock", "BackQuote", "Num1", "Num2", "Num3",
    "Num4", "Num5", "Num6", "Num7", "Num8", "Num9", "Num0", "Minus", "Equal", "KeyQ", "KeyW", "KeyE",
    "KeyR", "KeyT", "KeyY", "KeyU", "KeyI", "KeyO", "KeyP", "LeftBracket", "RightBracket", "KeyA", "KeyS",
    "KeyD", "KeyF", "KeyG", "KeyH", "KeyJ", "KeyK", "KeyL", "SemiColon", "Quote", "BackSlash",
    "IntlBackslash", "IntlRo", "IntlYen", "KanaMode", "KeyZ", "KeyX", "KeyC", "KeyV", "KeyB", "KeyN",
    "KeyM", "Comma", "Dot", "Slash", "Insert", "KpReturn", "KpMinus", "KpPlus", "KpMultiply", "KpDivide",
    "KpDecimal", "KpEqual", "KpComma", "Kp0", "Kp1", "Kp2", "Kp3", "Kp4", "Kp5", "Kp6", "Kp7", "Kp8",
    "Kp9", "VolumeUp", "VolumeDown", "VolumeMute", "Lang1", "Lang2", "Lang3", "Lang4", "Lang5",
    "Function", "Apps", "Cancel", "Clear", "Kana", "Hangul", "Junja", "Final", "Hanja", "Hanji", "Print",
    "Select", "Execute", "Help", "Sleep", "Separator", "Unknown", "RawKey", "Convert", "NonConvert",
};

constexpr std::array<std::string_view, 5> kRawKindNames = {
    "ScanCode", "WinVirtualKeycode", "LinuxXorgKeycode", "LinuxConsoleKeycode", "MacVirtualKeycode",
};

// The codes of one key on each platform; -1 where the platform has none.
struct Codes {
  std::int32_t mac = -1;
  std::int32_t win = -1;
  std::int32_t xorg = -1;
  std::int32_t android = -1;
};

constexpr std::array<Codes, K::kVariantCount> kCodes = [] {
  std::array<Codes, K::kVariantCount> t{};
  auto set = [&](K::Variant k, std::int32_t mac, std::int32_t win, std::int32_t xorg, std::int32_t android) {
    t[k] = {mac, win, xorg, android};
  };
  constexpr std::int32_t n = -1;
  //      key               mac   win     xorg  android
  set(K::Alt,              58,  0x38,    64,   57);
  set(K::AltGr,            61,  0xE038,  108,  58);
  set(K::Backspace,        51,  0x0E,    22,   67);
  set(K::CapsLock,         57,  0x3A,    66,   115);
  set(K::ControlLeft,      59,  0x1D,    37,   113);
  set(K::ControlRight,     62,  0xE01D,  105,  114);
  set(K::Delete,           117, 0xE053,  119,  112);
  set(K::DownArrow,        125, 0xE050,  116,  20);
  set(K::End,              119, 0xE04F,  115,  123);
  set(K::Escape,           53,  0x01,    9,    111);
  set(K::F1,               122, 0x3B,    67,   131);
  set(K::F2,               120, 0x3C,    68,   132);
  set(K::F3,               99,  0x3D,    69,   133);
  set(K::F4,               118, 0x3E,    70,   134);
  set(K::F5,               96,  0x3F,    71,   135);
  set(K::F6,               97,  0x40,    72,   136);
  set(K::F7,               98,  0x41,    73,   137);
  set(K::F8,               100, 0x42,    74,   138);
  set(K::F9,               101, 0x43,    75,   139);
  set(K::F10,              109, 0x44,    76,   140);
  set(K::F11,              103, 0x57,    95,   141);
  set(K::F12,              111, 0x58,    96,   142);
  set(K::F13,              105, 0x64,    191,  n);
  set(K::F14,              107, 0x65,    192,  n);
  set(K::F15,              113, 0x66,    193,  n);
  set(K::F16,              106, 0x67,    194,  n);
  set(K::F17,              64,  0x68,    195,  n);
  set(K::F18,              79,  0x69,    196,  n);
  set(K::F19,              80,  0x6A,    197,  n);
  set(K::F20,              90,  0x6B,    198,  n);
  set(K::F21,              n,   0x6C,    199,  n);
  set(K::F22,              n,   0x6D,    200,  n);
  set(K::F23,              n,   0x6E,    201,  n);
  set(K::F24,              n,   0x76,    202,  n);
  set(K::Home,             115, 0xE047,  110,  3);
  set(K::LeftArrow,        123, 0xE04B,  113,  21);
  set(K::MetaLeft,         55,  0xE05B,  133,  117);
  set(K::MetaRight,        54,  0xE05C,  134,  n);
  set(K::PageDown,         121, 0xE051,  117,  93);
  set(K::PageUp,           116, 0xE049,  112,  92);
  set(K::Return,           36,  0x1C,    36,   66);
  set(K::RightArrow,       124, 0xE04D,  114,  22);
  set(K::ShiftLeft,        56,  0x2A,    50,   59);
  set(K::ShiftRight,       60,  0x36,    62,   60);
  set(K::Space,            49,  0x39,    65,   62);
  set(K::Tab,              48,  0x0F,    23,   61);
  set(K::UpArrow,          126, 0xE048,  111,  19);
  set(K::PrintScreen,      n,   0xE037,  107,  120);
  set(K::ScrollLock,       n,   0x46,    78,   116);
  set(K::Pause,            n,   0,       127,  121);
  set(K::NumLock,          71,  0x45,    77,   143);
  set(K::BackQuote,        50,  0x29,    49,   75);
  set(K::Num1,             18,  0x02,    10,   8);
  set(K::Num2,             19,  0x03,    11,   9);
  set(K::Num3,             20,  0x04,    12,   10);
  set(K::Num4,             21,  0x05,    13,   11);
  set(K::Num5,             23,  0x06,    14,   12);
  set(K::Num6,             22,  0x07,    15,   13);
  set(K::Num7,             26,  0x08,    16,   14);
  set(K::Num8,             28,  0x09,    17,   15);
  set(K::Num9,             25,  0x0A,    18,   16);
  set(K::Num0,             29,  0x0B,    19,   7);
  set(K::Minus,            27,  0x0C,    20,   69);
  set(K::Equal,            24,  0x0D,    21,   70);
  set(K::KeyQ,             12,  0x10,    24,   45);
  set(K::KeyW,             13,  0x11,    25,   51);
  set(K::KeyE,             14,  0x12,    26,   33);
  set(K::KeyR,             15,  0x13,    27,   46);
  set(K::KeyT,             17,  0x14,    28,   48);
  set(K::KeyY,             16,  0x15,    29,   53);
  set(K::KeyU,             32,  0x16,    30,   49);
  set(K::KeyI,             34,  0x17,    31,   37);
  set(K::KeyO,             31,  0x18,    32,   43);
  set(K::KeyP,             35,  0x19,    33,   44);
  set(K::LeftBracket,      33,  0x1A,    34,   71);
  set(K::RightBracket,     30,  0x1B,    35,   72);
  set(K::KeyA,             0,   0x1E,    38,   29);
  set(K::KeyS,             1,   0x1F,    39,   47);
  set(K::KeyD,             2,   0x20,    40,   32);
  set(K::KeyF,             3,   0x21,    41,   34);
  set(K::KeyG,             5,   0x22,    42,   35);
  set(K::KeyH,             4,   0x23,    43,   36);
  set(K::KeyJ,             38,  0x24,    44,   38);
  set(K::KeyK,             40,  0x25,    45,   39);
  set(K::KeyL,             37,  0x26,    46,   40);
  set(K::SemiColon,        41,  0x27,    47,   74);
  set(K::Quote,            39,  0x28,    48,   75);
  set(K::BackSlash,        42,  0x2B,    51,   73);
  set(K::IntlBackslash,    10,  0x56,    94,   n);
  set(K::IntlRo,           94,  0x73,    97,   n);
  set(K::IntlYen,          93,  0x7D,    132,  n);
  set(K::KanaMode,         n,   0x70,    101,  218);
  set(K::KeyZ,             6,   0x2C,    52,   54);
  set(K::KeyX,             7,   0x2D,    53,   52);
  set(K::KeyC,             8,   0x2E,    54,   31);
  set(K::KeyV,             9,   0x2F,    55,   50);
  set(K::KeyB,             11,  0x30,    56,   30);
  set(K::KeyN,             45,  0x31,    57,   42);
  set(K::KeyM,             46,  0x32,    58,   41);
  set(K::Comma,            43,  0x33,    59,   55);
  set(K::Dot,              47,  0x34,    60,   56);
  set(K::Slash,            44,  0x35,    61,   76);
  set(K::Insert,           114, 0xE052,  118,  124);
  set(K::KpReturn,         76,  0xE01C,  104,  n);
  set(K::KpMinus,          78,  0x4A,    82,   n);
  set(K::KpPlus,           69,  0x4E,    86,   n);
  set(K::KpMultiply,       67,  0x37,    63,   n);
  set(K::KpDivide,         75,  0xE035,  106,  n);
  set(K::KpDecimal,        65,  0x53,    91,   n);
  set(K::KpEqual,          81,  0x59,    125,  n);
  set(K::KpComma,          95,  0x7E,    129,  n);
  set(K::Kp0,              82,  0x52,    90,   n);
  set(K::Kp1,              83,  0x4F,    87,   n);
  set(K::Kp2,              84,  0x50,    88,   n);
  set(K::Kp3,              85,  0x51,    89,   n);
  set(K::Kp4,              86,  0x4B,    83,   n);
  set(K::Kp5,              87,  0x4C,    84,   n);
  set(K::Kp6,              88,  0x4D,    85,   n);
  set(K::Kp7,              89,  0x47,    79,   n);
  set(K::Kp8,              91,  0x48,    80,   n);
  set(K::Kp9,              92,  0x49,    81,   n);
  set(K::VolumeUp,         72,  0xE030,  123,  n);
  set(K::VolumeDown,       73,  0xE02E,  122,  n);
  set(K::VolumeMute,       74,  0xE020,  121,  n);
  set(K::Lang1,            104, 0xF2,    130,  n);
  set(K::Lang2,            102, 0xF1,    131,  n);
  set(K::Lang3,            n,   0x78,    98,   n);
  set(K::Lang4,            n,   0x77,    99,   n);
  set(K::Lang5,            n,   0x76,    93,   n);
  set(K::Function,         63,  n,       n,    n);
  set(K::Apps,             110, 0xE05D,  135,  n);
  set(K::Cancel,           n,   0,       n,    n);
  set(K::Clear,            n,   0,       n,    n);
  set(K::Kana,             n,   0x80,    n,    n);
  set(K::Hangul,           n,   0xF2,    130,  n);
  set(K::Junja,            n,   0,       n,    n);
  set(K::Final,            n,   0,       n,    n);
  set(K::Hanja,            n,   0xF1,    131,  n);
  set(K::Hanji,            n,   n,       n,    n);
  set(K::Print,            n,   0,       n,    n);
  set(K::Select,           n,   0,       n,    n);
  set(K::Execute,          n,   0,       n,    n);
  set(K::Help,             n,   0,       n,    n);
  set(K::Sleep,            n,   0,       n,    n);
  set(K::Separator,        n,   0,       n,    n);
  set(K::Convert,          n,   0x79,    100,  n);
  set(K::NonConvert,       n,   0x7B,    102,  n);
  return t;
}();

// Codes that several keys share read back as one of them.
constexpr bool reads_back(std::int32_t Codes::*column, K::Variant k) {
  if (column == &Codes::win) return k != K::Lang1 && k != K::Lang2 && k != K::Lang5;
  if (column == &Codes::xorg) return k != K::Lang1 && k != K::Lang2;
  return true;
}

template <std::int32_t Codes::*column>
ListenerKey code_to_key(std::uint32_t code) {
  static const auto reverse = [] {
    std::array<K::Variant, 0x10000> t{};
    t.fill(K::Unknown);
    for (int i = 0; i < K::kVariantCount; ++i) {
      auto k = static_cast<K::Variant>(i);
      auto c = kCodes[i].*column;
      // Windows scan code 0 stands for keys a Windows peer cannot name; it never reads back.
      if (c < 0 || (c == 0 && column == &Codes::win)) continue;
      if (reads_back(column, k)) t[c] = k;
    }
    return t;
  }();
  if (code < reverse.size() && reverse[code] != K::Unknown) return reverse[code];
  return ListenerKey::unknown(code);
}

template <std::int32_t Codes::*column>
std::optional<std::uint32_t> key_to_code(const ListenerKey& key) {
  if (key.variant == K::Unknown) return key.unknown_code;
  if (key.variant == K::RawKey) return std::nullopt;
  auto c = kCodes[key.variant].*column;
  if (c < 0) return std::nullopt;
  return static_cast<std::uint32_t>(c);
}

// What a peer is sent for a local key: the input-method keys go as Convert/NonConvert.
template <std::int32_t Codes::*column>
std::optional<std::uint32_t> peer_code(ListenerKey key) {
  if (key.variant == K::Unknown || key.variant == K::RawKey) return std::nullopt;
  if (key.variant == K::Lang1) key = K::Convert;
  if (key.variant == K::Lang2) key = K::NonConvert;
  return key_to_code<column>(key);
}

// ISO keyboards report the section key and the backquote key with each other's keycodes.
std::uint16_t iso_swap(std::uint16_t keycode, KeyboardLayoutType layout) {
  if (layout != KeyboardLayoutType::Iso) return keycode;
  if (keycode == 50) return 10;
  if (keycode == 10) return 50;
  return keycode;
}

}  // namespace

std::string_view variant_name(ListenerKey::Variant v) { return kNames.at(v); }

std::string to_string(const ListenerKey& key) {
  std::string out(variant_name(key.variant));
  if (key.variant == K::Unknown) out += "(" + std::to_string(key.unknown_code) + ")";
  if (key.variant == K::RawKey) {
    out += "(";
    out += kRawKindNames.at(static_cast<std::size_t>(key.raw_kind));
    out += "(" + std::to_string(key.raw_code) + "))";
  }
  return out;
}

ListenerKey mac_keycode_to_listener_key(std::uint16_t keycode) { return code_to_key<&Codes::mac>(keycode); }
std::optional<std::uint32_t> listener_key_to_mac_keycode(const ListenerKey& key) { return key_to_code<&Codes::mac>(key); }
ListenerKey win_scancode_to_listener_key(std::uint32_t code) { return code_to_key<&Codes::win>(code); }
std::optional<std::uint32_t> listener_key_to_win_scancode(const ListenerKey& key) { return key_to_code<&Codes::win>(key); }
ListenerKey xorg_keycode_to_listener_key(std::uint32_t keycode) { return code_to_key<&Codes::xorg>(keycode); }
std::optional<std::uint32_t> listener_key_to_xorg_keycode(const ListenerKey& key) {
  return key_to_code<&Codes::xorg>(key);
}
std::optional<std::uint32_t> listener_key_to_android_keycode(const ListenerKey& key) {
  return key_to_code<&Codes::android>(key);
}

ListenerKey usb_hid_to_listener_key(std::uint32_t usage) {
  static constexpr K::Variant kLetters[] = {K::KeyA, K::KeyB, K::KeyC, K::KeyD, K::KeyE, K::KeyF, K::KeyG,
                                            K::KeyH, K::KeyI, K::KeyJ, K::KeyK, K::KeyL, K::KeyM, K::KeyN,
                                            K::KeyO, K::KeyP, K::KeyQ, K::KeyR, K::KeyS, K::KeyT, K::KeyU,
                                            K::KeyV, K::KeyW, K::KeyX, K::KeyY, K::KeyZ};
  static constexpr K::Variant kFrom0x1E[] = {
      // 0x1E digits
      K::Num1, K::Num2, K::Num3, K::Num4, K::Num5, K::Num6, K::Num7, K::Num8, K::Num9, K::Num0,
      // 0x28
      K::Return, K::Escape, K::Backspace, K::Tab, K::Space, K::Minus, K::Equal, K::LeftBracket,
      // 0x30; 0x32 is the ISO key beside Return, at the backslash position of ANSI keyboards
      K::RightBracket, K::BackSlash, K::BackSlash, K::SemiColon, K::Quote, K::BackQuote, K::Comma, K::Dot,
      // 0x38
      K::Slash, K::CapsLock, K::F1, K::F2, K::F3, K::F4, K::F5, K::F6,
      // 0x40
      K::F7, K::F8, K::F9, K::F10, K::F11, K::F12, K::PrintScreen, K::ScrollLock,
      // 0x48
      K::Pause, K::Insert, K::Home, K::PageUp, K::Delete, K::End, K::PageDown, K::RightArrow,
      // 0x50
      K::LeftArrow, K::DownArrow, K::UpArrow, K::NumLock, K::KpDivide, K::KpMultiply, K::KpMinus, K::KpPlus,
      // 0x58
      K::KpReturn, K::Kp1, K::Kp2, K::Kp3, K::Kp4, K::Kp5, K::Kp6, K::Kp7,
      // 0x60
      K::Kp8, K::Kp9, K::Kp0, K::KpDecimal, K::IntlBackslash, K::Apps, K::Unknown, K::KpEqual,
      // 0x68
      K::F13, K::F14, K::F15, K::F16, K::F17, K::F18, K::F19, K::F20,
      // 0x70
      K::F21, K::F22, K::F23, K::F24, K::Execute, K::Help, K::Unknown, K::Select,
  };
  K::Variant k = K::Unknown;
  if (usage == 0) {
    k = K::Junja;
  } else if (usage >= 0x04 && usage <= 0x1D) {
    k = kLetters[usage - 0x04];
  } else if (usage >= 0x1E && usage < 0x1E + std::size(kFrom0x1E)) {
    k = kFrom0x1E[usage - 0x1E];
  } else if (usage >= 0x90 && usage <= 0x94) {
    k = static_cast<K::Variant>(K::Lang1 + (usage - 0x90));
  } else if (usage >= 0xE0 && usage <= 0xE7) {
    static constexpr K::Variant kMods[] = {K::ControlLeft,  K::ShiftLeft,  K::Alt,   K::MetaLeft,
                                           K::ControlRight, K::ShiftRight, K::AltGr, K::MetaRight};
    k = kMods[usage - 0xE0];
  } else {
    switch (usage) {
      case 0x7F: k = K::VolumeMute; break;
      case 0x80: k = K::VolumeUp; break;
      case 0x81: k = K::VolumeDown; break;
      case 0x85: k = K::KpComma; break;
      case 0x87: k = K::IntlRo; break;
      case 0x88: k = K::Kana; break;
      case 0x89: k = K::IntlYen; break;
      case 0x8A: k = K::Convert; break;
      case 0x8B: k = K::NonConvert; break;
      case 0x9B: k = K::Cancel; break;
      case 0x9C: k = K::Clear; break;
      case 0x9F: k = K::Separator; break;
      default: break;
    }
  }
  if (k == K::Unknown) return ListenerKey::unknown(usage);
  return k;
}

std::optional<std::uint32_t> mac_keycode_to_win_scancode(std::uint16_t keycode, KeyboardLayoutType layout) {
  return peer_code<&Codes::win>(mac_keycode_to_listener_key(iso_swap(keycode, layout)));
}
std::optional<std::uint32_t> mac_keycode_to_linux_code(std::uint16_t keycode, KeyboardLayoutType layout) {
  return peer_code<&Codes::xorg>(mac_keycode_to_listener_key(iso_swap(keycode, layout)));
}
std::optional<std::uint32_t> mac_keycode_to_android_code(std::uint16_t keycode, KeyboardLayoutType layout) {
  return peer_code<&Codes::android>(mac_keycode_to_listener_key(iso_swap(keycode, layout)));
}

std::optional<std::uint32_t> xorg_keycode_to_win_scancode(std::uint32_t keycode) {
  return peer_code<&Codes::win>(xorg_keycode_to_listener_key(keycode));
}
std::optional<std::uint32_t> xorg_keycode_to_android_code(std::uint32_t keycode) {
  return peer_code<&Codes::android>(xorg_keycode_to_listener_key(keycode));
}
std::optional<std::uint32_t> xorg_keycode_to_mac_keycode(std::uint32_t keycode, KeyboardLayoutType layout) {
  // The keycode a Mac with the same keyboard would report for the key.
  auto key = xorg_keycode_to_listener_key(keycode);
  if (key.variant == K::Unknown) return std::nullopt;
  auto mac = listener_key_to_mac_keycode(key);
  if (!mac) return std::nullopt;
  return iso_swap(static_cast<std::uint16_t>(*mac), layout);
}

}  // namespace keytap
