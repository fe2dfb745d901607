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

}  // namespace
}  // namespace zqh_common
