// test-label: ui
// Raw B,G,R,A pixels into a paintable image: each pixel lands at its place whatever the size and
// the row stride, the copy owns its pixels, and descriptions that do not fit the buffer give
// nothing, logged, without reading past it.
#include "ui/utils/image.h"

#include <gtest/gtest.h>

#include "tests/fixtures/bgra_frame.h"
#include "tests/fixtures/ui_testkit.h"

namespace vantor::ui {
namespace {

// A colour no two pixels of a frame up to 256 x 256 share.
QRgb colourAt(int x, int y) { return qRgb(x & 0xFF, y & 0xFF, (x * 7 + y * 13) & 0xFF); }

TEST(DecodeImageFromPixelsTest, EveryPixelLandsAtItsPlaceForAnySizeAndStride) {
  struct Case {
    int width, height, stride;
  };
  const Case cases[] = {
      {64, 48, 64 * 4},   // packed
      {64, 48, 320},      // padded rows
      {3, 5, 16},         // odd size, odd padding
      {1, 1, 4},          // one pixel
      {255, 3, 255 * 4},  // odd width, packed
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.width << "x" << c.height << " stride " << c.stride);
    std::vector<uint8_t> pixels = testkit::bgra_frame(c.width, c.height, c.stride, colourAt);
    std::optional<QImage> image = decodeImageFromPixels(pixels, c.width, c.height, c.stride);
    ASSERT_TRUE(image);
    ASSERT_EQ(image->size(), QSize(c.width, c.height));
    EXPECT_EQ(image->format(), QImage::Format_RGB32);
    // The copy is the image's own: the buffer may be reused at once.
    std::fill(pixels.begin(), pixels.end(), uint8_t{0x5A});
    int wrong = 0;
    for (int y = 0; y < c.height; ++y)
      for (int x = 0; x < c.width; ++x) wrong += (image->pixel(x, y) | 0xFF000000) != colourAt(x, y);
    EXPECT_EQ(wrong, 0);
  }
}

TEST(DecodeImageFromPixelsTest, StrideZeroMeansPackedRows) {
  const std::vector<uint8_t> pixels = testkit::bgra_frame(7, 2, 28, colourAt);
  std::optional<QImage> image = decodeImageFromPixels(pixels, 7, 2);
  ASSERT_TRUE(image);
  EXPECT_EQ(image->pixel(6, 1) | 0xFF000000, colourAt(6, 1));
}

TEST(DecodeImageFromPixelsTest, DescriptionsThatDoNotFitGiveNothing) {
  struct Case {
    const char* what;
    int width, height, stride;
    size_t bytes;
  };
  const Case cases[] = {
      {"no width", 0, 4, 0, 64},
      {"no height", 4, 0, 16, 64},
      {"negative size", -4, 4, 16, 64},
      {"rows shorter than a line of pixels", 8, 2, 16, 64},
      {"one byte short", 4, 4, 16, 63},
      {"padded rows past the end", 4, 4, 32, 100},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testkit::QtLogLines log;
    // Exactly `bytes` long, so a read past it is caught under the address sanitizer.
    const std::vector<uint8_t> pixels(c.bytes, 0x11);
    EXPECT_FALSE(decodeImageFromPixels(pixels, c.width, c.height, c.stride));
    EXPECT_EQ(log.startingWith("ImageDescriptor.raw failed: ").size(), 1u);
  }
  // The last row needs no padding after it.
  const std::vector<uint8_t> tight = testkit::bgra_frame(4, 4, 32, colourAt);
  const std::vector<uint8_t> unpadded(tight.begin(), tight.end() - 16);
  std::optional<QImage> image = decodeImageFromPixels(unpadded, 4, 4, 32);
  ASSERT_TRUE(image);
  EXPECT_EQ(image->pixel(3, 3) | 0xFF000000, colourAt(3, 3));
}

}  // namespace
}  // namespace vantor::ui
