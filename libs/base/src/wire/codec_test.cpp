// test-label: wire
// Byte-exact encoding and the parse rules and errors of the codec layer.
#include "libs/base/src/wire/codec.h"

#include "proto/message.pb.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace base {
namespace {

std::string bytes(std::initializer_list<int> list) {
  std::string out;
  for (int b : list) out.push_back(static_cast<char>(b));
  return out;
}

std::string hex(const std::string& data) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (unsigned char c : data) {
    if (!out.empty()) out.push_back(' ');
    out.push_back(digits[c >> 4]);
    out.push_back(digits[c & 15]);
  }
  return out;
}

struct EncodeCase {
  const char* name;
  std::function<std::string()> encode;
  std::string expected_hex;
};

TEST(WireEncode, ByteExactForms) {
  const std::vector<EncodeCase> cases = {
      {"empty envelope", [] { return encode(zqh::Message()); }, ""},
      {"cursor_id 0 is written",
       [] {
         zqh::Message m;
         m.set_cursor_id(0);
         return encode(m);
       },
       "70 00"},
      {"empty misc member is written",
       [] {
         zqh::Message m;
         m.mutable_misc();
         return encode(m);
       },
       "9a 01 00"},
      {"oneof member after display",
       [] {
         zqh::VideoFrame f;
         f.set_display(1);
         f.mutable_vp9s();
         return encode(f);
       },
       "70 01 32 00"},
      {"key event member 0 written last",
       [] {
         zqh::KeyEvent k;
         k.set_down(true);
         k.set_control_key(zqh::Unknown);
         return encode(k);
       },
       "08 01 18 00"},
      {"present empty i444",
       [] {
         zqh::SupportedEncoding e;
         e.mutable_i444();
         return encode(e);
       },
       "2a 00"},
      {"absent i444", [] { return encode(zqh::SupportedEncoding()); }, ""},
      {"negative int32 takes ten bytes",
       [] {
         zqh::MouseEvent e;
         e.set_mask(-1);
         return encode(e);
       },
       "08 ff ff ff ff ff ff ff ff ff 01"},
      {"sint32 -1 zigzag",
       [] {
         zqh::MouseEvent e;
         e.set_x(-1);
         return encode(e);
       },
       "10 01"},
      {"packed modifiers",
       [] {
         zqh::MouseEvent e;
         e.add_modifiers(zqh::Control);
         e.add_modifiers(zqh::Shift);
         return encode(e);
       },
       "22 02 04 1d"},
      {"negative packed element counts ten bytes",
       [] {
         zqh::CaptureDisplays c;
         c.add_add(-1);
         return encode(c);
       },
       "0a 0a ff ff ff ff ff ff ff ff ff 01"},
      {"scale -0.0 left out",
       [] {
         zqh::DisplayInfo d;
         d.set_scale(-0.0);
         return encode(d);
       },
       ""},
      {"login fields before the member",
       [] {
         zqh::LoginRequest l;
         l.mutable_view_camera();
         l.set_version("1");
         l.set_username("a");
         return encode(l);
       },
       "0a 01 61 5a 01 31 7a 00"},
  };
  for (const auto& c : cases) EXPECT_EQ(hex(c.encode()), c.expected_hex) << c.name;

  zqh::DisplayInfo nan;
  nan.set_scale(std::numeric_limits<double>::quiet_NaN());
  EXPECT_EQ(encode(nan).size(), 9u);
  EXPECT_EQ(encoded_size(nan), 9u);
}

TEST(WireParse, EnvelopeMembers) {
  auto empty = parse<zqh::Message>(std::string());
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty.value->union_case(), zqh::Message::UNION_NOT_SET);

  // hash then misc: the last member wins.
  auto two = parse<zqh::Message>(bytes({0x4a, 0x00, 0x9a, 0x01, 0x00}));
  ASSERT_TRUE(two);
  EXPECT_EQ(two.value->union_case(), zqh::Message::kMisc);

  auto zero = parse<zqh::Message>(bytes({0x70, 0x00}));
  ASSERT_TRUE(zero);
  EXPECT_TRUE(zero.value->has_cursor_id());
  EXPECT_EQ(zero.value->cursor_id(), 0u);

  zqh::Message m;
  m.mutable_misc()->mutable_chat_message()->set_text("x");
  m.mutable_video_frame();
  EXPECT_FALSE(m.has_misc());
  EXPECT_EQ(m.misc().ByteSizeLong(), 0u);
}

TEST(WireParse, UnknownFieldsAreKeptAndWrittenBack) {
  const std::vector<std::string> inputs = {
      bytes({0x98, 0x02, 0x05}),                          // field 35, varint
      bytes({0x99, 0x02, 1, 2, 3, 4, 5, 6, 7, 8}),        // field 35, fixed64
      bytes({0x9a, 0x02, 0x02, 0x61, 0x62}),              // field 35, length-delimited
      bytes({0x9d, 0x02, 1, 2, 3, 4}),                    // field 35, fixed32
      bytes({0xba, 0x3e, 0x01, 0x7a}),                    // field 999, length-delimited
  };
  for (const auto& input : inputs) {
    auto m = parse<zqh::Message>(input);
    ASSERT_TRUE(m) << hex(input);
    EXPECT_EQ(m.value->union_case(), zqh::Message::UNION_NOT_SET);
    EXPECT_EQ(hex(encode(*m.value)), hex(input));
  }

  // Field 1 as a varint where EncodedVideoFrame declares bytes: kept, written after field 3.
  auto frame = parse<zqh::EncodedVideoFrame>(bytes({0x08, 0x07, 0x18, 0x01}));
  ASSERT_TRUE(frame);
  EXPECT_TRUE(frame.value->data().empty());
  EXPECT_EQ(hex(encode(*frame.value)), "18 01 08 07");

  // Unknown values of one number go together: fixed32, fixed64, varint, length-delimited.
  auto grouped = parse<zqh::Misc>(bytes({0xfa, 0x3e, 0x00, 0xf8, 0x3e, 0x01, 0xfd, 0x3e, 1, 2, 3, 4}));
  ASSERT_TRUE(grouped);
  EXPECT_EQ(hex(encode(*grouped.value)), "fd 3e 01 02 03 04 f8 3e 01 fa 3e 00");
}

