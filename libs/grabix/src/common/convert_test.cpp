// test-label: video
#include "libs/grabix/src/common/convert.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "tests/fixtures/desktop_image.h"

namespace grabix {
namespace {

InputLayout i420_layout(size_t width, size_t height) {
  // As libvpx reports it: strides aligned to 64, planes one after the other.
  const size_t y_stride = (width + 63) / 64 * 64;
  const size_t c_stride = ((width + 1) / 2 + 63) / 64 * 64;
  InputLayout l{PixelFormat::I420, width, height, {y_stride, c_stride, c_stride}, 0, 0};
  l.u_offset = y_stride * height;
  l.v_offset = l.u_offset + c_stride * ((height + 1) / 2);
  return l;
}

BgraFrame view(const vantor::testkit::BgraPicture& p) { return {p.pixels, p.stride(), p.width, p.height}; }

TEST(ConvertToYuv, RejectsFramesThatDoNotFitTheLayout) {
  const auto picture = vantor::testkit::make_desktop(1920, 1080);
  std::vector<uint8_t> dst;
  auto s = convert_to_yuv(view(picture), i420_layout(1280, 720), dst);
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().text, "src rect > dst rect: (1920, 1080) > (1280,720)");

  BgraFrame narrow = view(picture);
  narrow.stride = 1920 * 4 - 1;
  s = convert_to_yuv(narrow, i420_layout(1920, 1080), dst);
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().text, "src_stride too small: 7679 < 7680");

  BgraFrame short_frame = view(picture);
  short_frame.data = short_frame.data.first(100);
  s = convert_to_yuv(short_frame, i420_layout(1920, 1080), dst);
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().text, "wrong src len, 100 < 7680 * 1080");
}

TEST(ConvertToYuv, LayoutWhosePlanesLeaveTheBufferIsRefused) {
  const auto picture = vantor::testkit::make_desktop(1366, 768);
  std::vector<uint8_t> dst;
  InputLayout bad = i420_layout(1366, 768);
  bad.v_offset = bad.strides[0] * 768 * 2;  // past the end of the destination
  EXPECT_FALSE(convert_to_yuv(view(picture), bad, dst));
  InputLayout no_strides = bad;
  no_strides.strides.resize(1);
  EXPECT_FALSE(convert_to_yuv(view(picture), no_strides, dst));
  InputLayout rgb = bad;
  rgb.format = PixelFormat::RGBA;
  auto s = convert_to_yuv(view(picture), rgb, dst);
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().text, "unsupported pixfmt conversion: BGRA -> RGBA");
}

TEST(ConvertToYuv, OddWidthsConvertAndRoundTrip) {
  for (auto [w, h] : {std::pair<size_t, size_t>{1920, 1080}, {1366, 768}, {1440, 900}, {333, 77}}) {
    const auto picture = vantor::testkit::make_desktop(w, h);
    const InputLayout layout = i420_layout(w, h);
    std::vector<uint8_t> dst;
    ASSERT_TRUE(convert_to_yuv(view(picture), layout, dst)) << w << "x" << h;
    EXPECT_GE(dst.size(), layout_required_len(layout));

    DecodedPicture decoded{Chroma::I420, static_cast<unsigned>(w), static_cast<unsigned>(h),
                           {dst.data(), dst.data() + layout.u_offset, dst.data() + layout.v_offset},
                           {static_cast<int>(layout.strides[0]), static_cast<int>(layout.strides[1]),
                            static_cast<int>(layout.strides[1])}};
    RgbImage image;
    image.layout = RgbLayout::Bgra;
    picture_to_rgb(decoded, image);
    EXPECT_GT(vantor::testkit::psnr(picture, image.data.data(), image.stride()), 30.0) << w << "x" << h;
  }
}

