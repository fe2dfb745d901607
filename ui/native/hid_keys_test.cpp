// test-label: ui
// The X11 keycodes of every key of a pc105 keyboard (evdev keycodes) to USB HID usages, and the
// codes without one.
#include "ui/native/hid_keys.h"

#include <gtest/gtest.h>

#include <set>

namespace vantor::ui {
namespace {

struct Key {
  const char* name;  // the XKB key name
  uint32_t keycode;
  uint32_t usage;  // keyboard page
};

constexpr Key kPc105[] = {
    {"ESC", 9, 0x29},   {"FK01", 67, 0x3A}, {"FK02", 68, 0x3B}, {"FK03", 69, 0x3C}, {"FK04", 70, 0x3D},
    {"FK05", 71, 0x3E}, {"FK06", 72, 0x3F}, {"FK07", 73, 0x40}, {"FK08", 74, 0x41}, {"FK09", 75, 0x42},
    {"FK10", 76, 0x43}, {"FK11", 95, 0x44}, {"FK12", 96, 0x45}, {"PRSC", 107, 0x46}, {"SCLK", 78, 0x47},
    {"PAUS", 127, 0x48},
    {"TLDE", 49, 0x35}, {"AE01", 10, 0x1E}, {"AE02", 11, 0x1F}, {"AE03", 12, 0x20}, {"AE04", 13, 0x21},
    {"AE05", 14, 0x22}, {"AE06", 15, 0x23}, {"AE07", 16, 0x24}, {"AE08", 17, 0x25}, {"AE09", 18, 0x26},
    {"AE10", 19, 0x27}, {"AE11", 20, 0x2D}, {"AE12", 21, 0x2E}, {"BKSP", 22, 0x2A},
    {"TAB", 23, 0x2B},  {"AD01", 24, 0x14}, {"AD02", 25, 0x1A}, {"AD03", 26, 0x08}, {"AD04", 27, 0x15},
    {"AD05", 28, 0x17}, {"AD06", 29, 0x1C}, {"AD07", 30, 0x18}, {"AD08", 31, 0x0C}, {"AD09", 32, 0x12},
    {"AD10", 33, 0x13}, {"AD11", 34, 0x2F}, {"AD12", 35, 0x30}, {"RTRN", 36, 0x28},
    {"CAPS", 66, 0x39}, {"AC01", 38, 0x04}, {"AC02", 39, 0x16}, {"AC03", 40, 0x07}, {"AC04", 41, 0x09},
    {"AC05", 42, 0x0A}, {"AC06", 43, 0x0B}, {"AC07", 44, 0x0D}, {"AC08", 45, 0x0E}, {"AC09", 46, 0x0F},
    {"AC10", 47, 0x33}, {"AC11", 48, 0x34}, {"BKSL", 51, 0x31},
    {"LFSH", 50, 0xE1}, {"LSGT", 94, 0x64}, {"AB01", 52, 0x1D}, {"AB02", 53, 0x1B}, {"AB03", 54, 0x06},
    {"AB04", 55, 0x19}, {"AB05", 56, 0x05}, {"AB06", 57, 0x11}, {"AB07", 58, 0x10}, {"AB08", 59, 0x36},
    {"AB09", 60, 0x37}, {"AB10", 61, 0x38}, {"RTSH", 62, 0xE5},
    {"LCTL", 37, 0xE0}, {"LWIN", 133, 0xE3}, {"LALT", 64, 0xE2}, {"SPCE", 65, 0x2C}, {"RALT", 108, 0xE6},
    {"RWIN", 134, 0xE7}, {"COMP", 135, 0x65}, {"RCTL", 105, 0xE4},
    {"INS", 118, 0x49}, {"HOME", 110, 0x4A}, {"PGUP", 112, 0x4B}, {"DELE", 119, 0x4C}, {"END", 115, 0x4D},
    {"PGDN", 117, 0x4E},
    {"UP", 111, 0x52},  {"LEFT", 113, 0x50}, {"DOWN", 116, 0x51}, {"RGHT", 114, 0x4F},
    {"NMLK", 77, 0x53}, {"KPDV", 106, 0x54}, {"KPMU", 63, 0x55}, {"KPSU", 82, 0x56}, {"KP7", 79, 0x5F},
    {"KP8", 80, 0x60},  {"KP9", 81, 0x61},  {"KPAD", 86, 0x57}, {"KP4", 83, 0x5C}, {"KP5", 84, 0x5D},
    {"KP6", 85, 0x5E},  {"KP1", 87, 0x59},  {"KP2", 88, 0x5A},  {"KP3", 89, 0x5B}, {"KPEN", 104, 0x58},
    {"KP0", 90, 0x62},  {"KPDL", 91, 0x63},
};

TEST(HidKeys, EveryPc105KeyHasItsUsage) {
  static_assert(std::size(kPc105) == 105);
  std::set<uint32_t> usages;
  for (const Key& key : kPc105) {
    EXPECT_EQ(usbHidFromX11Keycode(key.keycode), kHidKeyboardPage | key.usage) << key.name;
    EXPECT_EQ(usbHidFromEvdev(key.keycode - 8), kHidKeyboardPage | key.usage) << key.name;
    usages.insert(key.usage);
  }
  EXPECT_EQ(usages.size(), std::size(kPc105)) << "no two keys share a usage";
}

TEST(HidKeys, MediaKeysAreConsumerUsagesAndUnknownCodesHaveNone) {
  EXPECT_EQ(usbHidFromX11Keycode(171), 0x0C00B5u);  // next track
  EXPECT_EQ(usbHidFromX11Keycode(172), 0x0C00CDu);  // play/pause
  EXPECT_EQ(usbHidFromX11Keycode(121), 0x7007Fu);   // mute stays on the keyboard page
  for (uint32_t keycode : {0u, 7u, 8u, 109u, 255u, 100000u}) EXPECT_FALSE(usbHidFromX11Keycode(keycode)) << keycode;
  EXPECT_TRUE(isHidModifier(kHidLeftControl) && isHidModifier(kHidRightMeta));
  EXPECT_FALSE(isHidModifier(0x700E8) || isHidModifier(0x70039));
}

}  // namespace
}  // namespace vantor::ui
