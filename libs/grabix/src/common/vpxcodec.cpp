#include "libs/grabix/src/common/vpxcodec.h"

#include <vpx/vp8cx.h>
#include <vpx/vp8dx.h>

#include <cstdlib>

#include "libs/grabix/src/common/budget.h"
#include "libs/grabix/src/common/codec_support.h"

#include "libs/zqh_common/src/lib/log.h"

namespace grabix {

namespace {

using codec_support::kMaxThreads;
using codec_support::kStrideAlign;

void destroy_or_die(vpx_codec_ctx_t& ctx) {
  codec_support::destroy_or_die(ctx, &vpx_codec_destroy, VPX_CODEC_OK, "grabix::common::vpxcodec",
                                "failed to destroy vpx codec");
}

Error vpx_error(vpx_codec_err_t code, CallSite where = CallSite::here()) {
  return codec_support::codec_error(code, where);
}

void apply_rate(vpx_codec_enc_cfg_t& cfg, uint32_t width, uint32_t height, float quality) {
  codec_support::apply_rate(cfg, vpx_rate_settings(width, height, quality));
}

// The plane layout libvpx expects for a picture of this size, format and alignment.
InputLayout vpx_layout(vpx_img_fmt_t fmt, uint32_t width, uint32_t height) {
  // Wrapping computes plane positions only; the base address is never dereferenced.
  alignas(64) static uint8_t anchor[64];
  vpx_image_t img{};
  vpx_img_wrap(&img, fmt, width, height, kStrideAlign, anchor);
  return codec_support::wrapped_layout(img, fmt == VPX_IMG_FMT_I444,
                                      4, VPX_PLANE_Y, VPX_PLANE_U, VPX_PLANE_V);
}

}  // namespace

Result<std::unique_ptr<VpxEncoder>> VpxEncoder::create(const EncoderConfig& any_config, bool i444) {
  const auto* config = std::get_if<VpxEncoderConfig>(&any_config);
  if (!config) return make_error("encoder type mismatch");
  const bool vp9 = config->codec == VpxCodecId::VP9;
  vpx_codec_iface_t* iface = vp9 ? vpx_codec_vp9_cx() : vpx_codec_vp8_cx();
  if (!iface) return make_error(null_error_text());

  vpx_codec_enc_cfg_t cfg{};
  if (auto rc = vpx_codec_enc_config_default(iface, &cfg, 0); rc != VPX_CODEC_OK) return vpx_error(rc);
  cfg.g_w = config->width;
  cfg.g_h = config->height;
  cfg.g_timebase = {1, 1000};
  cfg.rc_undershoot_pct = 95;
  cfg.rc_dropframe_thresh = 25;
  cfg.g_threads = codec_thread_count(kMaxThreads);
  cfg.g_error_resilient = VPX_ERROR_RESILIENT_DEFAULT;
  cfg.rc_end_usage = VPX_CBR;
  if (config->keyframe_interval) {
    cfg.kf_min_dist = 0;
    cfg.kf_max_dist = *config->keyframe_interval;
  } else {
    cfg.kf_mode = VPX_KF_DISABLED;
  }
  apply_rate(cfg, config->width, config->height, config->quality);
  cfg.g_profile = vp9 && i444 ? 1 : 0;

  std::unique_ptr<VpxEncoder> encoder(new VpxEncoder());
  if (auto rc = vpx_codec_enc_init(&encoder->ctx_, iface, &cfg, 0); rc != VPX_CODEC_OK) return vpx_error(rc);
  encoder->ctx_ready_ = true;

  auto control = [&](int id, int value, CallSite where = CallSite::here()) -> Status {
    const vpx_codec_err_t rc = vpx_codec_control_(&encoder->ctx_, id, value);
    if (rc != VPX_CODEC_OK) return make_error(call_error_text(rc, where));
    return {};
  };
  if (vp9) {
    if (auto s = control(VP8E_SET_CPUUSED, 7); !s) return s.take_error();
    if (auto s = control(VP9E_SET_ROW_MT, 1); !s) return s.take_error();
    if (auto s = control(VP9E_SET_TILE_COLUMNS, 4); !s) return s.take_error();
  } else {
    if (auto s = control(VP8E_SET_CPUUSED, 12); !s) return s.take_error();
  }

  encoder->width_ = config->width;
  encoder->height_ = config->height;
  encoder->codec_ = config->codec;
  encoder->i444_ = vp9 && i444;
  encoder->layout_ = vpx_layout(encoder->i444_ ? VPX_IMG_FMT_I444 : VPX_IMG_FMT_I420, config->width, config->height);
  return encoder;
}

VpxEncoder::~VpxEncoder() {
  if (ctx_ready_) destroy_or_die(ctx_);
}

Status VpxEncoder::drain(EncodedVideo& out) {
  vpx_codec_iter_t iter = nullptr;
  while (const vpx_codec_cx_pkt_t* pkt = vpx_codec_get_cx_data(&ctx_, &iter)) {
    if (pkt->kind != VPX_CODEC_CX_FRAME_PKT) continue;
    EncodedFrame frame;
    frame.data.assign(static_cast<const char*>(pkt->data.frame.buf), pkt->data.frame.sz);
    frame.key = (pkt->data.frame.flags & VPX_FRAME_IS_KEY) != 0;
    frame.pts = pkt->data.frame.pts;
    out.frames.push_back(std::move(frame));
  }
  return {};
}

Result<EncodedVideo> VpxEncoder::encode_frame(const FrameInput& input, int64_t pts_ms) {
  if (input.kind != FrameInput::Kind::Yuv) return make_error("not pixelfbuffer frame");
  // The whole layout, stride padding included, must lie inside the buffer: libvpx reads it all.
  if (input.yuv.size() < layout_required_len(layout_)) {
    return with_context(make_error("len not enough"), "Failed to encode");
  }
  vpx_image_t img{};
  const vpx_img_fmt_t fmt = i444_ ? VPX_IMG_FMT_I444 : VPX_IMG_FMT_I420;
  if (!vpx_img_wrap(&img, fmt, width_, height_, kStrideAlign, const_cast<uint8_t*>(input.yuv.data()))) {
    return with_context(make_error(null_error_text()), "Failed to encode");
  }
  if (auto rc = vpx_codec_encode(&ctx_, &img, pts_ms, 1, 0, VPX_DL_REALTIME); rc != VPX_CODEC_OK) {
    return with_context(vpx_error(rc), "Failed to encode");
  }
  EncodedVideo out;
  out.codec = codec_ == VpxCodecId::VP8 ? VideoCodecKind::VP8 : VideoCodecKind::VP9;
  drain(out);
  // Flushing after every picture keeps nothing inside the encoder: each capture leaves at once.
  if (auto rc = vpx_codec_encode(&ctx_, nullptr, -1, 1, 0, VPX_DL_REALTIME); rc != VPX_CODEC_OK) {
    return with_context(vpx_error(rc), "Failed to flush");
  }
  drain(out);
  if (out.frames.empty()) return make_error("no valid frame", ErrorKind::NoOutput);
  return out;
}

Status VpxEncoder::set_quality(float ratio) {
  vpx_codec_enc_cfg_t cfg = *ctx_.config.enc;
  apply_rate(cfg, width_, height_, ratio);
  if (auto rc = vpx_codec_enc_config_set(&ctx_, &cfg); rc != VPX_CODEC_OK) return vpx_error(rc);
  return {};
}

uint32_t VpxEncoder::bitrate() const { return ctx_.config.enc->rc_target_bitrate; }

Result<std::unique_ptr<VpxDecoder>> VpxDecoder::create(VpxCodecId codec) {
  vpx_codec_iface_t* iface = codec == VpxCodecId::VP9 ? vpx_codec_vp9_dx() : vpx_codec_vp8_dx();
  if (!iface) return make_error(null_error_text());
  vpx_codec_dec_cfg_t cfg{};
  cfg.threads = codec_thread_count(kMaxThreads);
  std::unique_ptr<VpxDecoder> decoder(new VpxDecoder());
  decoder->iface_ = iface;
  if (auto rc = vpx_codec_dec_init(&decoder->ctx_, iface, &cfg, 0); rc != VPX_CODEC_OK) return vpx_error(rc);
  decoder->ctx_ready_ = true;
  return decoder;
}

VpxDecoder::~VpxDecoder() {
  if (ctx_ready_) destroy_or_die(ctx_);
}

Result<bool> VpxDecoder::decode(std::span<const std::string_view> frames, RgbImage& image, Chroma& chroma) {
  // A picture is only valid until the next decode call, so the newest one is converted
  // before decoding goes on.
  bool produced = false;
  auto fetch = [&]() -> std::optional<Error> {
    vpx_image_t* last = nullptr;
    vpx_codec_iter_t iter = nullptr;
    while (vpx_image_t* img = vpx_codec_get_frame(&ctx_, &iter)) last = img;
    if (!last) return std::nullopt;
    if (auto refused = codec_support::refuse_picture_size(last->d_w, last->d_h)) return refused;
    const DecodedPicture picture = codec_support::decoded_picture(*last, last->fmt == VPX_IMG_FMT_I444);
    chroma = picture.chroma;
    picture_to_rgb(picture, image);
    produced = true;
    return std::nullopt;
  };
  for (const auto& frame : frames) {
    const auto* data = reinterpret_cast<const uint8_t*>(frame.data());
    // A key frame says its size: one too large is refused before the codec makes room for it.
    vpx_codec_stream_info_t info{};
    info.sz = sizeof(info);
    if (vpx_codec_peek_stream_info(iface_, data, static_cast<unsigned>(frame.size()), &info) == VPX_CODEC_OK && info.is_kf) {
      if (auto refused = codec_support::refuse_picture_size(info.w, info.h)) return *refused;
    }
    const auto rc = vpx_codec_decode(&ctx_, data, static_cast<unsigned>(frame.size()), nullptr, 0);
    if (rc != VPX_CODEC_OK) return vpx_error(rc);
    if (auto refused = fetch()) return *refused;
  }
  if (auto rc = vpx_codec_decode(&ctx_, nullptr, 0, nullptr, 0); rc != VPX_CODEC_OK) return vpx_error(rc);
  if (auto refused = fetch()) return *refused;
  return produced;
}

}  // namespace grabix