TEST(WireParse, RepeatedAndReplacedValues) {
  // Packed and single values mix and append in arrival order.
  for (const auto& input : {bytes({0x22, 0x02, 0x04, 0x1d}), bytes({0x20, 0x04, 0x20, 0x1d}),
                            bytes({0x22, 0x01, 0x04, 0x20, 0x1d})}) {
    auto e = parse<zqh::MouseEvent>(input);
    ASSERT_TRUE(e) << hex(input);
    ASSERT_EQ(e.value->modifiers_size(), 2);
    EXPECT_EQ(e.value->modifiers(0), zqh::Control);
    EXPECT_EQ(e.value->modifiers(1), zqh::Shift);
  }

  // A second original_resolution replaces the first: width from the first is not kept.
  auto d = parse<zqh::DisplayInfo>(bytes({0x42, 0x02, 0x08, 0x05, 0x42, 0x02, 0x10, 0x06}));
  ASSERT_TRUE(d);
  EXPECT_EQ(d.value->original_resolution().width(), 0);
  EXPECT_EQ(d.value->original_resolution().height(), 6);

  // The same for a oneof message member read twice: nothing of the first one is kept.
  auto m = parse<zqh::Message>(
      bytes({0x9a, 0x01, 0x03, 0xfa, 0x3e, 0x00, 0x9a, 0x01, 0x02, 0x50, 0x01}));
  ASSERT_TRUE(m);
  EXPECT_EQ(hex(encode(m.value->misc())), "50 01");

  // An undeclared enum number is kept and written back.
  auto key = parse<zqh::KeyEvent>(bytes({0x18, 0x50}));
  ASSERT_TRUE(key);
  EXPECT_EQ(key.value->control_key(), 80);
  EXPECT_EQ(hex(encode(*key.value)), "18 50");
}

struct ErrorCase {
  const char* name;
  std::string input;
  std::string error;
};

std::string nested_groups(int levels) {
  std::string s;
  for (int i = 0; i <= levels; ++i) s += bytes({0xfb, 0x3e});  // start group 999
  for (int i = 0; i <= levels; ++i) s += bytes({0xfc, 0x3e});  // end group 999
  return s;
}

TEST(WireParse, Errors) {
  const std::vector<ErrorCase> cases = {
      {"int32 above range", bytes({0x08, 0xff, 0xff, 0xff, 0xff, 0x0f}),
       "Value too large for i32: 4294967295"},
      {"tag 0", bytes({0x00}), "Incorrect tag"},
      {"wire type 7", bytes({0x0f}), "Incorrect tag"},
      {"lone group end", bytes({0x0c}), "Unexpected wire type"},
      {"truncated tag", bytes({0x80}), "Unexpected EOF"},
      {"truncated varint", bytes({0x08, 0x80}), "Unexpected EOF"},
      {"eleven-byte varint", bytes({0x08, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x01}),
       "Incorrect varint"},
      {"tenth byte above 1", bytes({0x08, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x02}),
       "Incorrect varint"},
      {"sint32 above 32 bits", bytes({0x10, 0xff, 0xff, 0xff, 0xff, 0x1f}), "Incorrect varint"},
      {"packed element past its run", bytes({0x22, 0x01, 0x80}), "Unexpected EOF"},
      {"unknown bytes past end", bytes({0xba, 0x3e, 0x05, 0x01}), "Truncated message"},
      {"huge declared length", bytes({0xba, 0x3e, 0xff, 0xff, 0xff, 0xff, 0x0f}),
       "Truncated message"},
      {"unterminated group", bytes({0xfb, 0x3e, 0x08, 0x01}), "Unexpected EOF"},
      {"group depth 101", nested_groups(101), "Over recursion limit"},
  };
  for (const auto& c : cases) {
    zqh::MouseEvent event;
    event.set_x(5);
    auto error = parse_into(as_bytes(c.input), event);
    ASSERT_TRUE(error.has_value()) << c.name;
    EXPECT_EQ(*error, c.error) << c.name;
    EXPECT_EQ(event.x(), 0) << c.name << ": a failed parse leaves nothing behind";
  }
  EXPECT_FALSE(parse<zqh::MouseEvent>(nested_groups(100)).error.size()) << "100 nested groups";

  // The same 4294967295 is a fine uint32.
  auto key = parse<zqh::PublicKey>(bytes({0x18, 0xff, 0xff, 0xff, 0xff, 0x0f}));
  ASSERT_TRUE(key);
  EXPECT_EQ(key.value->kx_version(), 4294967295u);
  EXPECT_TRUE(parse<zqh::Clipboard>(bytes({0x12, 0x01, 0xff})));  // bytes need no UTF-8
  EXPECT_EQ(parse<zqh::DisplayInfo>(bytes({0x42, 0x05, 0x08})).error,
            "New limit must not be greater than current limit");
  auto text = parse<zqh::ChatMessage>(bytes({0x0a, 0x01, 0xff}));
  EXPECT_EQ(text.error, "Invalid UTF-8 sequence");
  auto short_text = parse<zqh::ChatMessage>(bytes({0x0a, 0x05, 0x61}));
  EXPECT_EQ(short_text.error, "Truncated message");
}

}  // namespace
}  // namespace base
