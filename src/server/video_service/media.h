#pragma once

// What the video service needs of the capture and codec library: the displays, a capturer per
// display, the codec choice and encoders. The service reaches them only through MediaBackend,
// so tests can script every answer.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "libs/grabix/src/common/convert.h"
#include "libs/zqh_common/src/error.h"
#include "proto/message.pb.h"
#include "src/server/connection/conn_handle.h"
#include "src/server/service.h"

namespace vantor::server {

// Errors of capture carry the kind WouldBlock when there is no new content (not a fault), and
// errors of encoding the kind NoOutput when the encoder produced no frame this time.
template <class T>
using MediaResult = zqh_common::Result<T>;

enum class CodecKind : uint8_t { VP8 = 0, VP9 = 1, AV1 = 2, H264 = 3, H265 = 4, Unknown = 5 };
std::string_view codec_name(CodecKind kind);

// One captured BGRA frame; the bytes stay valid until the capturer's next frame.
struct CapturedFrame {
  std::span<const uint8_t> data;
  size_t stride = 0;
  uint32_t width = 0;
  uint32_t height = 0;
  bool texture = false;  // a GPU surface: no pixels reachable here
  std::chrono::steady_clock::time_point damage_seen{};  // when its first change was reported
  // Where it differs from the capturer's previous frame; none: anywhere.
  std::optional<std::span<const grabix::PixelArea>> changed_areas{};
};

class VideoCapturer {
 public:
  virtual ~VideoCapturer() = default;
  virtual uint32_t width() const = 0;
  virtual uint32_t height() const = 0;
  // The next changed frame, waiting at most `timeout`.
  virtual MediaResult<CapturedFrame> frame(std::chrono::milliseconds timeout) = 0;
};

struct EncoderSettings {
  CodecKind codec = CodecKind::VP9;
  uint32_t width = 0;
  uint32_t height = 0;
  float quality = 0.67f;
  std::optional<uint32_t> keyframe_interval;
};

class VideoEncoder {
 public:
  virtual ~VideoEncoder() = default;
  // Converts a captured frame into the encoder's input picture (reusing `input`, which holds
  // the conversion of the capturer's previous frame when there was one).
  virtual ActionResult convert_input(const CapturedFrame& frame, std::vector<uint8_t>& input) = 0;
  virtual MediaResult<zqh::VideoFrame> encode_frame(std::span<const uint8_t> input,
                                                    int64_t pts_ms) = 0;
  virtual ActionResult set_quality(float ratio) = 0;
  virtual uint32_t bitrate() const = 0;  // kbit/s
  virtual bool can_set_quality() const = 0;
  // Every frame's output comes out at once, so an idle screen needs no repeated input.
  virtual bool holds_no_frames() const = 0;
  // An encode failure must retire the encoder.
  virtual bool is_hardware_backed() const = 0;
  virtual void retire() = 0;
};

class MediaBackend {
 public:
  virtual ~MediaBackend() = default;
  // The online displays, described afresh.
  virtual MediaResult<std::vector<zqh::DisplayInfo>> list_displays() = 0;
  // Reads the displays and refreshes the process-wide cache (errors are dropped).
  virtual void refresh_display_cache() = 0;
  virtual std::vector<zqh::DisplayInfo> cached_displays() = 0;
  virtual std::vector<zqh::Resolution> display_resolutions(const std::string& name) = 0;
  virtual MediaResult<std::unique_ptr<VideoCapturer>> start_display_stream(size_t index) = 0;

  virtual CodecKind current_codec() = 0;
  virtual void record_fallback(const EncoderSettings& settings) = 0;
  virtual bool choose_i444(const EncoderSettings& settings) = 0;
  virtual MediaResult<std::unique_ptr<VideoEncoder>> new_encoder(const EncoderSettings& settings,
                                                                 bool i444) = 0;
  // The connection that owns privacy mode, 0 when it is off.
  virtual ConnId privacy_mode_owner() = 0;
};

// The process's backend.
std::shared_ptr<MediaBackend> media_backend();

}  // namespace vantor::server
