#include "src/server/video_service/media.h"

#include <fmt/format.h>

#include <utility>
#include <variant>

#include "libs/grabix/src/common/codec.h"
#include "libs/grabix/src/common/video.h"
#include "libs/grabix/src/common/wire.h"
#include "libs/grabix/src/x11/capturer.h"
#include "libs/grabix/src/x11/display.h"
#include "src/server/display_service/display_service.h"
#include "src/platform/linux/display_modes.h"
#include "src/privacy_mode/privacy_mode.h"

namespace vantor::server {
namespace {

grabix::VideoCodecKind to_grabix(CodecKind kind) { return static_cast<grabix::VideoCodecKind>(kind); }
CodecKind from_grabix(grabix::VideoCodecKind kind) { return static_cast<CodecKind>(kind); }

grabix::EncoderConfig to_config(const EncoderSettings& s) {
  if (s.codec == CodecKind::AV1) {
    return grabix::AomEncoderConfig{s.width, s.height, s.quality, s.keyframe_interval};
  }
  return grabix::VpxEncoderConfig{
      s.width, s.height, s.quality,
      s.codec == CodecKind::VP8 ? grabix::VpxCodecId::VP8 : grabix::VpxCodecId::VP9,
      s.keyframe_interval};
}

// The capture and codec library reports its own errors; the service works with the core's.
zqh_common::Error to_core(const grabix::Error& e) {
  switch (e.kind) {
    case grabix::ErrorKind::WouldBlock: return {zqh_common::ErrorKind::WouldBlock, e.text};
    case grabix::ErrorKind::NoOutput: return {zqh_common::ErrorKind::NoOutput, e.text};
    case grabix::ErrorKind::Other: break;
  }
  return zqh_common::Error::other(e.text);
}

// The geometry of a display as the video run reads it when it starts.
zqh::DisplayInfo geometry(const grabix::Display& d) {
  zqh::DisplayInfo info;
  info.set_x(d.origin().first);
  info.set_y(d.origin().second);
  info.set_width(static_cast<int32_t>(d.width()));
  info.set_height(static_cast<int32_t>(d.height()));
  info.set_name(d.name());
  return info;
}

class X11Capturer final : public VideoCapturer {
 public:
  explicit X11Capturer(std::unique_ptr<grabix::Capturer> capturer) : capturer_(std::move(capturer)) {}
  uint32_t width() const override { return static_cast<uint32_t>(capturer_->width()); }
  uint32_t height() const override { return static_cast<uint32_t>(capturer_->height()); }

  // Waits up to `wait` for damage, so a change is picked up as soon as it happens rather
  // than at the next pass.
  MediaResult<CapturedFrame> frame(std::chrono::milliseconds wait) override {
    auto frame = capturer_->frame(wait);
    if (!frame) return to_core(frame.error());
    return CapturedFrame{frame->data, frame->stride, static_cast<uint32_t>(frame->width),
                         static_cast<uint32_t>(frame->height), false, frame->damage_seen,
                         frame->changed_areas};
  }

 private:
  std::unique_ptr<grabix::Capturer> capturer_;
};

class CodecEncoder final : public VideoEncoder {
 public:
  explicit CodecEncoder(grabix::Encoder encoder)
      : encoder_(std::move(encoder)),
        can_set_quality_(encoder_.ops().can_set_quality()),
        holds_no_frames_(encoder_.ops().holds_no_frames()),
        is_hardware_backed_(encoder_.ops().is_hardware_backed()) {}