TEST(ConvertToYuv, I444AndNv12Layouts) {
  const auto picture = vantor::testkit::make_desktop(640, 480);
  std::vector<uint8_t> dst;
  InputLayout i444{PixelFormat::I444, 640, 480, {640, 640, 640}, 640 * 480, 2 * 640 * 480};
  ASSERT_TRUE(convert_to_yuv(view(picture), i444, dst));
  DecodedPicture decoded{Chroma::I444, 640, 480,
                         {dst.data(), dst.data() + i444.u_offset, dst.data() + i444.v_offset}, {640, 640, 640}};
  RgbImage image;
  image.layout = RgbLayout::Bgra;
  picture_to_rgb(decoded, image);
  EXPECT_GT(vantor::testkit::psnr(picture, image.data.data(), image.stride()), 38.0);

  InputLayout nv12{PixelFormat::NV12, 640, 480, {640, 640}, 640 * 480, 0};
  EXPECT_TRUE(convert_to_yuv(view(picture), nv12, dst));
}

// Paints an area of a picture with a colour that differs in every pixel.
void paint(vantor::testkit::BgraPicture& picture, const PixelArea& area) {
  for (size_t y = area.y; y < area.y + area.height; ++y) {
    for (size_t x = area.x; x < area.x + area.width; ++x) {
      uint8_t* p = picture.pixels.data() + y * picture.stride() + x * 4;
      p[0] = static_cast<uint8_t>(x * 7), p[1] = static_cast<uint8_t>(y * 13), p[2] = static_cast<uint8_t>(x + y);
    }
  }
}

TEST(ConvertToYuv, ConvertingOnlyTheChangedAreasEqualsConvertingEverything) {
  struct Case {
    const char* name;
    size_t width, height;
    std::vector<PixelArea> areas;
  };
  const Case cases[] = {
      {"an even square", 1920, 1080, {{100, 200, 32, 32}}},
      {"odd corners share chroma with their neighbours", 1920, 1080, {{101, 203, 31, 17}}},
      {"several areas, one a single pixel", 1366, 768, {{0, 0, 1, 1}, {640, 300, 7, 9}, {1000, 700, 66, 68}}},
      {"at the right and bottom edges of an odd-sized frame", 333, 77, {{320, 60, 13, 17}}},
  };
  for (const Case& c : cases) {
    auto before = vantor::testkit::make_desktop(c.width, c.height);
    const InputLayout layout = i420_layout(c.width, c.height);
    std::vector<uint8_t> partial;
    ASSERT_TRUE(convert_to_yuv(view(before), layout, partial)) << c.name;
    auto after = before;
    for (const PixelArea& area : c.areas) paint(after, area);
    ASSERT_TRUE(convert_to_yuv(view(after), layout, c.areas, partial)) << c.name;
    std::vector<uint8_t> whole;
    ASSERT_TRUE(convert_to_yuv(view(after), layout, whole)) << c.name;
    EXPECT_TRUE(partial == whole) << c.name;
  }
}

TEST(ConvertToYuv, AreasWithoutAnEarlierConversionConvertEverything) {
  auto picture = vantor::testkit::make_desktop(640, 480);
  const PixelArea area{10, 10, 4, 4};
  std::vector<uint8_t> whole;
  ASSERT_TRUE(convert_to_yuv(view(picture), i420_layout(640, 480), whole));
  // An empty buffer, and one converted for another layout.
  for (std::vector<uint8_t> dst : {std::vector<uint8_t>{}, std::vector<uint8_t>(100, 0)}) {
    ASSERT_TRUE(convert_to_yuv(view(picture), i420_layout(640, 480), std::span(&area, 1), dst));
    EXPECT_TRUE(dst == whole);
  }
  InputLayout i444{PixelFormat::I444, 640, 480, {640, 640, 640}, 640 * 480, 2 * 640 * 480};
  std::vector<uint8_t> full444, partial444;
  ASSERT_TRUE(convert_to_yuv(view(picture), i444, full444));
  ASSERT_TRUE(convert_to_yuv(view(picture), i444, std::span(&area, 1), partial444));
  EXPECT_TRUE(partial444 == full444);
}

