// test-label: wire
#include "libs/base/src/wire/values.h"

#include "libs/base/src/wire/codec.h"
#include "proto/message.pb.h"

#include <gtest/gtest.h>

#include <limits>

namespace base {
namespace {

TEST(MessageEquality, Cases) {
  zqh::DisplayInfo zero, negative_zero, nan;
  zero.set_scale(0.0);
  negative_zero.set_scale(-0.0);
  nan.set_scale(std::numeric_limits<double>::quiet_NaN());
  EXPECT_TRUE(equals(zero, negative_zero));
  EXPECT_FALSE(equals(nan, nan));
  EXPECT_FALSE(equals(nan, copy(nan)));

  zqh::DisplayResolution without, with_empty;
  with_empty.mutable_resolution();
  EXPECT_FALSE(equals(without, with_empty));

  zqh::KeyEvent chr, unicode, none;
  chr.set_chr(0);
  unicode.set_unicode(0);
  EXPECT_FALSE(equals(chr, unicode));
  EXPECT_FALSE(equals(chr, none));

  zqh::MouseEvent alt_shift, shift_alt;
  alt_shift.add_modifiers(zqh::Alt);
  alt_shift.add_modifiers(zqh::Shift);
  shift_alt.add_modifiers(zqh::Shift);
  shift_alt.add_modifiers(zqh::Alt);
  EXPECT_FALSE(equals(alt_shift, shift_alt));

  const std::string with_unknown("\x08\x01\xf8\x3e\x05", 5);
  auto a = parse<zqh::MouseEvent>(with_unknown);
  auto b = parse<zqh::MouseEvent>(with_unknown);
  zqh::MouseEvent built;
  built.set_mask(1);
  EXPECT_TRUE(equals(*a.value, *b.value));
  EXPECT_FALSE(equals(*a.value, built));

  // Unknown values of different kinds under one number: their relative order does not matter.
  auto x = parse<zqh::MouseEvent>(std::string("\xf8\x3e\x05\xfd\x3e\x01\x02\x03\x04", 9));
  auto y = parse<zqh::MouseEvent>(std::string("\xfd\x3e\x01\x02\x03\x04\xf8\x3e\x05", 9));
  EXPECT_TRUE(equals(*x.value, *y.value));

  // The cached size is not part of the value.
  zqh::MouseEvent sized = built;
  (void)sized.ByteSizeLong();
  EXPECT_TRUE(equals(sized, built));

  EXPECT_FALSE(equals(zqh::Misc(), zqh::ChatMessage()));
}

TEST(MessageCopy, IndependentAndEqual) {
  zqh::VideoFrame frame;
  frame.set_display(1);
  frame.mutable_vp9s()->add_frames()->set_data(std::string(1000, 'v'));
  auto parsed = parse<zqh::VideoFrame>(encode(frame) + std::string("\xf8\x3e\x07", 3));
  ASSERT_TRUE(parsed);
  zqh::VideoFrame duplicate = copy(*parsed.value);
  EXPECT_TRUE(equals(duplicate, *parsed.value));
  parsed.value.reset();
  EXPECT_EQ(duplicate.vp9s().frames(0).data(), std::string(1000, 'v'));
  EXPECT_EQ(encode(duplicate).substr(encode(duplicate).size() - 3), std::string("\xf8\x3e\x07", 3));
}

TEST(EnumConversion, DeclaredNumbersOnly) {
  EXPECT_EQ(enum_from_number<zqh::ControlKey>(100), zqh::CtrlAltDel);
  EXPECT_EQ(enum_from_number<zqh::ControlKey>(101), zqh::LockScreen);
  EXPECT_EQ(enum_from_number<zqh::ControlKey>(79), zqh::Power);
  for (int gap : {80, 99, 102, -1}) EXPECT_FALSE(enum_from_number<zqh::ControlKey>(gap)) << gap;
  EXPECT_FALSE(enum_from_number<zqh::ImageQuality>(1));
  EXPECT_FALSE(enum_from_number<zqh::FileType>(1));
  EXPECT_FALSE(enum_from_number<zqh::PermissionInfo::Permission>(1));
  EXPECT_FALSE(enum_from_number<zqh::BackNotification::BlockInputState>(1));
  EXPECT_EQ(enum_from_number<zqh::ClipboardFormat>(22), zqh::ImagePng);

  // Default instances and reads of an unset member.
  zqh::Message m;
  m.mutable_hash();
  EXPECT_TRUE(equals(m.misc(), zqh::Misc()));
  EXPECT_EQ(&m.misc(), &zqh::Misc::default_instance());
}

}  // namespace
}  // namespace base