  ActionResult convert_input(const CapturedFrame& frame, std::vector<uint8_t>& input) override {
    const grabix::BgraFrame bgra{frame.data, frame.stride, frame.width, frame.height};
    grabix::Status converted =
        frame.changed_areas ? grabix::convert_to_yuv(bgra, encoder_.input_layout(), *frame.changed_areas, input)
                            : grabix::convert_to_yuv(bgra, encoder_.input_layout(), input);
    if (!converted) return to_core(converted.error());
    return {};
  }
  MediaResult<zqh::VideoFrame> encode_frame(std::span<const uint8_t> input, int64_t pts_ms) override {
    auto encoded = encoder_.encode_frame(grabix::FrameInput::from_yuv(input), pts_ms);
    if (!encoded) return to_core(encoded.error());
    return grabix::to_video_frame(std::move(*encoded));
  }
  ActionResult set_quality(float ratio) override {
    grabix::Status set = encoder_.set_quality(ratio);
    if (!set) return to_core(set.error());
    return {};
  }
  uint32_t bitrate() const override { return encoder_.bitrate(); }
  bool can_set_quality() const override { return can_set_quality_; }
  bool holds_no_frames() const override { return holds_no_frames_; }
  bool is_hardware_backed() const override { return is_hardware_backed_; }
  void retire() override { encoder_.ops().retire(); }

 private:
  grabix::Encoder encoder_;
  // What the encoder answers about itself does not change while it runs.
  bool can_set_quality_;
  bool holds_no_frames_;
  bool is_hardware_backed_;
};

// Displays of $DISPLAY, XShm capture and the software encoders.
class X11Media final : public MediaBackend {
 public:
  MediaResult<std::vector<zqh::DisplayInfo>> list_displays() override {
    auto displays = grabix::Display::all();
    if (!displays) return to_core(displays.error());
    std::vector<zqh::DisplayInfo> out;
    for (const grabix::Display& d : *displays) out.push_back(geometry(d));
    return out;
  }
  void refresh_display_cache() override {
    if (auto displays = grabix::Display::all()) grabix::get_display_infos(*displays);
  }
  std::vector<zqh::DisplayInfo> cached_displays() override {
    std::vector<zqh::DisplayInfo> out;
    for (const grabix::DisplayInfo& d : grabix::get_cached_displays()) out.push_back(to_message(d));
    return out;
  }
  std::vector<zqh::Resolution> display_resolutions(const std::string& name) override {
    std::vector<zqh::Resolution> out;
    for (const auto& size : platform::display_modes()->display_resolutions(name)) {
      zqh::Resolution r;
      r.set_width(size.width);
      r.set_height(size.height);
      out.push_back(r);
    }
    return out;
  }
  MediaResult<std::unique_ptr<VideoCapturer>> start_display_stream(size_t index) override {
    auto displays = grabix::Display::all();
    if (!displays) return to_core(displays.error());
    if (index >= displays->size()) {
      return zqh_common::Error::other(
          fmt::format("Failed to get display {}, displays len: {}", index, displays->size()));
    }
    auto capturer = grabix::Capturer::start((*displays)[index]);
    if (!capturer) return to_core(capturer.error());
    return std::unique_ptr<VideoCapturer>(std::make_unique<X11Capturer>(std::move(*capturer)));
  }
  CodecKind current_codec() override { return from_grabix(grabix::Encoder::current_codec()); }
  void record_fallback(const EncoderSettings& settings) override {
    grabix::Encoder::record_fallback(to_config(settings));
  }
  bool choose_i444(const EncoderSettings& settings) override {
    return grabix::Encoder::choose_i444(to_config(settings));
  }
  MediaResult<std::unique_ptr<VideoEncoder>> new_encoder(const EncoderSettings& settings,
                                                         bool i444) override {
    auto encoder = grabix::Encoder::create(to_config(settings), i444);
    if (!encoder) return to_core(encoder.error());
    return std::unique_ptr<VideoEncoder>(std::make_unique<CodecEncoder>(std::move(*encoder)));
  }
  ConnId privacy_mode_owner() override { return privacy_mode::backend()->owner().value_or(0); }
};

}  // namespace

std::string_view codec_name(CodecKind kind) { return grabix::codec_name(to_grabix(kind)); }

std::shared_ptr<MediaBackend> media_backend() {
  static const std::shared_ptr<MediaBackend> backend = std::make_shared<X11Media>();
  return backend;
}

}  // namespace vantor::server
