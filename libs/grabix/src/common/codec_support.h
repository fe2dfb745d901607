// What the libvpx and libaom wrappers share: both libraries name their configuration fields,
// image planes and result codes alike, so one template serves each.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>

#include "libs/grabix/src/common/video.h"
#include "libs/zqh_common/src/lib/log.h"

namespace grabix::codec_support {

// Plane alignment of the pictures we hand to the encoders, and their thread limit.
inline constexpr unsigned kStrideAlign = 64;
inline constexpr unsigned kMaxThreads = 64;

// The largest picture a decoder takes from a peer: 2^27 pixels (a 2 x 2 wall of 8K monitors, or
// a row of five 4K ones, as one display fits; 16384 x 16384 would cost 1 GiB of B,G,R,A per
// display besides the codec's own buffers).
inline constexpr uint64_t kMaxDecodedPixels = uint64_t{1} << 27;

// Nothing when a picture of width x height may be decoded, else the refusal.
inline std::optional<Error> refuse_picture_size(uint64_t width, uint64_t height) {
  if (width * height <= kMaxDecodedPixels) return std::nullopt;
  return make_error("picture too large: " + std::to_string(width) + "x" + std::to_string(height));
}

// Nothing when `picture_to_rgb` converts a decoded picture of this layout: 4:2:0 or 4:4:4 YUV
// with 8-bit samples. Any other (4:2:2 or 4:4:0 chroma, 10 or 12 bits a sample, planes of G, B
// and R, which a peer's encoder may choose) would be shown as garbage, so it is refused with its
// layout named. `wide_samples`: the library stores the samples in 16 bits; `rgb_planes`: the
// picture declares its planes G, B and R (VP9's sRGB colour space, AV1's identity matrix).
template <class Image>
std::optional<Error> refuse_picture_format(const Image& img, bool wide_samples, bool rgb_planes) {
  const unsigned x = img.x_chroma_shift, y = img.y_chroma_shift;
  if (!wide_samples && !rgb_planes && img.bit_depth == 8 && x == y && x <= 1) return std::nullopt;
  std::string text = "unsupported picture format: ";
  if (x <= 1 && y <= 1) {
    text += x ? (y ? "4:2:0" : "4:2:2") : (y ? "4:4:0" : "4:4:4");
  } else {
    text += "chroma shifts " + std::to_string(x) + "," + std::to_string(y);
  }
  if (img.bit_depth != 8) text += " " + std::to_string(img.bit_depth) + "-bit";
  if (rgb_planes) text += " RGB";
  return make_error(text);
}

// Destroys a codec context. A context that cannot be destroyed leaves the library's threads
// and memory in an unknown state, so the process stops.
template <class Context, class Code>
void destroy_or_die(Context& ctx, Code (*destroy)(Context*), Code ok, const char* target, const char* what) {
  if (destroy(&ctx) != ok) {
    ZLOG_ERROR(target, "{}", what);
    std::abort();
  }
}

// A failed library call: "errcode=<code> <file>:<line>:<column>" of the caller.
template <class Code>
Error codec_error(Code code, CallSite where = CallSite::here()) {
  return make_error(call_error_text(code, where));
}

// Puts a quantizer range and target bitrate into an encoder configuration.
template <class Config>
void apply_rate(Config& cfg, const RateSettings& rate) {
  cfg.rc_min_quantizer = rate.min_quantizer;
  cfg.rc_max_quantizer = rate.max_quantizer;
  cfg.rc_target_bitrate = rate.target_kbps;
}

// The plane layout of a picture the library wrapped at `kStrideAlign`; `planes` strides are
// reported, `u` and `v` are the library's plane indices.
template <class Image>
InputLayout wrapped_layout(const Image& img, bool i444, int planes, int y, int u, int v) {
  InputLayout layout;
  layout.format = i444 ? PixelFormat::I444 : PixelFormat::I420;
  layout.width = img.w;
  layout.height = img.h;
  for (int i = 0; i < planes; ++i) layout.strides.push_back(static_cast<size_t>(img.stride[i]));
  layout.u_offset = static_cast<size_t>(img.planes[u] - img.planes[y]);
  layout.v_offset = static_cast<size_t>(img.planes[v] - img.planes[y]);
  return layout;
}

// The Y, U and V planes of a picture the decoder produced, as the conversion reads them.
template <class Image>
DecodedPicture decoded_picture(const Image& img, bool i444) {
  DecodedPicture picture;
  picture.chroma = i444 ? Chroma::I444 : Chroma::I420;
  picture.width = img.d_w;
  picture.height = img.d_h;
  for (int i = 0; i < 3; ++i) {
    picture.planes[i] = img.planes[i];
    picture.strides[i] = img.stride[i];
  }
  return picture;
}

}  // namespace grabix::codec_support
