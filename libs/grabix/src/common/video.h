// Types every codec shares: codec kinds, encoded frames, encoder configurations and the
// encoder interface the video service drives.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "libs/grabix/src/common/convert.h"
#include "libs/grabix/src/common/result.h"

namespace grabix {

enum class VideoCodecKind : uint8_t { VP8 = 0, VP9 = 1, AV1 = 2, H264 = 3, H265 = 4, Unknown = 5 };
// "VP8", "VP9", "AV1", "H264", "H265", "Unknown".
std::string_view codec_name(VideoCodecKind kind);

// One compressed frame as it travels in a video message.
struct EncodedFrame {
  std::string data;
  bool key = false;
  int64_t pts = 0;  // milliseconds
};

// The content of one video message: the encoded frames of one codec, in output order.
struct EncodedVideo {
  VideoCodecKind codec = VideoCodecKind::Unknown;
  std::vector<EncodedFrame> frames;
};

enum class VpxCodecId : uint8_t { VP8 = 0, VP9 = 1 };

struct VpxEncoderConfig {
  uint32_t width = 0;
  uint32_t height = 0;
  float quality = 1.0f;  // ratio; 1.0 is the base bitrate
  VpxCodecId codec = VpxCodecId::VP9;
  std::optional<uint32_t> keyframe_interval;
};

struct AomEncoderConfig {
  uint32_t width = 0;
  uint32_t height = 0;
  float quality = 1.0f;
  std::optional<uint32_t> keyframe_interval;
};

using EncoderConfig = std::variant<VpxEncoderConfig, AomEncoderConfig>;

// Log renderings: the variant name followed by the fields.
std::string to_string(const VpxEncoderConfig& config);
std::string to_string(const AomEncoderConfig& config);
std::string to_string(const EncoderConfig& config);
VideoCodecKind codec_of(const EncoderConfig& config);

// An encoder as the video service drives it.
class VideoEncoderOps {
 public:
  virtual ~VideoEncoderOps() = default;
  // Encodes one picture with its presentation time in milliseconds. Fails with
  // ErrorKind::NoOutput when the encoder produced no frame (VP8/VP9).
  virtual Result<EncodedVideo> encode_frame(const FrameInput& input, int64_t pts_ms) = 0;
  virtual InputLayout input_layout() const = 0;
  virtual Status set_quality(float ratio) = 0;
  virtual uint32_t bitrate() const = 0;  // kbit/s
  // Whether set_quality may be called on the running encoder.
  virtual bool can_set_quality() const { return true; }
  // Whether every frame's output comes back at once, so an idle screen needs no repeated input.
  virtual bool holds_no_frames() const { return true; }
  // Whether an encode failure must retire the encoder.
  virtual bool is_hardware_backed() const { return false; }
  virtual void retire() {}
};

// Quantizer range and bitrate derived from a quality ratio.
struct RateSettings {
  uint32_t min_quantizer = 0;
  uint32_t max_quantizer = 0;
  uint32_t target_kbps = 0;
};
RateSettings vpx_rate_settings(uint32_t width, uint32_t height, float quality);
RateSettings aom_rate_settings(uint32_t width, uint32_t height, float quality);

}  // namespace grabix
