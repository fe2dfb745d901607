// test-label: transport
#include "libs/zqh_common/src/compress.h"

#include <gtest/gtest.h>
#include <zstd.h>

namespace zqh_common {
namespace {

TEST(Compress, EmptyInputMakesAValidFrameThatDecodesToEmpty) {
  Bytes frame = compress_frame({});
  ASSERT_FALSE(frame.empty());
  auto back = decompress_frame(frame);
  ASSERT_TRUE(back.has_value());
  EXPECT_TRUE(back->empty());
}

TEST(Compress, RoundTripAndReadableByPlainZstd) {
  Bytes data(200'000);
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>((i * 7) % 251);
  Bytes frame = compress_frame(data);
  ASSERT_FALSE(frame.empty());
  EXPECT_EQ(decompress_frame(frame), data);
  Bytes plain(data.size());
  EXPECT_EQ(ZSTD_decompress(plain.data(), plain.size(), frame.data(), frame.size()), data.size());
  EXPECT_EQ(plain, data);
}

TEST(Compress, SizeLimitIsInclusive) {
  Bytes data(4096, 'a');
  Bytes frame = compress_frame(data);
  EXPECT_EQ(decompress_frame(frame, 4096)->size(), 4096u);
  EXPECT_FALSE(decompress_frame(frame, 4095).has_value());
}

TEST(Compress, FullSizeLimitHoldsAtOneByteOver) {
  Bytes exact(kMaxDecompressedSize, 0);
  Bytes frame = compress_frame(exact);
  auto back = decompress_frame(frame);
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(back->size(), kMaxDecompressedSize);
  exact.push_back(0);
  EXPECT_FALSE(decompress_frame(compress_frame(exact)).has_value());
}

TEST(Compress, GarbageAndTruncatedInputFail) {
  const uint8_t garbage[] = {1, 2, 3, 4, 5, 6, 7, 8};
  EXPECT_FALSE(decompress_frame(garbage).has_value());
  EXPECT_FALSE(decompress_frame({}).has_value());
  Bytes frame = compress_frame(Bytes(1000, 'x'));
  ASSERT_GT(frame.size(), 2u);
  frame.erase(frame.end() - 2, frame.end());
  EXPECT_FALSE(decompress_frame(frame).has_value());
}

// Frames from a peer whose header declares a content size the frame does not hold, ended by an
// empty last block: refused whether or not the output has room for the declared size at once.
TEST(Compress, FramesThatDoNotHoldTheirDeclaredSizeFail) {
  const Bytes declares_66050_holds_none = {0x28, 0xb5, 0x2f, 0xfd, 0x80, 0x21, 0x02, 0x02, 0x01, 0x00,
                                           0x01, 0x00, 0x00};
  const Bytes declares_131073_holds_16 = {0x28, 0xb5, 0x2f, 0xfd, 0x80, 0x21, 0x01, 0x00, 0x02,
                                          0x00, 0x82, 0x00, 0x00, 'x',  0x01, 0x00, 0x00};
  for (const Bytes& frame : {declares_66050_holds_none, declares_131073_holds_16}) {
    EXPECT_FALSE(decompress_frame(frame).has_value()) << frame.size();
    EXPECT_FALSE(decompress_frame(frame, 1 << 20).has_value()) << frame.size();
  }
  // What does hold its size still reads: a large frame, two frames, a skippable frame first.
  Bytes large(300'000);
  for (size_t i = 0; i < large.size(); ++i) large[i] = static_cast<uint8_t>(i % 13);
  EXPECT_EQ(decompress_frame(compress_frame(large)), large);
  Bytes two = compress_frame(Bytes(70'000, 'a'));
  const Bytes second = compress_frame(Bytes(5, 'b'));
  two.insert(two.end(), second.begin(), second.end());
  Bytes both(70'000, 'a');
  both.insert(both.end(), 5, 'b');
  EXPECT_EQ(decompress_frame(two), both);
  Bytes skippable = {0x50, 0x2a, 0x4d, 0x18, 0x03, 0x00, 0x00, 0x00, 1, 2, 3};
  skippable.insert(skippable.end(), second.begin(), second.end());
  EXPECT_EQ(decompress_frame(skippable), Bytes(5, 'b'));
}

}  // namespace
}  // namespace zqh_common
