// test-label: transport
#include "libs/zqh_common/src/bytes_codec.h"

#include <gtest/gtest.h>

namespace zqh_common {
namespace {

struct HeaderCase {
  size_t len;
  Bytes header;
};

TEST(FrameCodec, HeaderAtEveryBoundary) {
  const HeaderCase cases[] = {
      {0, {0x00}},
      {5, {0x14}},
      {63, {0xFC}},
      {64, {0x01, 0x01}},
      {300, {0xB1, 0x04}},
      {16'383, {0xFD, 0xFF}},
      {16'384, {0x02, 0x00, 0x01}},
      {4'194'303, {0xFE, 0xFF, 0xFF}},
      {4'194'304, {0x03, 0x00, 0x00, 0x01}},
      {1'073'741'823, {0xFF, 0xFF, 0xFF, 0xFF}},
  };
  for (const auto& c : cases) {
    Bytes out;
    ASSERT_TRUE(append_frame_header(c.len, out)) << c.len;
    EXPECT_EQ(out, c.header) << c.len;
  }
}

TEST(FrameCodec, OverflowWritesNothing) {
  FrameCodec codec;
  Bytes out{0xAA};
  auto r = codec.encode_header(1'073'741'824, out);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), Error::invalid_input("Overflow"));
  EXPECT_EQ(out, Bytes{0xAA});
}

TEST(FrameCodec, RoundTripOfEveryHeaderSize) {
  for (size_t len : {size_t{0}, size_t{1}, size_t{63}, size_t{64}, size_t{16'383}, size_t{16'384}, size_t{4'194'304}}) {
    FrameCodec codec;
    Bytes payload(len);
    for (size_t i = 0; i < len; ++i) payload[i] = static_cast<uint8_t>(i * 31);
    Bytes wire;
    ASSERT_TRUE(codec.encode(payload, wire));
    BytesMut buf;
    buf.append(wire);
    auto frame = codec.decode(buf);
    ASSERT_TRUE(frame && *frame) << len;
    EXPECT_EQ(**frame, payload);
    EXPECT_TRUE(buf.empty());
  }
}

TEST(FrameCodec, ByteAtATimeYieldsOneFrameAtTheLastByte) {
  FrameCodec codec;
  Bytes payload(300, 0x5A);
  Bytes wire;
  ASSERT_TRUE(codec.encode(payload, wire));
  BytesMut buf;
  for (size_t i = 0; i < wire.size(); ++i) {
    buf.append({&wire[i], 1});
    auto frame = codec.decode(buf);
    ASSERT_TRUE(frame);
    if (i + 1 < wire.size()) {
      EXPECT_FALSE(*frame) << "early frame at byte " << i;
    } else {
      ASSERT_TRUE(*frame);
      EXPECT_EQ(**frame, payload);
    }
  }
}

TEST(FrameCodec, TwoFramesAndAnEmptyOneInOneRead) {
  FrameCodec codec;
  Bytes wire;
  ASSERT_TRUE(codec.encode(Bytes{1, 2, 3}, wire));
  ASSERT_TRUE(codec.encode(Bytes{}, wire));
  ASSERT_TRUE(codec.encode(Bytes{9}, wire));
  BytesMut buf;
  buf.append(wire);
  for (const Bytes& expected : {Bytes{1, 2, 3}, Bytes{}, Bytes{9}}) {
    auto frame = codec.decode(buf);
    ASSERT_TRUE(frame && *frame);
    EXPECT_EQ(**frame, expected);
  }
  auto none = codec.decode(buf);
  ASSERT_TRUE(none);
  EXPECT_FALSE(*none);
}

TEST(FrameCodec, LongerHeaderThanNeededIsAccepted) {
  FrameCodec codec;
  BytesMut buf;
  buf.append(Bytes{0x15, 0x00, 'a', 'b', 'c', 'd', 'e'});
  auto frame = codec.decode(buf);
  ASSERT_TRUE(frame && *frame);
  EXPECT_EQ(**frame, (Bytes{'a', 'b', 'c', 'd', 'e'}));
}

TEST(FrameCodec, MaxFrameLengthIsInclusive) {
  FrameCodec codec;
  codec.set_max_frame_length(100);
  Bytes wire;
  ASSERT_TRUE(append_frame_header(100, wire));
  BytesMut ok;
  ok.append(wire);
  EXPECT_TRUE(codec.decode(ok));

  FrameCodec strict;
  strict.set_max_frame_length(100);
  Bytes big;
  ASSERT_TRUE(append_frame_header(101, big));
  BytesMut buf;
  buf.append(big);
  auto r = strict.decode(buf);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), Error::invalid_data("Too big packet"));
  EXPECT_EQ(buf.size(), big.size()) << "the header stays in the buffer";
}

TEST(FrameCodec, ForgedLengthReservesOnlyAStep) {
  FrameCodec codec;
  Bytes wire;
  ASSERT_TRUE(append_frame_header(kMaxFramePayload, wire));
  BytesMut buf;
  buf.append(wire);
  auto r = codec.decode(buf);
  ASSERT_TRUE(r);
  EXPECT_FALSE(*r);
  EXPECT_LE(buf.spare_capacity(), 2 * kFrameReserveStep);
}

TEST(FrameCodec, RawModeHasNoHeader) {
  FrameCodec codec;
  codec.set_raw();
  Bytes wire;
  ASSERT_TRUE(codec.encode(Bytes{7, 8}, wire));
  EXPECT_EQ(wire, (Bytes{7, 8}));
  BytesMut buf;
  buf.append(Bytes{1, 2, 3});
  auto frame = codec.decode(buf);
  ASSERT_TRUE(frame && *frame);
  EXPECT_EQ(**frame, (Bytes{1, 2, 3}));
  auto none = codec.decode(buf);
  ASSERT_TRUE(none);
  EXPECT_FALSE(*none);
}

}  // namespace
}  // namespace zqh_common
