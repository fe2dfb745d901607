#include "libs/grabix/src/common/codec.h"

#include <fmt/format.h>

#include "libs/grabix/src/common/budget.h"

#include "libs/zqh_common/src/lib/log.h"

namespace grabix {

namespace {

constexpr uint64_t kSmallMemory = 4ull << 30;

bool i444_ability_for(const zqh::SupportedDecoding& d, VideoCodecKind codec) {
  // An absent record reads as all false.
  switch (codec) {
    case VideoCodecKind::VP9: return d.i444().vp9();
    case VideoCodecKind::AV1: return d.i444().av1();
    default: return false;
  }
}

}  // namespace

std::string to_string(const CodecUpdate& update) {
  struct Printer {
    std::string operator()(const codec_update::Update& u) const {
      return fmt::format("Update({}, SupportedDecoding {{ {} }})", u.conn_id, u.decoding.ShortDebugString());
    }
    std::string operator()(const codec_update::Remove& u) const { return fmt::format("Remove({})", u.conn_id); }
    std::string operator()(const codec_update::NewOnlyVP9& u) const { return fmt::format("NewOnlyVP9({})", u.conn_id); }
    std::string operator()(const codec_update::Check&) const { return "Check"; }
  };
  return std::visit(Printer{}, update);
}

CodecChoice::CodecChoice(std::function<std::shared_ptr<OptionStore>()> options, std::function<uint64_t()> total_memory)
    : options_(std::move(options)), total_memory_(std::move(total_memory)) {}

void CodecChoice::update(const CodecUpdate& update) {
  ZLOG_INFO("grabix::common::codec", "update:{}", to_string(update));
  std::lock_guard decodings_lock(decodings_mutex_);
  if (const auto* u = std::get_if<codec_update::Update>(&update)) {
    decodings_[u->conn_id] = u->decoding;
  } else if (const auto* r = std::get_if<codec_update::Remove>(&update)) {
    decodings_.erase(r->conn_id);
  } else if (const auto* n = std::get_if<codec_update::NewOnlyVP9>(&update)) {
    zqh::SupportedDecoding only_vp9;
    only_vp9.set_ability_vp9(1);
    decodings_[n->conn_id] = only_vp9;
  }

  const bool any = !decodings_.empty();
  bool vp8_usable = any;
  bool av1_usable = any;
  for (const auto& [id, d] : decodings_) {
    vp8_usable = vp8_usable && d.ability_vp8() > 0;
    av1_usable = av1_usable && d.ability_av1() > 0;
  }
  // H264 and H265 have no encoder on this platform, whatever the peers can decode.
  constexpr bool h264_usable = false;
  constexpr bool h265_usable = false;

  std::lock_guard chosen_lock(chosen_mutex_);
  // Vote over the usable wishes; on a tie the wish seen first in the walk wins.
  std::vector<std::pair<PreferCodec, int>> votes;
  for (const auto& [id, d] : decodings_) {
    const PreferCodec wish = d.prefer();
    const bool usable = wish == zqh::SupportedDecoding::VP9 || (wish == zqh::SupportedDecoding::VP8 && vp8_usable) ||
                        (wish == zqh::SupportedDecoding::AV1 && av1_usable);
    if (!usable) continue;
    auto it = std::find_if(votes.begin(), votes.end(), [&](const auto& v) { return v.first == wish; });
    if (it == votes.end()) {
      votes.emplace_back(wish, 1);
    } else {
      ++it->second;
    }
  }
  PreferCodec preference = zqh::SupportedDecoding::Auto;
  int best = 0;
  for (const auto& [wish, count] : votes) {
    if (count > best) {
      best = count;
      preference = wish;
    }
  }

  VideoCodecKind automatic = av1_usable && options_()->get_option("av1-test") != "N" ? VideoCodecKind::AV1
                                                                                      : VideoCodecKind::VP9;
  if (!h264_usable && !h265_usable && vp8_usable && total_memory_() <= kSmallMemory) automatic = VideoCodecKind::VP8;

  switch (preference) {
    case zqh::SupportedDecoding::VP9: chosen_ = VideoCodecKind::VP9; break;
    case zqh::SupportedDecoding::VP8: chosen_ = VideoCodecKind::VP8; break;
    case zqh::SupportedDecoding::AV1: chosen_ = VideoCodecKind::AV1; break;
    default: chosen_ = automatic; break;
  }
  if (any) {
    ZLOG_INFO("grabix::common::codec", "usable: vp8={}, av1={}, h264={}, h265={}", vp8_usable, av1_usable,
                 h264_usable, h265_usable);
    ZLOG_INFO("grabix::common::codec", "connection count: {}, used preference: {}, encoder: {}", decodings_.size(),
                 zqh::SupportedDecoding::PreferCodec_Name(preference), codec_name(chosen_));
  }
}

VideoCodecKind CodecChoice::current() const {
  std::lock_guard lock(chosen_mutex_);
  return chosen_;
}

void CodecChoice::record_fallback(const EncoderConfig& config) {
  const VideoCodecKind configured = codec_of(config);
  const VideoCodecKind old = current();
  if (old == configured) return;
  ZLOG_INFO("grabix::common::codec", "codec fallback: {} -> {}", codec_name(old), codec_name(configured));
  std::lock_guard lock(chosen_mutex_);
  chosen_ = configured;
}

bool CodecChoice::choose_i444(const EncoderConfig& config) const {
  std::map<int32_t, zqh::SupportedDecoding> decodings;
  {
    std::lock_guard lock(decodings_mutex_);
    decodings = decodings_;
  }
  const VideoCodecKind codec = codec_of(config);
  if (decodings.empty() || codec == VideoCodecKind::VP8) return false;
  for (const auto& [id, d] : decodings) {
    if (d.prefer_chroma() != zqh::I444 || !i444_ability_for(d, codec)) return false;
  }
  return true;
}

CodecChoice& codec_choice() {
  static CodecChoice choice(option_store, total_physical_memory);
  return choice;
}

void apply_codec_update(const CodecUpdate& update) { codec_choice().update(update); }

Result<Encoder> Encoder::create(const EncoderConfig& config, bool i444) {
  ZLOG_INFO("grabix::common::codec", "new encoder: {}, i444: {}", to_string(config), i444);
  if (std::holds_alternative<VpxEncoderConfig>(config)) {
    auto vpx = VpxEncoder::create(config, i444);
    if (!vpx) return vpx.take_error();
    return Encoder(std::move(*vpx));
  }
  auto aom = AomEncoder::create(config, i444);
  if (!aom) return aom.take_error();
  return Encoder(std::move(*aom));
}

zqh::SupportedEncoding Encoder::supported_encoding() {
  zqh::SupportedEncoding encoding;
  encoding.set_vp8(true);
  encoding.set_av1(true);
  encoding.mutable_i444()->set_vp9(true);
  encoding.mutable_i444()->set_av1(true);
  return encoding;
}

Error new_camera_capturer() { return make_error("This platform doesn't support camera yet"); }

Decoder::Decoder(VideoCodecKind format, std::optional<int64_t> adapter_luid) : format_(format) {
  const std::string luid = adapter_luid ? fmt::format("Some({})", *adapter_luid) : "None";
  ZLOG_INFO("grabix::common::codec", "try create new decoder, format: {}, _luid: {}", codec_name(format), luid);
  auto note_failure = [&](const Error& e) {
    ZLOG_ERROR("grabix::common::codec", "create {} decoder failed: {}", codec_name(format), e.text);
  };
  switch (format) {
    case VideoCodecKind::VP8:
    case VideoCodecKind::VP9: {
      auto decoder = VpxDecoder::create(format == VideoCodecKind::VP8 ? VpxCodecId::VP8 : VpxCodecId::VP9);
      if (!decoder) {
        note_failure(decoder.error());
        break;
      }
      (format == VideoCodecKind::VP8 ? vp8_ : vp9_) = std::move(*decoder);
      valid_ = true;
      break;
    }
    case VideoCodecKind::AV1: {
      auto decoder = AomDecoder::create();
      if (!decoder) {
        note_failure(decoder.error());
        break;
      }
      av1_ = std::move(*decoder);
      valid_ = true;
      break;
    }
    case VideoCodecKind::H264:
    case VideoCodecKind::H265: break;
    case VideoCodecKind::Unknown: ZLOG_ERROR("grabix::common::codec", "unknown codec format, cannot create decoder"); break;
  }
  if (valid_) {
    ZLOG_INFO("grabix::common::codec", "create {} decoder success", codec_name(format));
  } else {
    ZLOG_ERROR("grabix::common::codec", "failed to create {} decoder", codec_name(format));
  }
}

Result<bool> Decoder::decode(const EncodedVideo& video, RgbImage& image, Chroma& chroma) {
  std::vector<std::string_view> views;
  for (const auto& f : video.frames) views.emplace_back(f.data);
  return decode(video.codec, views, image, chroma);
}

Result<bool> Decoder::decode(VideoCodecKind codec, std::span<const std::string_view> frames, RgbImage& image,
                             Chroma& chroma, ConvertedRows* rows) {
  switch (codec) {
    case VideoCodecKind::VP9:
      if (!vp9_) return make_error("vp9 decoder not available");
      return vp9_->decode(frames, image, chroma, rows);
    case VideoCodecKind::VP8:
      if (!vp8_) return make_error("vp8 decoder not available");
      return vp8_->decode(frames, image, chroma, rows);
    case VideoCodecKind::AV1:
      if (!av1_) return make_error("av1 decoder not available");
      return av1_->decode(frames, image, chroma, rows);
    default: return make_error("unsupported video frame type!");
  }
}

zqh::SupportedDecoding Decoder::supported_decodings(const std::optional<std::string>& peer_id,
                                                    bool /*texture_rendering*/, std::optional<int64_t> /*adapter_luid*/,
                                                    const std::vector<VideoCodecKind>& mark_unsupported) {
  zqh::SupportedDecoding d;
  d.set_ability_vp8(1);
  d.set_ability_vp9(1);
  d.set_ability_av1(1);
  for (VideoCodecKind kind : mark_unsupported) {
    if (kind == VideoCodecKind::VP8) d.set_ability_vp8(0);
    if (kind == VideoCodecKind::VP9) d.set_ability_vp9(0);
    if (kind == VideoCodecKind::AV1) d.set_ability_av1(0);
  }
  d.mutable_i444()->set_vp9(true);
  d.mutable_i444()->set_av1(true);
  if (peer_id && !peer_id->empty()) {
    const auto options = option_store()->peer_options(*peer_id);
    auto value = [&](const char* key) {
      auto it = options.find(key);
      return it == options.end() ? std::string() : it->second;
    };
    const std::string preference = value("codec-preference");
    if (preference == "vp8") d.set_prefer(zqh::SupportedDecoding::VP8);
    else if (preference == "vp9") d.set_prefer(zqh::SupportedDecoding::VP9);
    else if (preference == "av1") d.set_prefer(zqh::SupportedDecoding::AV1);
    else if (preference == "h264") d.set_prefer(zqh::SupportedDecoding::H264);
    else if (preference == "h265") d.set_prefer(zqh::SupportedDecoding::H265);
    d.set_prefer_chroma(value("i444") == "Y" ? zqh::I444 : zqh::I420);
  }
  return d;
}

}  // namespace grabix
