// Codec choice across connections, the encoder front and the decoder set.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "libs/grabix/src/common/aom.h"
#include "libs/grabix/src/common/options.h"
#include "libs/grabix/src/common/video.h"
#include "libs/grabix/src/common/vpxcodec.h"
#include "proto/message.pb.h"

namespace grabix {

using PreferCodec = zqh::SupportedDecoding::PreferCodec;

namespace codec_update {
struct Update {
  int32_t conn_id;
  zqh::SupportedDecoding decoding;
};
struct Remove {
  int32_t conn_id;
};
struct NewOnlyVP9 {
  int32_t conn_id;
};
struct Check {};
}  // namespace codec_update
using CodecUpdate =
    std::variant<codec_update::Update, codec_update::Remove, codec_update::NewOnlyVP9, codec_update::Check>;
std::string to_string(const CodecUpdate& update);

// The one codec every connection is served with, recomputed as connections come and go.
class CodecChoice {
 public:
  // `options` holds "av1-test"; `total_memory` answers the machine's physical memory in bytes.
  CodecChoice(std::function<std::shared_ptr<OptionStore>()> options, std::function<uint64_t()> total_memory);

  void update(const CodecUpdate& update);
  VideoCodecKind current() const;
  void record_fallback(const EncoderConfig& config);
  bool choose_i444(const EncoderConfig& config) const;

 private:
  std::function<std::shared_ptr<OptionStore>()> options_;
  std::function<uint64_t()> total_memory_;
  // Lock order: decodings, then chosen.
  mutable std::mutex decodings_mutex_;
  std::map<int32_t, zqh::SupportedDecoding> decodings_;
  mutable std::mutex chosen_mutex_;
  VideoCodecKind chosen_ = VideoCodecKind::VP9;
};

// The process-wide choice the server and the video services share.
CodecChoice& codec_choice();
void apply_codec_update(const CodecUpdate& update);

// The front that owns one encoder behind VideoEncoderOps.
class Encoder {
 public:
  static Result<Encoder> create(const EncoderConfig& config, bool i444);

  VideoEncoderOps& ops() { return *ops_; }
  Result<EncodedVideo> encode_frame(const FrameInput& input, int64_t pts_ms) { return ops_->encode_frame(input, pts_ms); }
  InputLayout input_layout() const { return ops_->input_layout(); }
  Status set_quality(float ratio) { return ops_->set_quality(ratio); }
  uint32_t bitrate() const { return ops_->bitrate(); }

  static VideoCodecKind current_codec() { return codec_choice().current(); }
  static void record_fallback(const EncoderConfig& config) { codec_choice().record_fallback(config); }
  static bool choose_i444(const EncoderConfig& config) { return codec_choice().choose_i444(config); }
  static zqh::SupportedEncoding supported_encoding();

 private:
  explicit Encoder(std::unique_ptr<VideoEncoderOps> ops) : ops_(std::move(ops)) {}
  std::unique_ptr<VideoEncoderOps> ops_;
};

// Cameras cannot be captured on this platform.
Error new_camera_capturer();

// The decoders of one remote display: only the one for the codec the peer sends is created.
class Decoder {
 public:
  explicit Decoder(VideoCodecKind format, std::optional<int64_t> adapter_luid = std::nullopt);

  bool valid() const { return valid_; }
  VideoCodecKind format() const { return format_; }

  // True when a new picture is in `image` (and `chroma` is set), false when none was produced.
  // `rows`: see picture_to_rgb.
  Result<bool> decode(const EncodedVideo& video, RgbImage& image, Chroma& chroma);
  Result<bool> decode(VideoCodecKind codec, std::span<const std::string_view> frames, RgbImage& image, Chroma& chroma,
                      ConvertedRows* rows = nullptr);

  static zqh::SupportedDecoding supported_decodings(const std::optional<std::string>& peer_id, bool texture_rendering,
                                               std::optional<int64_t> adapter_luid,
                                               const std::vector<VideoCodecKind>& mark_unsupported);

 private:
  std::unique_ptr<VpxDecoder> vp8_;
  std::unique_ptr<VpxDecoder> vp9_;
  std::unique_ptr<AomDecoder> av1_;
  bool valid_ = false;
  VideoCodecKind format_;
};

}  // namespace grabix
