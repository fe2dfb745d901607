// The VP8 and VP9 encoder and decoders on libvpx.
#pragma once

#include <vpx/vpx_decoder.h>
#include <vpx/vpx_encoder.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string_view>

#include "libs/grabix/src/common/video.h"

namespace grabix {

class VpxEncoder final : public VideoEncoderOps {
 public:
  static Result<std::unique_ptr<VpxEncoder>> create(const EncoderConfig& config, bool i444);
  ~VpxEncoder() override;
  VpxEncoder(const VpxEncoder&) = delete;
  VpxEncoder& operator=(const VpxEncoder&) = delete;

  Result<EncodedVideo> encode_frame(const FrameInput& input, int64_t pts_ms) override;
  InputLayout input_layout() const override { return layout_; }
  Status set_quality(float ratio) override;
  uint32_t bitrate() const override;

  // The active encoder configuration (quantizers, bitrate, threads), for inspection.
  const vpx_codec_enc_cfg_t& active_config() const { return *ctx_.config.enc; }

 private:
  VpxEncoder() = default;
  Status drain(EncodedVideo& out);

  vpx_codec_ctx_t ctx_{};
  bool ctx_ready_ = false;
  InputLayout layout_;
  uint32_t width_ = 0;
  uint32_t height_ = 0;
  VpxCodecId codec_ = VpxCodecId::VP9;
  bool i444_ = false;
};

// The refusal of a VP9 packet in which a frame declares a picture larger than a decoder takes
// from a peer, else nothing. The decoder checks every packet with it before libvpx sees it.
std::optional<Error> refuse_vp9_sizes(std::span<const uint8_t> packet);

class VpxDecoder {
 public:
  static Result<std::unique_ptr<VpxDecoder>> create(VpxCodecId codec);
  ~VpxDecoder();
  VpxDecoder(const VpxDecoder&) = delete;
  VpxDecoder& operator=(const VpxDecoder&) = delete;

  // Decodes the frames in order and flushes; true when a picture was produced (then `image`
  // and `chroma` are set), false when none.
  // `rows`: see picture_to_rgb.
  Result<bool> decode(std::span<const std::string_view> frames, RgbImage& image, Chroma& chroma,
                      ConvertedRows* rows = nullptr);

 private:
  VpxDecoder();
  vpx_codec_iface_t* iface_ = nullptr;
  vpx_codec_ctx_t ctx_{};
  bool ctx_ready_ = false;
  // The frame buffers of a VP9 decoder, which refuse pictures beyond the limit.
  struct FramePool;
  std::unique_ptr<FramePool> frames_;
};

}  // namespace grabix
