/*
 * Renders encoder configurations as log text, maps them to codec kinds, and derives quantizer
 * limits and a bitrate from a quality ratio. The ratio becomes a weight from 0 to 1 that moves
 * both quantizer limits from a coarse end to a fine one, while the bitrate scales with the ratio
 * itself. Past a ratio of 2 the quantizers therefore stay put and the bitrate goes on growing.
 */
#include "libs/grabix/src/common/video.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

#include "libs/grabix/src/common/budget.h"

namespace grabix {

std::string_view codec_name(VideoCodecKind kind) {
  switch (kind) {
    case VideoCodecKind::VP8: return "VP8";
    case VideoCodecKind::VP9: return "VP9";
    case VideoCodecKind::AV1: return "AV1";
    case VideoCodecKind::H264: return "H264";
    case VideoCodecKind::H265: return "H265";
    case VideoCodecKind::Unknown: break;
  }
  return "Unknown";
}

static std::string interval_text(const std::optional<uint32_t>& interval) {
  return interval ? fmt::format("Some({})", *interval) : "None";
}

std::string to_string(const VpxEncoderConfig& c) {
  return fmt::format("VpxEncoderConfig {{ width: {}, height: {}, quality: {}, codec: {}, keyframe_interval: {} }}",
                     c.width, c.height, c.quality, c.codec == VpxCodecId::VP8 ? "VP8" : "VP9",
                     interval_text(c.keyframe_interval));
}

std::string to_string(const AomEncoderConfig& c) {
  return fmt::format("AomEncoderConfig {{ width: {}, height: {}, quality: {}, keyframe_interval: {} }}", c.width,
                     c.height, c.quality, interval_text(c.keyframe_interval));
}

std::string to_string(const EncoderConfig& config) {
  return std::visit(
      [](const auto& c) {
        // Instantiated per alternative, so the same type decides both the label and the
        // `to_string` overload; a further alternative would be labelled AOM.
        const bool vpx = std::is_same_v<std::decay_t<decltype(c)>, VpxEncoderConfig>;
        return fmt::format("{}({})", vpx ? "VPX" : "AOM", to_string(c));
      },
      config);
}

VideoCodecKind codec_of(const EncoderConfig& config) {
  if (const auto* vpx = std::get_if<VpxEncoderConfig>(&config)) {
    return vpx->codec == VpxCodecId::VP8 ? VideoCodecKind::VP8 : VideoCodecKind::VP9;
  }
  return VideoCodecKind::AV1;
}

namespace {

// t = min(floor(100 q), 200) / 200; floor(100 q) is 0 for q <= 0.
double quality_weight(float quality) {
  const double percent = quality <= 0 ? 0.0 : std::floor(static_cast<double>(quality) * 100.0);
  return std::min(percent, 200.0) / 200.0;
}

uint32_t blend(double from, double to, double t, uint32_t lo, uint32_t hi) {
  const double v = std::round(from * (1 - t) + to * t);  // halves away from zero
  // Negative values are raised to 0 before the cast, because converting a negative double to an
  // unsigned integer is undefined.
  return std::clamp(static_cast<uint32_t>(std::max(v, 0.0)), lo, hi);
}

uint32_t target_kbps(uint32_t width, uint32_t height, float quality) {
  return static_cast<uint32_t>(std::floor(static_cast<double>(base_bitrate_kbps(width, height)) * quality));
}

}  // namespace

RateSettings vpx_rate_settings(uint32_t width, uint32_t height, float quality) {
  const double t = quality_weight(quality);
  // At quality 1.0 t is 0.5, so the limits are 18 and 46.5 rounded to 47; at 2.0 they reach 0 and
  // 37.
  return {blend(36, 0, t, 0, 36), blend(56, 37, t, 37, 56), target_kbps(width, height, quality)};
}

RateSettings aom_rate_settings(uint32_t width, uint32_t height, float quality) {
  const double t = quality_weight(quality);
  // At quality 1.0 this gives 14.5 rounded to 15, and 35.
  return {blend(24, 5, t, 5, 24), blend(45, 25, t, 25, 45), target_kbps(width, height, quality)};
}

}  // namespace grabix
