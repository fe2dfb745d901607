// test-label: input
#include "libs/keytap/src/x11/convert.h"

#include <gtest/gtest.h>
#include <xkbcommon/xkbcommon.h>

#include <optional>
#include <vector>

namespace keytap::x11 {
namespace {

class ConvertTest : public ::testing::Test {
 protected:
  void SetUp() override {
    xkb_rule_names names{"evdev", "pc105", "us", "", ""};
    xkb_keymap* keymap = xkb_keymap_new_from_names(context_, &names, XKB_KEYMAP_COMPILE_NO_FLAGS);
    ASSERT_NE(keymap, nullptr);
    text_.set_keymap(keymap, xkb_state_new(keymap));
  }
  void TearDown() override { xkb_context_unref(context_); }

  xkb_context* context_ = xkb_context_new(XKB_CONTEXT_NO_FLAGS);
  KeyText text_{context_};
};

TEST_F(ConvertTest, KindsOfRawInput) {
  struct Case {
    RawInput input;
    std::optional<ListenerEventKind> kind;
  } cases[] = {
      {{RawInput::ButtonDown, 1}, ButtonPress{{ListenerButton::Left, 0}}},
      {{RawInput::ButtonUp, 1}, ButtonRelease{{ListenerButton::Left, 0}}},
      {{RawInput::ButtonDown, 2}, ButtonPress{{ListenerButton::Middle, 0}}},
      {{RawInput::ButtonUp, 3}, ButtonRelease{{ListenerButton::Right, 0}}},
      {{RawInput::ButtonDown, 8}, ButtonPress{{ListenerButton::Unknown, 8}}},
      {{RawInput::ButtonUp, 9}, ButtonRelease{{ListenerButton::Unknown, 9}}},
      {{RawInput::ButtonDown, 4}, Wheel{0, 1}},
      {{RawInput::ButtonDown, 5}, Wheel{0, -1}},
      {{RawInput::ButtonDown, 6}, Wheel{1, 0}},
      {{RawInput::ButtonDown, 7}, Wheel{-1, 0}},
      {{RawInput::ButtonUp, 4}, std::nullopt},  // one click, one wheel event
      {{RawInput::ButtonUp, 7}, std::nullopt},
      {{RawInput::Motion, 0, false, 12, 34}, MouseMove{12, 34}},
      {{RawInput::KeyDown, 256}, std::nullopt},  // beyond X11 keycodes
      {{RawInput::KeyDown, 66}, KeyPress{ListenerKey::CapsLock}},
      {{RawInput::KeyUp, 66}, KeyRelease{ListenerKey::CapsLock}},
      {{RawInput::KeyDown, 255}, KeyPress{ListenerKey::unknown(255)}},
  };
  for (const Case& c : cases) {
    const auto event = convert_x_event(c.input, text_);
    ASSERT_EQ(event.has_value(), c.kind.has_value()) << int(c.input.kind) << " " << c.input.detail;
    if (!event) continue;
    EXPECT_EQ(event->event_type, *c.kind) << int(c.input.kind) << " " << c.input.detail;
    const bool key = c.input.kind == RawInput::KeyDown || c.input.kind == RawInput::KeyUp;
    EXPECT_EQ(event->platform_code, key ? c.input.detail : 0u);
    EXPECT_EQ(event->extra_data, 0);
  }
}

TEST_F(ConvertTest, KeysCarryTheirCodeTextAndTheXTestTag) {
  const auto shift = convert_x_event({RawInput::KeyDown, 50, true}, text_);
  const auto press = convert_x_event({RawInput::KeyDown, 38, true}, text_);
  const auto release = convert_x_event({RawInput::KeyUp, 38, false}, text_);
  ASSERT_TRUE(shift && press && release);
  EXPECT_EQ(shift->unicode, std::nullopt);
  EXPECT_EQ(press->event_type, ListenerEventKind{KeyPress{ListenerKey::KeyA}});
  EXPECT_EQ(press->platform_code, 38u);
  EXPECT_EQ(press->unicode, (UnicodeInfo{"A", {u'A'}, false})) << "the held Shift counts";
  EXPECT_EQ(press->extra_data, 100);
  EXPECT_EQ(release->unicode, std::nullopt);
  EXPECT_EQ(release->extra_data, 0);
  EXPECT_EQ(release->position_code, 0u);
  EXPECT_EQ(release->usb_hid, 0u);
  // Shift goes up with its release: the next press is lower case again.
  (void)convert_x_event({RawInput::KeyUp, 50}, text_);
  EXPECT_EQ(convert_x_event({RawInput::KeyDown, 38}, text_)->unicode, (UnicodeInfo{"a", {u'a'}, false}));
}

}  // namespace
}  // namespace keytap::x11
