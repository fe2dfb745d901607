/*
 * Converts captured BGRA pictures into the YUV layout an encoder asks for, and decoded YUV
 * pictures into RGB, with libyuv doing the pixel work. For encoding, the full convert_to_yuv sizes
 * the buffer and fills it, and the overload with areas then refreshes parts of that same buffer,
 * going back to the full one when it cannot. Both let check_planes approve the layout before they
 * write through raw pointers. For display, picture_to_rgb hashes the rows of each plane and has
 * convert_rows redo only those that changed. This works only while the caller keeps the image and
 * its ConvertedRows together from one picture to the next.
 */
#include "libs/grabix/src/common/convert.h"

#include <fmt/format.h>
#include <libyuv/convert.h>
#include <libyuv/convert_argb.h>
#include <libyuv/convert_from_argb.h>
#include <libyuv/planar_functions.h>
#include <xxhash.h>

#include <algorithm>

#include "libs/zqh_common/src/lib/log.h"

namespace grabix {

namespace {

// Works for any multiple above zero, not just powers of two: with 64, 100 becomes 128 and 128
// stays. Zero would divide by zero.
size_t round_up(size_t value, size_t multiple) { return (value + multiple - 1) / multiple * multiple; }

// The default argument is evaluated where the function is called, so the text points at the
// conversion that failed and not at this helper.
Error conversion_error(int code, CallSite where = CallSite::here()) {
  return make_error(call_error_text(code, where));
}

Error unsupported(PixelFormat target) {
  return make_error(fmt::format("unsupported pixfmt conversion: {} -> {}", pixel_format_name(PixelFormat::BGRA),
                                pixel_format_name(target)));
}

// Every plane the conversion writes must lie inside the destination, whatever the encoder
// reported: widths that are not a multiple of the stride alignment must never write past it.
Status check_planes(const InputLayout& layout, size_t frame_width, size_t frame_height, size_t dst_len) {
  size_t planes = 0;
  size_t chroma_width = frame_width;
  size_t chroma_height = frame_height;
  switch (layout.format) {
    case PixelFormat::I420:
      planes = 3;
      // An odd last column or row still has its own chroma sample, hence the rounding up: 5 pixels
      // need 3 samples.
      chroma_width = (frame_width + 1) / 2;
      chroma_height = (frame_height + 1) / 2;
      break;
    case PixelFormat::NV12:
      planes = 2;
      // NV12 interleaves U and V in one plane, so a row takes two bytes per sample pair: 5 pixels
      // need 3 pairs, which is 6 bytes.
      chroma_width = (frame_width + 1) / 2 * 2;
      chroma_height = (frame_height + 1) / 2;
      break;
    case PixelFormat::I444: planes = 3; break;
    default: return make_error("bad layout format");
  }
  // Checked before the loop indexes the strides. I420 gets by with two because U and V share the
  // second.
  if (layout.strides.size() < (layout.format == PixelFormat::I444 ? 3u : 2u)) {
    return make_error(fmt::format("layout has too few strides: {}", layout.strides.size()));
  }
  const size_t offsets[3] = {0, layout.u_offset, layout.v_offset};
  for (size_t p = 0; p < planes; ++p) {
    // I420 writes U and V with the second stride; NV12 and I444 have one stride per plane.
    const size_t stride = layout.strides[layout.format == PixelFormat::I420 ? std::min<size_t>(p, 1) : p];
    const size_t row = p == 0 ? frame_width : chroma_width;
    const size_t rows = p == 0 ? frame_height : chroma_height;
    if (stride < row) return make_error(fmt::format("plane {} stride too small: {} < {}", p, stride, row));
    // The last row needs only its pixels, not a whole stride: 3 rows of 50 bytes at stride 64 end
    // at 64 * 2 + 50 = 178. Without the test for rows, `rows - 1` would wrap around for an empty
    // plane.
    if (rows > 0 && offsets[p] + stride * (rows - 1) + row > dst_len) {
      return make_error(fmt::format("plane {} outside the buffer of {} bytes", p, dst_len));
    }
  }
  return {};
}

}  // namespace

std::string_view pixel_format_name(PixelFormat format) {
  switch (format) {
    case PixelFormat::BGRA: return "BGRA";
    case PixelFormat::RGBA: return "RGBA";
    case PixelFormat::RGB565LE: return "RGB565LE";
    case PixelFormat::I420: return "I420";
    case PixelFormat::NV12: return "NV12";
    case PixelFormat::I444: return "I444";
  }
  return "Unknown";
}

// The length is where the furthest plane ends, whatever order the planes have. For I420 with
// strides 64 and 32, height 4 and offsets 256 and 320, the ends are 256, 320 and 384, so 384 is
// returned. Unlike check_planes it counts the last row as a full stride. A format without a YUV
// layout gives 0.
size_t layout_required_len(const InputLayout& layout) {
  const size_t h = layout.height;
  const size_t ch = (h + 1) / 2;
  // A missing stride counts as 0, so a short list is never read past its end.
  auto stride = [&](size_t i) { return i < layout.strides.size() ? layout.strides[i] : 0; };
  switch (layout.format) {
    case PixelFormat::I420:
      return std::max({stride(0) * h, layout.u_offset + stride(1) * ch, layout.v_offset + stride(1) * ch});
    case PixelFormat::NV12: return std::max(stride(0) * h, layout.u_offset + stride(1) * ch);
    case PixelFormat::I444:
      return std::max({stride(0) * h, layout.u_offset + stride(1) * h, layout.v_offset + stride(2) * h});
    default: return 0;
  }
}

size_t RgbImage::stride() const {
  const size_t bytes = layout == RgbLayout::Rgb24 ? 3 : 4;
  // An alignment of 0 is taken as 1, since round_up divides by it. A 101 pixel row of Rgb24 is 303
  // bytes and becomes 320 at an alignment of 64.
  return round_up(width * bytes, std::max<size_t>(align, 1));
}

// Converts the whole frame, which may be smaller than the layout; bytes outside the frame are not
// written by the conversion. The source is checked first, then the buffer is sized, then the
// planes are checked against that size, and only then does libyuv write.
Status convert_to_yuv(const BgraFrame& frame, const InputLayout& layout, std::vector<uint8_t>& dst) {
  if (frame.width > layout.width || frame.height > layout.height) {
    return make_error(fmt::format("src rect > dst rect: ({}, {}) > ({},{})", frame.width, frame.height, layout.width,
                                  layout.height));
  }
  if (frame.stride < frame.width * 4) {
    return make_error(fmt::format("src_stride too small: {} < {}", frame.stride, frame.width * 4));
  }
  // The last source row must be there with its full stride, padding included.
  if (frame.data.size() < frame.stride * frame.height) {
    return make_error(fmt::format("wrong src len, {} < {} * {}", frame.data.size(), frame.stride, frame.height));
  }
  const auto w = static_cast<int>(frame.width);
  const auto h = static_cast<int>(frame.height);
  const auto src_stride = static_cast<int>(frame.stride);
  auto stride = [&](size_t i) { return static_cast<int>(layout.strides[i]); };

  size_t size = 0;
  switch (layout.format) {
    case PixelFormat::I420:
      if (layout.strides.size() < 2) return make_error("layout has too few strides");
      // One half holds the luma plane and as much again is left for chroma: stride 1920 and height
      // 1080 give 4147200 bytes. The overload with areas recognises a converted buffer by this
      // very formula, so the two must change together.
      size = layout.strides[0] * layout.height * 2;
      break;
    case PixelFormat::NV12: {
      if (layout.strides.size() < 2) return make_error("layout has too few strides");
      const size_t rows = round_up(layout.height, 64);
      // The chroma plane has half the rows at its full stride, which is counted here as all rows
      // at half the stride. Height 1080 becomes 1088 rows, and with both strides 1920 the size is
      // 1088 * (1920 + 960) = 3133440.
      size = rows * (round_up(layout.strides[0], 64) + round_up(layout.strides[1] / 2, 64));
      break;
    }
    case PixelFormat::I444: {
      if (layout.strides.size() < 3) return make_error("layout has too few strides");
      const size_t rows = round_up(layout.height, 64);
      // All three planes have full height here, so each stride counts whole.
      size = rows * (round_up(layout.strides[0], 64) + round_up(layout.strides[1], 64) + round_up(layout.strides[2], 64));
      break;
    }
    default: return unsupported(layout.format);
  }
  // The sizes above are computed from strides and height, while the plane offsets come from the
  // caller. Only the check that follows shows whether the planes fit this buffer.
  dst.resize(size);
  if (auto planes = check_planes(layout, frame.width, frame.height, dst.size()); !planes) return planes;

  // Taken after the resize, which may have moved the storage.
  uint8_t* base = dst.data();
  int rc = 0;
  switch (layout.format) {
    case PixelFormat::I420:
      // libyuv names formats by the order in a little-endian word, so its ARGB is B,G,R,A in
      // memory, the order of the frame.
      rc = libyuv::ARGBToI420(frame.data.data(), src_stride, base, stride(0), base + layout.u_offset, stride(1),
                              base + layout.v_offset, stride(1), w, h);
      break;
    case PixelFormat::NV12:
      rc = libyuv::ARGBToNV12(frame.data.data(), src_stride, base, stride(0), base + layout.u_offset, stride(1), w, h);
      break;
    case PixelFormat::I444:
      rc = libyuv::ARGBToI444(frame.data.data(), src_stride, base, stride(0), base + layout.u_offset, stride(1),
                              base + layout.v_offset, stride(2), w, h);
      break;
    default: break;
  }
  // libyuv returns 0 on success; other values go into the error text.
  if (rc != 0) return conversion_error(rc);
  return {};
}

// Converts only the given areas into a buffer that must already hold the previous picture in this
// layout, because everything outside the areas stays as it is. The buffer is recognised by format
// and size alone, so keeping its content matched to the frames is up to the caller. NV12 and I444
// are converted whole each time.
Status convert_to_yuv(const BgraFrame& frame, const InputLayout& layout, std::span<const PixelArea> areas,
                      std::vector<uint8_t>& dst) {
  const bool converted_before = layout.format == PixelFormat::I420 && layout.strides.size() >= 2 &&
                                dst.size() == layout.strides[0] * layout.height * 2;
  if (!converted_before || frame.width > layout.width || frame.height > layout.height ||
      frame.stride < frame.width * 4 || frame.data.size() < frame.stride * frame.height ||
      !check_planes(layout, frame.width, frame.height, dst.size())) {
    // Bad input takes this path too, so the full conversion is the one place that words those
    // errors.
    return convert_to_yuv(frame, layout, dst);
  }
  uint8_t* base = dst.data();
  const size_t y_stride = layout.strides[0], c_stride = layout.strides[1];
  for (const PixelArea& area : areas) {
    // A chroma sample covers a 2 x 2 block, so an area grows to whole blocks. With x = 3 and width
    // 4 it spans pixels 3 to 6; left becomes 2 and right becomes 8. At an odd frame edge right
    // stops at the edge, as in a full conversion.
    const size_t left = area.x & ~size_t{1}, top = area.y & ~size_t{1};
    const size_t right = std::min(frame.width, round_up(area.x + area.width, 2));
    const size_t bottom = std::min(frame.height, round_up(area.y + area.height, 2));
    // An area beyond the frame ends up here with nothing left; going on would make the differences
    // below wrap around.
    if (left >= right || top >= bottom) continue;
    const uint8_t* src = frame.data.data() + top * frame.stride + left * 4;
    // Left and top are even, so halving them for the chroma planes is exact: left 2 and top 4
    // start at chroma row 2, sample 1.
    const int rc = libyuv::ARGBToI420(src, static_cast<int>(frame.stride), base + top * y_stride + left,
                                      static_cast<int>(y_stride), base + layout.u_offset + top / 2 * c_stride + left / 2,
                                      static_cast<int>(c_stride), base + layout.v_offset + top / 2 * c_stride + left / 2,
                                      static_cast<int>(c_stride), static_cast<int>(right - left),
                                      static_cast<int>(bottom - top));
    // Areas converted before a failure stay converted.
    if (rc != 0) return conversion_error(rc);
  }
  return {};
}

Status convert_bgra_frame(const BgraFrame& frame, PixelFormat target, std::vector<uint8_t>& dst) {
  switch (target) {
    case PixelFormat::BGRA:
      // Appends to what `dst` holds and copies row padding along, whereas the RGBA case sets the
      // size and writes from the start.
      dst.insert(dst.end(), frame.data.begin(), frame.data.end());
      return {};
    case PixelFormat::RGBA: {
      if (frame.stride < frame.width * 4 || frame.data.size() < frame.stride * frame.height) {
        return make_error(fmt::format("wrong src len, {} < {} * {}", frame.data.size(), frame.stride, frame.height));
      }
      dst.resize(frame.data.size());
      // Source and destination share one stride, so rows keep their place and only red and blue
      // swap. libyuv's ABGR is R,G,B,A in memory.
      const int rc = libyuv::ARGBToABGR(frame.data.data(), static_cast<int>(frame.stride), dst.data(),
                                        static_cast<int>(frame.stride), static_cast<int>(frame.width),
                                        static_cast<int>(frame.height));
      if (rc != 0) return conversion_error(rc);
      return {};
    }
    default: return unsupported(target);
  }
}

namespace {

// Converts the rows [top, top + rows) of a picture into the same rows of `out`; `top` is even,
// so that an I420 picture's chroma rows line up.
void convert_rows(const DecodedPicture& picture, RgbLayout layout, uint8_t* out, size_t stride, size_t top,
                  size_t rows) {
  // In 4:2:0 one chroma row serves two luma rows, so luma row 32 starts at chroma row 16.
  const size_t chroma_top = picture.chroma == Chroma::I420 ? top / 2 : top;
  const auto* y = picture.planes[0] + top * static_cast<size_t>(picture.strides[0]);
  const auto* u = picture.planes[1] + chroma_top * static_cast<size_t>(picture.strides[1]);
  const auto* v = picture.planes[2] + chroma_top * static_cast<size_t>(picture.strides[2]);
  const int ys = picture.strides[0], us = picture.strides[1], vs = picture.strides[2];
  const int w = static_cast<int>(picture.width);
  const int h = static_cast<int>(rows);
  const int dst_stride = static_cast<int>(stride);
  out += top * stride;

  if (picture.chroma == Chroma::I420) {
    switch (layout) {
      // libyuv's RAW is R,G,B in memory; its RGB24 would be B,G,R.
      case RgbLayout::Rgb24: libyuv::I420ToRAW(y, ys, u, us, v, vs, out, dst_stride, w, h); break;
      case RgbLayout::Rgba: libyuv::I420ToABGR(y, ys, u, us, v, vs, out, dst_stride, w, h); break;
      case RgbLayout::Bgra: libyuv::I420ToARGB(y, ys, u, us, v, vs, out, dst_stride, w, h); break;
    }
    return;
  }
  switch (layout) {
    case RgbLayout::Rgba: libyuv::I444ToABGR(y, ys, u, us, v, vs, out, dst_stride, w, h); break;
    case RgbLayout::Bgra: libyuv::I444ToARGB(y, ys, u, us, v, vs, out, dst_stride, w, h); break;
    // Nothing is written in this case. picture_to_rgb therefore keeps no hashes for it.
    case RgbLayout::Rgb24: ZLOG_ERROR("grabix::common", "unsupported pixfmt: I444"); break;
  }
}

// Whether the hash of a row changed; the new one is kept.
bool row_changed(std::array<uint64_t, 2>& kept, const uint8_t* row, size_t len) {
  // Equal hashes are taken as equal rows without comparing pixels, so a collision would leave old
  // pixels in the image; 128 bits make that extremely unlikely.
  const XXH128_hash_t hash = XXH3_128bits(row, len);
  const std::array<uint64_t, 2> now{hash.low64, hash.high64};
  if (kept == now) return false;
  kept = now;
  return true;
}

// Rows converted in one go while a run of changed rows goes on: the rows just hashed are still
// in the cache.
constexpr size_t kRunRows = 32;

}  // namespace

// With `kept`, a pair of rows is converted only when a hash of its luma or chroma differs from the
// last picture; without it everything is converted. `image` must still hold the pixels of the call
// that filled `kept`, because skipped rows are not written again.
void picture_to_rgb(const DecodedPicture& picture, RgbImage& image, ConvertedRows* kept) {
  image.width = picture.width;
  image.height = picture.height;
  const size_t stride = image.stride();
  ConvertedRows unused;
  ConvertedRows& rows = kept ? *kept : unused;
  // Hashes of rows that were never converted would make the next picture skip them, so the pair
  // convert_rows cannot handle is left untracked.
  const bool tracked = kept && !(picture.chroma == Chroma::I444 && image.layout == RgbLayout::Rgb24);
  const size_t chroma_rows = picture.chroma == Chroma::I420 ? (image.height + 1) / 2 : image.height;
  // The rows kept describe these pixels only if nothing about their shape changed.
  const bool same_shape = tracked && rows.chroma == picture.chroma && rows.width == image.width &&
                          rows.height == image.height && rows.stride == stride && rows.layout == image.layout &&
                          rows.hashes.size() == image.height + 2 * chroma_rows &&
                          image.data.size() == stride * image.height;
  // With an unchanged shape this changes nothing, and the pixels of skipped rows survive.
  image.data.resize(stride * image.height);
  if (!tracked) {
    // This path computes no hashes, so any from an earlier picture would no longer match the
    // image.
    rows.forget();
    convert_rows(picture, image.layout, image.data.data(), stride, 0, image.height);
    return;
  }
  if (!same_shape) {
    rows = ConvertedRows{picture.chroma, image.width, image.height, stride, image.layout, {}};
    // One entry per luma row, then one per U row, then one per V row: 1080 rows of 4:2:0 give 1080
    // + 540 + 540 = 2160.
    rows.hashes.assign(image.height + 2 * chroma_rows, {});
  }
  // Only visible samples are hashed; the padding up to the stride may differ without any change in
  // the picture.
  const size_t chroma_width = picture.chroma == Chroma::I420 ? (image.width + 1) / 2 : image.width;
  // Taken after the assign above, which may move the entries.
  auto* u_hashes = rows.hashes.data() + image.height;
  auto* v_hashes = u_hashes + chroma_rows;
  // Rows go in pairs, the two luma rows of an I420 chroma row; every row is hashed, so that
  // the hashes describe the new picture whatever is converted.
  size_t run_top = 0, run_rows = 0;
  // Converts the collected run, if there is one, and starts over. Neighbouring changed pairs thus
  // share one libyuv call.
  auto flush = [&] {
    if (run_rows > 0) convert_rows(picture, image.layout, image.data.data(), stride, run_top, run_rows);
    run_rows = 0;
  };
  for (size_t top = 0; top < image.height; top += 2) {
    // The last pair of an odd height is a single row.
    const size_t pair = std::min<size_t>(2, image.height - top);
    // After a change of shape every pair counts as changed, whatever its hashes say.
    bool changed = !same_shape;
    for (size_t r = top; r < top + pair; ++r) {
      // The |= always makes the call. A short-circuiting || would skip it once a change was found
      // and leave later hashes describing the old picture.
      changed |= row_changed(rows.hashes[r], picture.planes[0] + r * static_cast<size_t>(picture.strides[0]),
                             image.width);
    }
    const size_t chroma_top = picture.chroma == Chroma::I420 ? top / 2 : top;
    // In 4:4:4 each luma row has its own chroma row, so an odd last row must not read one beyond
    // the plane.
    const size_t chroma_pair = picture.chroma == Chroma::I420 ? 1 : pair;
    for (size_t r = chroma_top; r < chroma_top + chroma_pair; ++r) {
      changed |= row_changed(u_hashes[r], picture.planes[1] + r * static_cast<size_t>(picture.strides[1]),
                             chroma_width);
      changed |= row_changed(v_hashes[r], picture.planes[2] + r * static_cast<size_t>(picture.strides[2]),
                             chroma_width);
    }
    if (!changed) {
      // An unchanged pair ends the run. If only rows 10 to 13 changed, the run starts at 10 and
      // its 4 rows are converted when the pair at 14 is reached.
      flush();
      continue;
    }
    if (run_rows == 0) run_top = top;
    run_rows += pair;
    if (run_rows >= kRunRows) flush();
  }
  // A run that reaches the bottom has no unchanged pair after it to end it.
  flush();
}

}  // namespace grabix
