#include "libs/grabix/src/common/aom.h"

#include <aom/aomcx.h>
#include <aom/aomdx.h>

#include <bit>
#include <cstdlib>
#include <optional>

#include "libs/grabix/src/common/budget.h"
#include "libs/grabix/src/common/codec_support.h"

#include "libs/zqh_common/src/lib/log.h"

namespace grabix {

namespace {

using codec_support::kMaxThreads;
using codec_support::kStrideAlign;

void destroy_or_die(aom_codec_ctx_t& ctx) {
  codec_support::destroy_or_die(ctx, &aom_codec_destroy, AOM_CODEC_OK, "grabix::common::aom",
                                "failed to destroy aom codec");
}

Error aom_error(aom_codec_err_t code, CallSite where = CallSite::here()) {
  return codec_support::codec_error(code, where);
}

void apply_rate(aom_codec_enc_cfg_t& cfg, uint32_t width, uint32_t height, float quality) {
  codec_support::apply_rate(cfg, aom_rate_settings(width, height, quality));
}

InputLayout aom_layout(aom_img_fmt_t fmt, uint32_t width, uint32_t height) {
  // Wrapping computes plane positions only; the base address is never dereferenced.
  alignas(64) static uint8_t anchor[64];
  aom_image_t img{};
  aom_img_wrap(&img, fmt, width, height, kStrideAlign, anchor);
  return codec_support::wrapped_layout(img, fmt == AOM_IMG_FMT_I444,
                                      3, AOM_PLANE_Y, AOM_PLANE_U, AOM_PLANE_V);
}

}  // namespace

std::vector<AomControl> aom_realtime_controls(uint32_t width, uint32_t height, unsigned threads) {
  const uint64_t pixels = static_cast<uint64_t>(width) * height;
  const int cpu_used = pixels <= 57'600 ? 8 : pixels <= 230'400 ? 9 : 10;
  const int tiles_log2 = static_cast<int>(std::bit_width(std::max(threads, 1u) - 1));  // ceil(log2 N)
  const bool tile_rows = width == 640 && (height == 360 || height == 480) && threads == 4;
  const int superblock = threads > 3 && pixels >= 518'400 && pixels < 2'073'600 ? AOM_SUPERBLOCK_SIZE_64X64
                                                                                 : AOM_SUPERBLOCK_SIZE_DYNAMIC;
  return {
      {AOME_SET_CPUUSED, cpu_used},
      {AV1E_SET_ENABLE_CDEF, 1},
      {AV1E_SET_ENABLE_TPL_MODEL, 0},
      {AV1E_SET_DELTAQ_MODE, 0},
      {AV1E_SET_ENABLE_ORDER_HINT, 0},
      {AV1E_SET_AQ_MODE, 3},
      {AOME_SET_MAX_INTRA_BITRATE_PCT, 300},
      {AV1E_SET_COEFF_COST_UPD_FREQ, 3},
      {AV1E_SET_MODE_COST_UPD_FREQ, 3},
      {AV1E_SET_MV_COST_UPD_FREQ, 3},
      {AV1E_SET_TUNE_CONTENT, AOM_CONTENT_SCREEN},
      {AV1E_SET_ENABLE_PALETTE, 1},
      {tile_rows ? AV1E_SET_TILE_ROWS : AV1E_SET_TILE_COLUMNS, tiles_log2},
      {AV1E_SET_ROW_MT, 1},
      {AV1E_SET_ENABLE_OBMC, 0},
      {AV1E_SET_NOISE_SENSITIVITY, 0},
      {AV1E_SET_ENABLE_WARPED_MOTION, 0},
      {AV1E_SET_ENABLE_GLOBAL_MOTION, 0},
      {AV1E_SET_ENABLE_REF_FRAME_MVS, 0},
      {AV1E_SET_SUPERBLOCK_SIZE, superblock},
      {AV1E_SET_ENABLE_CFL_INTRA, 0},
      {AV1E_SET_ENABLE_SMOOTH_INTRA, 0},
      {AV1E_SET_ENABLE_ANGLE_DELTA, 0},
      {AV1E_SET_ENABLE_FILTER_INTRA, 0},
      {AV1E_SET_INTRA_DEFAULT_TX_ONLY, 1},
      {AV1E_SET_DISABLE_TRELLIS_QUANT, 1},
      {AV1E_SET_ENABLE_DIST_WTD_COMP, 0},
      {AV1E_SET_ENABLE_DIFF_WTD_COMP, 0},
      {AV1E_SET_ENABLE_DUAL_FILTER, 0},
      {AV1E_SET_ENABLE_INTERINTRA_COMP, 0},
      {AV1E_SET_ENABLE_INTERINTRA_WEDGE, 0},
      {AV1E_SET_ENABLE_INTRA_EDGE_FILTER, 0},
      {AV1E_SET_ENABLE_INTRABC, 0},
      {AV1E_SET_ENABLE_MASKED_COMP, 0},
      {AV1E_SET_ENABLE_PAETH_INTRA, 0},
      {AV1E_SET_ENABLE_QM, 0},
      {AV1E_SET_ENABLE_RECT_PARTITIONS, 0},
      {AV1E_SET_ENABLE_RESTORATION, 0},
      {AV1E_SET_ENABLE_SMOOTH_INTERINTRA, 0},
      {AV1E_SET_ENABLE_TX64, 0},
      {AV1E_SET_MAX_REFERENCE_FRAMES, 3},
  };
}

Result<std::unique_ptr<AomEncoder>> AomEncoder::create(const EncoderConfig& any_config, bool i444) {
  const auto* config = std::get_if<AomEncoderConfig>(&any_config);
  if (!config) return make_error("encoder type mismatch");
  aom_codec_iface_t* iface = aom_codec_av1_cx();
  if (!iface) return make_error(null_error_text());

  aom_codec_enc_cfg_t cfg{};
  if (auto rc = aom_codec_enc_config_default(iface, &cfg, AOM_USAGE_REALTIME); rc != AOM_CODEC_OK) {
    return aom_error(rc);
  }
  cfg.g_usage = AOM_USAGE_REALTIME;
  cfg.g_threads = codec_thread_count(kMaxThreads);
  cfg.g_profile = i444 ? 1 : 0;
  cfg.g_w = config->width;
  cfg.g_h = config->height;
  cfg.g_bit_depth = AOM_BITS_8;
  cfg.g_input_bit_depth = 8;
  cfg.g_timebase = {1, 1000};
  cfg.g_error_resilient = 0;
  cfg.g_pass = AOM_RC_ONE_PASS;
  cfg.g_lag_in_frames = 0;
  cfg.rc_end_usage = AOM_CBR;
  apply_rate(cfg, config->width, config->height, config->quality);
  cfg.rc_undershoot_pct = 50;
  cfg.rc_overshoot_pct = 50;
  cfg.rc_buf_sz = 1000;
  cfg.rc_buf_initial_sz = 600;
  cfg.rc_buf_optimal_sz = 600;
  if (config->keyframe_interval) {
    cfg.kf_min_dist = 0;
    cfg.kf_max_dist = *config->keyframe_interval;
  } else {
    cfg.kf_mode = AOM_KF_DISABLED;
  }

  std::unique_ptr<AomEncoder> encoder(new AomEncoder());
  if (auto rc = aom_codec_enc_init(&encoder->ctx_, iface, &cfg, 0); rc != AOM_CODEC_OK) return aom_error(rc);
  encoder->ctx_ready_ = true;

  for (const AomControl& control : aom_realtime_controls(config->width, config->height, cfg.g_threads)) {
    const aom_codec_err_t rc = aom_codec_control(&encoder->ctx_, control.id, control.value);
    if (rc != AOM_CODEC_OK) {
      ZLOG_WARN("grabix::common::aom::webrtc", "Failed to call call_aom_allow_err, {}",
                   call_error_text(rc) + fmt::format(" (control {})", control.id));
    }
  }

  encoder->width_ = config->width;
  encoder->height_ = config->height;
  encoder->i444_ = i444;
  encoder->layout_ = aom_layout(i444 ? AOM_IMG_FMT_I444 : AOM_IMG_FMT_I420, config->width, config->height);
  return encoder;
}

AomEncoder::~AomEncoder() {
  if (ctx_ready_) destroy_or_die(ctx_);
}

Status AomEncoder::encode_image(int64_t pts_ms, std::span<const uint8_t> yuv, unsigned stride_align) {
  // The whole layout, stride padding included, must lie inside the buffer: libaom reads it all.
  if (yuv.size() < layout_required_len(layout_)) return make_error("len not enough");
  aom_image_t img{};
  const aom_img_fmt_t fmt = i444_ ? AOM_IMG_FMT_I444 : AOM_IMG_FMT_I420;
  if (!aom_img_wrap(&img, fmt, width_, height_, stride_align, const_cast<uint8_t*>(yuv.data()))) {
    return make_error(null_error_text());
  }
  if (auto rc = aom_codec_encode(&ctx_, &img, pts_ms, 1, 0); rc != AOM_CODEC_OK) return aom_error(rc);
  return {};
}

Result<EncodedVideo> AomEncoder::encode_frame(const FrameInput& input, int64_t pts_ms) {
  if (input.kind != FrameInput::Kind::Yuv) return make_error("not pixelfbuffer frame");
  if (auto s = encode_image(pts_ms, input.yuv, kStrideAlign); !s) return with_context(s.take_error(), "Failed to encode");
  EncodedVideo out;
  out.codec = VideoCodecKind::AV1;
  aom_codec_iter_t iter = nullptr;
  while (const aom_codec_cx_pkt_t* pkt = aom_codec_get_cx_data(&ctx_, &iter)) {
    if (pkt->kind != AOM_CODEC_CX_FRAME_PKT) continue;
    EncodedFrame frame;
    frame.data.assign(static_cast<const char*>(pkt->data.frame.buf), pkt->data.frame.sz);
    frame.key = (pkt->data.frame.flags & AOM_FRAME_IS_KEY) != 0;
    frame.pts = pkt->data.frame.pts;
    out.frames.push_back(std::move(frame));
  }
  if (out.frames.empty()) return make_error("no valid frame");
  return out;
}

Status AomEncoder::set_quality(float ratio) {
  aom_codec_enc_cfg_t cfg = *ctx_.config.enc;
  apply_rate(cfg, width_, height_, ratio);
  if (auto rc = aom_codec_enc_config_set(&ctx_, &cfg); rc != AOM_CODEC_OK) return aom_error(rc);
  return {};
}

uint32_t AomEncoder::bitrate() const { return ctx_.config.enc->rc_target_bitrate; }

// libaom takes every sequence header of a packet, but its stream-info peek stops at the first key
// frame, so each sequence header is peeked on its own. Zero bytes between OBUs are skipped, as
// libaom skips them after a frame.
std::optional<Error> refuse_sequence_sizes(std::span<const uint8_t> packet) {
  constexpr unsigned kSequenceHeader = 1;
  size_t offset = 0;
  while (offset < packet.size()) {
    const uint8_t header = packet[offset];
    if (header == 0) {
      ++offset;
      continue;
    }
    size_t pos = offset + 1 + ((header >> 2) & 1);
    size_t payload = 0;
    if ((header >> 1) & 1) {
      bool ended = false;
      for (int i = 0; i < 8 && pos < packet.size() && !ended; ++i, ++pos) {
        payload |= size_t{packet[pos] & 0x7fu} << (7 * i);
        ended = (packet[pos] & 0x80) == 0;
      }
      if (!ended) return std::nullopt;  // libaom refuses the packet itself
    } else if (pos <= packet.size()) {
      payload = packet.size() - pos;
    }
    if (pos > packet.size() || payload > packet.size() - pos) return std::nullopt;
    const size_t end = pos + payload;
    if (((header >> 3) & 0xf) == kSequenceHeader) {
      aom_codec_stream_info_t info{};
      if (aom_codec_peek_stream_info(aom_codec_av1_dx(), packet.data() + offset, end - offset, &info) == AOM_CODEC_OK) {
        if (auto refused = codec_support::refuse_picture_size(info.w, info.h)) return refused;
      }
    }
    offset = end;
  }
  return std::nullopt;
}

Result<std::unique_ptr<AomDecoder>> AomDecoder::create() {
  aom_codec_iface_t* iface = aom_codec_av1_dx();
  if (!iface) return make_error(null_error_text());
  aom_codec_dec_cfg_t cfg{};
  cfg.threads = codec_thread_count(kMaxThreads);
  cfg.allow_lowbitdepth = 1;
  std::unique_ptr<AomDecoder> decoder(new AomDecoder());
  if (auto rc = aom_codec_dec_init(&decoder->ctx_, iface, &cfg, 0); rc != AOM_CODEC_OK) return aom_error(rc);
  decoder->ctx_ready_ = true;
  return decoder;
}

AomDecoder::~AomDecoder() {
  if (ctx_ready_) destroy_or_die(ctx_);
}

Result<bool> AomDecoder::decode(std::span<const std::string_view> frames, RgbImage& image, Chroma& chroma,
                                ConvertedRows* rows) {
  // A picture is only valid until the next decode call, so the newest one is converted
  // before decoding goes on.
  bool produced = false;
  auto fetch = [&]() -> std::optional<Error> {
    aom_image_t* last = nullptr;
    aom_codec_iter_t iter = nullptr;
    while (aom_image_t* img = aom_codec_get_frame(&ctx_, &iter)) last = img;
    if (!last) return std::nullopt;
    if (auto refused = codec_support::refuse_picture_size(last->d_w, last->d_h)) return refused;
    if (auto refused = codec_support::refuse_picture_format(*last, (last->fmt & AOM_IMG_FMT_HIGHBITDEPTH) != 0,
                                                            last->mc == AOM_CICP_MC_IDENTITY)) {
      return refused;
    }
    const DecodedPicture picture = codec_support::decoded_picture(*last, last->fmt == AOM_IMG_FMT_I444);
    chroma = picture.chroma;
    picture_to_rgb(picture, image, rows);
    produced = true;
    return std::nullopt;
  };
  for (const auto& frame : frames) {
    const auto* data = reinterpret_cast<const uint8_t*>(frame.data());
    // A sequence header says the largest frame size: one too large is refused before the codec
    // makes room for it.
    if (auto refused = refuse_sequence_sizes({data, frame.size()})) return *refused;
    const auto rc = aom_codec_decode(&ctx_, data, frame.size(), nullptr);
    if (rc != AOM_CODEC_OK) return aom_error(rc);
    if (auto refused = fetch()) return *refused;
  }
  if (auto rc = aom_codec_decode(&ctx_, nullptr, 0, nullptr); rc != AOM_CODEC_OK) return aom_error(rc);
  if (auto refused = fetch()) return *refused;
  return produced;
}

}  // namespace grabix
