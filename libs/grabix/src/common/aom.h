// The AV1 encoder and decoder on libaom, tuned for real-time screen content.
#pragma once

#include <aom/aom_decoder.h>
#include <aom/aom_encoder.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string_view>

#include "libs/grabix/src/common/video.h"

namespace grabix {

// The encoder controls applied after creation, as (control id, value) in order.
struct AomControl {
  int id;
  int value;
};
std::vector<AomControl> aom_realtime_controls(uint32_t width, uint32_t height, unsigned threads);

class AomEncoder final : public VideoEncoderOps {
 public:
  static Result<std::unique_ptr<AomEncoder>> create(const EncoderConfig& config, bool i444);
  ~AomEncoder() override;
  AomEncoder(const AomEncoder&) = delete;
  AomEncoder& operator=(const AomEncoder&) = delete;

  Result<EncodedVideo> encode_frame(const FrameInput& input, int64_t pts_ms) override;
  InputLayout input_layout() const override { return layout_; }
  Status set_quality(float ratio) override;
  uint32_t bitrate() const override;

  // Submits one picture without fetching the output.
  Status encode_image(int64_t pts_ms, std::span<const uint8_t> yuv, unsigned stride_align);

  const aom_codec_enc_cfg_t& active_config() const { return *ctx_.config.enc; }

 private:
  AomEncoder() = default;

  aom_codec_ctx_t ctx_{};
  bool ctx_ready_ = false;
  InputLayout layout_;
  uint32_t width_ = 0;
  uint32_t height_ = 0;
  bool i444_ = false;
};

// The refusal of an AV1 packet with a sequence header that declares a picture larger than a
// decoder takes from a peer, else nothing. The decoder checks every packet with it before
// libaom sees it.
std::optional<Error> refuse_sequence_sizes(std::span<const uint8_t> packet);

class AomDecoder {
 public:
  static Result<std::unique_ptr<AomDecoder>> create();
  ~AomDecoder();
  AomDecoder(const AomDecoder&) = delete;
  AomDecoder& operator=(const AomDecoder&) = delete;

  // `rows`: see picture_to_rgb.
  Result<bool> decode(std::span<const std::string_view> frames, RgbImage& image, Chroma& chroma,
                      ConvertedRows* rows = nullptr);

 private:
  AomDecoder() = default;
  aom_codec_ctx_t ctx_{};
  bool ctx_ready_ = false;
};

}  // namespace grabix
