// Pixel layouts of the video pipeline and the conversions between them (all arithmetic in libyuv):
// captured BGRA frames into an encoder's planar YUV input, and decoded YUV pictures into RGB.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "libs/grabix/src/common/result.h"

namespace grabix {

enum class PixelFormat : uint8_t { BGRA = 0, RGBA = 1, RGB565LE = 2, I420 = 3, NV12 = 4, I444 = 5 };
std::string_view pixel_format_name(PixelFormat format);

// The picture an encoder expects, as the encoder reports it.
struct InputLayout {
  PixelFormat format = PixelFormat::I420;
  size_t width = 0;
  size_t height = 0;
  std::vector<size_t> strides;  // Y, U, V (and alpha where the codec reports one)
  size_t u_offset = 0;          // NV12: the interleaved UV plane
  size_t v_offset = 0;
};

// The bytes a buffer must hold so that every plane of the layout lies inside it.
size_t layout_required_len(const InputLayout& layout);

// One captured BGRA picture, as bytes lent by the capturer.
struct BgraFrame {
  std::span<const uint8_t> data;
  size_t stride = 0;
  size_t width = 0;
  size_t height = 0;
};

// What an encoder is asked to encode: YUV bytes laid out as its InputLayout, or a GPU
// texture (never produced on this platform; software encoders refuse it).
struct FrameInput {
  enum class Kind { Yuv, Texture };
  Kind kind = Kind::Yuv;
  std::span<const uint8_t> yuv;

  static FrameInput from_yuv(std::span<const uint8_t> bytes) { return {Kind::Yuv, bytes}; }
  static FrameInput texture() { return {Kind::Texture, {}}; }
};

enum class RgbLayout { Rgb24, Rgba, Bgra };

enum class Chroma { I420, I444 };

// What was last converted into an RgbImage's pixels: a hash of each row of each plane of the
// picture, and the shape it was converted in. Kept by an owner that holds on to the pixels from
// one picture to the next and never writes into them; an owner whose pixels were exchanged or
// written calls forget().
struct ConvertedRows {
  Chroma chroma = Chroma::I420;
  size_t width = 0;
  size_t height = 0;
  size_t stride = 0;
  RgbLayout layout = RgbLayout::Bgra;
  std::vector<std::array<uint64_t, 2>> hashes;  // luma rows, then the rows of each chroma plane

  void forget() { hashes.clear(); }
};

// A decoder's output picture, owned by the caller and reused from frame to frame.
struct RgbImage {
  std::vector<uint8_t> data;
  size_t width = 0;
  size_t height = 0;
  RgbLayout layout = RgbLayout::Bgra;
  size_t align = 1;  // row alignment in bytes, a power of two

  size_t stride() const;
};

// A decoded picture as libvpx or libaom hands it out.
struct DecodedPicture {
  Chroma chroma = Chroma::I420;
  unsigned width = 0;
  unsigned height = 0;
  const uint8_t* planes[3] = {};
  int strides[3] = {};
};

// A rectangle of a picture, in pixels.
struct PixelArea {
  size_t x = 0;
  size_t y = 0;
  size_t width = 0;
  size_t height = 0;
};

// Converts a captured frame into `dst` laid out as `layout` ("I420", "NV12" or "I444").
Status convert_to_yuv(const BgraFrame& frame, const InputLayout& layout, std::vector<uint8_t>& dst);
// The same when `dst` holds the conversion of a frame that differs from this one only inside
// `areas`: an I420 layout converts just those (widened to even pixels, so every chroma sample
// is computed as the whole conversion computes it), other layouts convert everything.
Status convert_to_yuv(const BgraFrame& frame, const InputLayout& layout, std::span<const PixelArea> areas,
                      std::vector<uint8_t>& dst);

// "BGRA": appends the frame's bytes to `dst`; "RGBA": writes them with red and blue swapped.
Status convert_bgra_frame(const BgraFrame& frame, PixelFormat target, std::vector<uint8_t>& dst);

// Fills `image` from a decoded picture (BT.601 limited range). Unsupported combinations are
// logged and leave a zero-filled picture. With `rows` of what was converted into the same
// pixels before, a picture of the same shape rewrites only the rows in which it differs (the
// pixels come out as those of a whole conversion), and `rows` then describes it.
void picture_to_rgb(const DecodedPicture& picture, RgbImage& image, ConvertedRows* rows = nullptr);

}  // namespace grabix
