#include "src/server/video_service/media.h"

namespace vantor::server {
namespace {

// Stands in until the capture library is wired in: no display can be captured.
class NoCaptureBackend final : public MediaBackend {
 public:
  MediaResult<std::vector<zqh::DisplayInfo>> list_displays() override {
    return std::string("screen capture is not available");
  }
  void refresh_display_cache() override {}
  std::vector<zqh::DisplayInfo> cached_displays() override { return {}; }
  std::vector<zqh::Resolution> display_resolutions(const std::string&) override { return {}; }
  MediaResult<std::unique_ptr<VideoCapturer>> start_display_stream(size_t) override {
    return std::string("screen capture is not available");
  }
  CodecKind current_codec() override { return CodecKind::VP9; }
  void record_fallback(const EncoderSettings&) override {}
  bool choose_i444(const EncoderSettings&) override { return false; }
  MediaResult<std::unique_ptr<VideoEncoder>> new_encoder(const EncoderSettings&, bool) override {
    return std::string("video encoding is not available");
  }
  ConnId privacy_mode_owner() override { return 0; }
};

}  // namespace

std::string_view codec_name(CodecKind kind) {
  switch (kind) {
    case CodecKind::VP8: return "VP8";
    case CodecKind::VP9: return "VP9";
    case CodecKind::AV1: return "AV1";
    case CodecKind::H264: return "H264";
    case CodecKind::H265: return "H265";
    case CodecKind::Unknown: break;
  }
  return "Unknown";
}

std::shared_ptr<MediaBackend> media_backend() {
  static const std::shared_ptr<MediaBackend> backend = std::make_shared<NoCaptureBackend>();
  return backend;
}

}  // namespace vantor::server