TEST(ConvertBgraFrame, CopiesOrSwapsRedAndBlue) {
  std::vector<uint8_t> pixels = {1, 2, 3, 4, 10, 20, 30, 40};
  const BgraFrame frame{pixels, 8, 2, 1};
  std::vector<uint8_t> out = {9};
  ASSERT_TRUE(convert_bgra_frame(frame, PixelFormat::BGRA, out));
  EXPECT_EQ(out, (std::vector<uint8_t>{9, 1, 2, 3, 4, 10, 20, 30, 40}));
  out.clear();
  ASSERT_TRUE(convert_bgra_frame(frame, PixelFormat::RGBA, out));
  EXPECT_EQ(out, (std::vector<uint8_t>{3, 2, 1, 4, 30, 20, 10, 40}));
  auto s = convert_bgra_frame(frame, PixelFormat::I420, out);
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().text, "unsupported pixfmt conversion: BGRA -> I420");
}

TEST(PictureToRgb, RowAlignmentAndUnsupportedTarget) {
  std::vector<uint8_t> plane(2048 * 8, 128);
  DecodedPicture picture{Chroma::I420, 1366, 8, {plane.data(), plane.data(), plane.data()}, {2048, 1024, 1024}};
  RgbImage image;
  image.layout = RgbLayout::Bgra;
  image.align = 64;
  picture_to_rgb(picture, image);
  EXPECT_EQ(image.stride(), 5504u);
  EXPECT_EQ(image.data.size(), 5504u * 8);

  picture.chroma = Chroma::I444;
  picture.strides[1] = picture.strides[2] = 2048;
  RgbImage rgb;
  rgb.layout = RgbLayout::Rgb24;
  rgb.align = 64;
  picture_to_rgb(picture, rgb);
  EXPECT_EQ(rgb.data.size(), (1366u * 3 + 63) / 64 * 64 * 8);
  EXPECT_TRUE(std::all_of(rgb.data.begin(), rgb.data.end(), [](uint8_t b) { return b == 0; }));
}

// Planes of a decoded picture, as a decoder lays them out (rows padded beyond the width).
struct Planes {
  Chroma chroma;
  unsigned width, height;
  std::vector<uint8_t> y, u, v;
  size_t y_stride, c_stride, c_width, c_rows;

  Planes(Chroma c, unsigned w, unsigned h)
      : chroma(c), width(w), height(h), y_stride(w + 32), c_stride((c == Chroma::I420 ? (w + 1) / 2 : w) + 32),
        c_width(c == Chroma::I420 ? (w + 1) / 2 : w), c_rows(c == Chroma::I420 ? (h + 1) / 2 : h) {
    y.resize(y_stride * h);
    u.resize(c_stride * c_rows);
    v.resize(c_stride * c_rows);
    for (size_t i = 0; i < y.size(); ++i) y[i] = static_cast<uint8_t>(i * 7 + i / y_stride);
    for (size_t i = 0; i < u.size(); ++i) u[i] = static_cast<uint8_t>(i * 5 + 40);
    for (size_t i = 0; i < v.size(); ++i) v[i] = static_cast<uint8_t>(i * 3 + 90);
  }
  DecodedPicture picture() const {
    return {chroma, width, height, {y.data(), u.data(), v.data()},
            {static_cast<int>(y_stride), static_cast<int>(c_stride), static_cast<int>(c_stride)}};
  }
};

