#include "ui/native/hid_keys.h"

#include <array>

namespace vantor::ui {
namespace {

constexpr uint32_t kConsumerPage = 0xC0000;

// Indexed by input-event code; 0 where the code has no usage.
constexpr std::array<uint32_t, 195> kEvdevToHid = [] {
  std::array<uint32_t, 195> t{};
  auto key = [&](uint32_t code, uint32_t usage) { t[code] = kHidKeyboardPage | usage; };
  // Escape, the digit row and Backspace, Tab.
  key(1, 0x29);
  for (uint32_t i = 0; i < 9; ++i) key(2 + i, 0x1E + i);  // 1 to 9
  key(11, 0x27);
  key(12, 0x2D);
  key(13, 0x2E);
  key(14, 0x2A);
  key(15, 0x2B);
  // Letters in their rows, with the punctuation between them.
  constexpr uint32_t kTop[] = {0x14, 0x1A, 0x08, 0x15, 0x17, 0x1C, 0x18, 0x0C, 0x12, 0x13, 0x2F, 0x30, 0x28};
  for (uint32_t i = 0; i < std::size(kTop); ++i) key(16 + i, kTop[i]);  // Q to P, [ ], Return
  key(29, 0xE0);
  constexpr uint32_t kHome[] = {0x04, 0x16, 0x07, 0x09, 0x0A, 0x0B, 0x0D, 0x0E, 0x0F, 0x33, 0x34, 0x35};
  for (uint32_t i = 0; i < std::size(kHome); ++i) key(30 + i, kHome[i]);  // A to L, ; ' `
  key(42, 0xE1);
  key(43, 0x31);
  constexpr uint32_t kBottom[] = {0x1D, 0x1B, 0x06, 0x19, 0x05, 0x11, 0x10, 0x36, 0x37, 0x38};
  for (uint32_t i = 0; i < std::size(kBottom); ++i) key(44 + i, kBottom[i]);  // Z to M, , . /
  key(54, 0xE5);
  key(55, 0x55);
  key(56, 0xE2);
  key(57, 0x2C);
  key(58, 0x39);
  for (uint32_t i = 0; i < 10; ++i) key(59 + i, 0x3A + i);  // F1 to F10
  key(69, 0x53);
  key(70, 0x47);
  // The keypad: 7 8 9 - 4 5 6 + 1 2 3 0 .
  constexpr uint32_t kPad[] = {0x5F, 0x60, 0x61, 0x56, 0x5C, 0x5D, 0x5E, 0x57, 0x59, 0x5A, 0x5B, 0x62, 0x63};
  for (uint32_t i = 0; i < std::size(kPad); ++i) key(71 + i, kPad[i]);
  key(85, 0x94);
  key(86, 0x64);  // the ISO key beside left Shift
  key(87, 0x44);
  key(88, 0x45);
  key(89, 0x87);
  key(90, 0x92);
  key(91, 0x93);
  key(92, 0x8A);
  key(93, 0x88);
  key(94, 0x8B);
  key(95, 0x8C);
  key(96, 0x58);
  key(97, 0xE4);
  key(98, 0x54);
  key(99, 0x46);
  key(100, 0xE6);
  // Home, Up, Page Up, Left, Right, End, Down, Page Down, Insert, Delete.
  constexpr uint32_t kNav[] = {0x4A, 0x52, 0x4B, 0x50, 0x4F, 0x4D, 0x51, 0x4E, 0x49, 0x4C};
  for (uint32_t i = 0; i < std::size(kNav); ++i) key(102 + i, kNav[i]);
  key(113, 0x7F);
  key(114, 0x81);
  key(115, 0x80);
  key(116, 0x66);
  key(117, 0x67);
  key(119, 0x48);
  key(121, 0x85);
  key(122, 0x90);
  key(123, 0x91);
  key(124, 0x89);
  key(125, 0xE3);
  key(126, 0xE7);
  key(127, 0x65);
  key(128, 0x78);
  key(129, 0x79);
  key(130, 0x76);
  key(131, 0x7A);
  key(132, 0x77);
  key(133, 0x7C);
  key(134, 0x74);
  key(135, 0x7D);
  key(136, 0x7E);
  key(137, 0x7B);
  key(138, 0x75);
  for (uint32_t i = 0; i < 12; ++i) key(183 + i, 0x68 + i);  // F13 to F24
  // Media keys are consumer usages.
  t[161] = kConsumerPage | 0xB8;
  t[163] = kConsumerPage | 0xB5;
  t[164] = kConsumerPage | 0xCD;
  t[165] = kConsumerPage | 0xB6;
  t[166] = kConsumerPage | 0xB7;
  return t;
}();

}  // namespace

std::optional<uint32_t> usbHidFromEvdev(uint32_t code) {
  if (code >= kEvdevToHid.size() || kEvdevToHid[code] == 0) return std::nullopt;
  return kEvdevToHid[code];
}

std::optional<uint32_t> usbHidFromX11Keycode(uint32_t keycode) {
  if (keycode < 8) return std::nullopt;
  return usbHidFromEvdev(keycode - 8);
}

}  // namespace vantor::ui