// Pictures converted into kept pixels, where only the rows that changed are rewritten, come out
// as a whole conversion of each picture does: changes of one plane only, of the first and the
// last (odd) row, of nothing and of everything, a picture of another size, and pixels the owner
// exchanged for others.
TEST(PictureToRgb, KeptPixelsMatchAWholeConversionOfEveryPicture) {
  struct Case {
    Chroma chroma;
    RgbLayout layout;
    unsigned width, height;
    size_t align;
  };
  const Case cases[] = {
      {Chroma::I420, RgbLayout::Bgra, 200, 101, 1},  {Chroma::I420, RgbLayout::Bgra, 333, 77, 64},
      {Chroma::I420, RgbLayout::Rgba, 160, 90, 1},   {Chroma::I420, RgbLayout::Rgb24, 99, 65, 64},
      {Chroma::I444, RgbLayout::Bgra, 150, 81, 64},  {Chroma::I444, RgbLayout::Rgba, 64, 64, 1},
  };
  struct Step {
    const char* name;
    std::function<void(Planes&, RgbImage&, ConvertedRows&)> apply;
  };
  const Step steps[] = {
      {"first picture", [](Planes&, RgbImage&, ConvertedRows&) {}},
      {"unchanged", [](Planes&, RgbImage&, ConvertedRows&) {}},
      {"a small luma square", [](Planes& p, RgbImage&, ConvertedRows&) {
         for (size_t r = 30; r < 38; ++r) std::fill_n(p.y.begin() + r * p.y_stride + 20, 8, uint8_t{250});
       }},
      {"one row of U only", [](Planes& p, RgbImage&, ConvertedRows&) { p.u[7 * p.c_stride + 3] ^= 0x55; }},
      {"the last row of V only", [](Planes& p, RgbImage&, ConvertedRows&) { p.v[(p.c_rows - 1) * p.c_stride + p.c_width - 1] ^= 0x33; }},
      {"the first luma row", [](Planes& p, RgbImage&, ConvertedRows&) { p.y[0] ^= 0x77; }},
      {"the last luma row", [](Planes& p, RgbImage&, ConvertedRows&) { p.y[(p.height - 1) * p.y_stride + p.width - 1] ^= 0x11; }},
      {"only the padding beyond the width", [](Planes& p, RgbImage&, ConvertedRows&) { p.y[5 * p.y_stride + p.width] ^= 0x42; }},
      {"everything", [](Planes& p, RgbImage&, ConvertedRows&) {
         for (auto* plane : {&p.y, &p.u, &p.v}) {
           for (uint8_t& b : *plane) b = static_cast<uint8_t>(b + 17);
         }
       }},
      {"pixels exchanged for stale ones", [](Planes& p, RgbImage& image, ConvertedRows& rows) {
         p.y[40 * p.y_stride + 9] ^= 0x24;
         std::fill(image.data.begin(), image.data.end(), uint8_t{0xab});
         rows.forget();
       }},
      {"a wider picture", [](Planes& p, RgbImage&, ConvertedRows&) { p = Planes(p.chroma, p.width + 2, p.height); }},
      {"a shorter picture", [](Planes& p, RgbImage&, ConvertedRows&) { p = Planes(p.chroma, p.width, p.height - 1); }},
      {"a change after the new size", [](Planes& p, RgbImage&, ConvertedRows&) { p.u[2 * p.c_stride] ^= 0x66; }},
  };
  for (const Case& c : cases) {
    Planes planes(c.chroma, c.width, c.height);
    RgbImage kept;
    kept.layout = c.layout;
    kept.align = c.align;
    ConvertedRows rows;
    for (const Step& step : steps) {
      SCOPED_TRACE(testing::Message() << c.width << "x" << c.height << (c.chroma == Chroma::I420 ? " I420 " : " I444 ")
                                      << static_cast<int>(c.layout) << ": " << step.name);
      step.apply(planes, kept, rows);
      picture_to_rgb(planes.picture(), kept, &rows);
      RgbImage whole;
      whole.layout = c.layout;
      whole.align = c.align;
      picture_to_rgb(planes.picture(), whole);
      ASSERT_EQ(kept.stride(), whole.stride());
      ASSERT_EQ(kept.data.size(), whole.data.size());
      // The bytes that pad a row to its alignment belong to no pixel: no conversion writes them.
      const size_t row_bytes = kept.width * (c.layout == RgbLayout::Rgb24 ? 3 : 4);
      for (size_t row = 0; row < kept.height; ++row) {
        const auto at = static_cast<std::ptrdiff_t>(row * kept.stride());
        ASSERT_TRUE(std::equal(kept.data.begin() + at, kept.data.begin() + at + static_cast<std::ptrdiff_t>(row_bytes),
                               whole.data.begin() + at))
            << "row " << row;
      }
    }
  }
}

}  // namespace
}  // namespace grabix
