#include "libs/grabix/src/common/vpxcodec.h"

#include <vpx/vp8cx.h>
#include <vpx/vp8dx.h>

#include <cstdlib>
#include <optional>
#include <span>
#include <utility>
#include <vector>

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

// Reads a VP9 header most significant bit first; past the end it reads zeros and notes it.
class HeaderBits {
 public:
  explicit HeaderBits(std::span<const uint8_t> data) : data_(data) {}
  uint32_t read(int count) {
    uint32_t value = 0;
    for (int i = 0; i < count; ++i, ++pos_) {
      const bool bit = pos_ / 8 < data_.size() && ((data_[pos_ / 8] >> (7 - pos_ % 8)) & 1);
      value = (value << 1) | (bit ? 1u : 0u);
    }
    return value;
  }
  bool overran() const { return pos_ > data_.size() * 8; }

 private:
  std::span<const uint8_t> data_;
  size_t pos_ = 0;
};

// What the uncompressed header of one VP9 frame says about its size: the size it writes out
// (key frames, intra-only frames, and inter frames that take no reference's size), and how many
// bytes a frame that shows an earlier picture takes.
struct Vp9FrameSize {
  std::optional<std::pair<uint32_t, uint32_t>> declared;
  size_t shown_existing_len = 0;
};

Vp9FrameSize vp9_frame_size(std::span<const uint8_t> frame) {
  Vp9FrameSize out;
  HeaderBits bits(frame);
  if (bits.read(2) != 2) return out;  // no frame marker: libvpx refuses the frame itself
  const uint32_t low = bits.read(1);
  const uint32_t profile = (bits.read(1) << 1) | low;
  if (profile == 3) bits.read(1);
  if (bits.read(1)) {  // shows an earlier picture
    bits.read(3);
    out.shown_existing_len = profile == 3 ? 2 : 1;
    return out;
  }
  const bool key = bits.read(1) == 0;
  const bool shown = bits.read(1) != 0;
  const bool error_resilient = bits.read(1) != 0;
  auto colour_config = [&] {
    if (profile >= 2) bits.read(1);
    const bool rgb = bits.read(3) == 7;
    if (!rgb) bits.read(1);
    if (profile == 1 || profile == 3) bits.read(rgb ? 1 : 3);
  };
  if (key) {
    bits.read(24);
    colour_config();
  } else {
    const bool intra_only = !shown && bits.read(1) != 0;
    if (!error_resilient) bits.read(2);
    if (intra_only) {
      bits.read(24);
      if (profile > 0) colour_config();
      bits.read(8);
    } else {
      bits.read(8 + 3 * 4);  // refreshed slots, then three references and their sign bias
      for (int i = 0; i < 3; ++i) {
        if (bits.read(1)) return out;  // the size of a reference, which was checked when it came
      }
    }
  }
  const uint32_t width = bits.read(16) + 1;
  const uint32_t height = bits.read(16) + 1;
  if (!bits.overran()) out.declared = std::pair{width, height};
  return out;
}

}  // namespace

// The frames libvpx decodes from one VP9 packet: those of its superframe index, else the packet
// from its start; after a frame that shows an earlier picture the decoder goes on with the rest
// of an unindexed packet, past zero bytes.
std::optional<Error> refuse_vp9_sizes(std::span<const uint8_t> packet) {
  auto check = [](std::span<const uint8_t> frame) -> std::pair<std::optional<Error>, size_t> {
    const Vp9FrameSize size = vp9_frame_size(frame);
    if (size.declared) return {codec_support::refuse_picture_size(size.declared->first, size.declared->second), 0};
    return {std::nullopt, size.shown_existing_len};
  };
  if (packet.empty()) return std::nullopt;
  const uint8_t marker = packet.back();
  if ((marker & 0xe0) == 0xc0) {
    const size_t count = (marker & 7) + 1;
    const size_t mag = ((marker >> 3) & 3) + 1;
    const size_t index_len = 2 + mag * count;
    if (packet.size() >= index_len && packet[packet.size() - index_len] == marker) {
      const uint8_t* index = packet.data() + packet.size() - index_len + 1;
      size_t offset = 0;
      for (size_t i = 0; i < count; ++i) {
        size_t len = 0;
        for (size_t j = 0; j < mag; ++j) len |= size_t{index[i * mag + j]} << (8 * j);
        if (len > packet.size() - offset) break;  // libvpx refuses the index from here on
        if (auto refused = check(packet.subspan(offset, len)).first) return refused;
        offset += len;
      }
      return std::nullopt;
    }
  }
  size_t offset = 0;
  while (offset < packet.size()) {
    auto [refused, shown_len] = check(packet.subspan(offset));
    if (refused) return refused;
    if (shown_len == 0) break;  // where a coded frame ends only decoding finds out
    offset += shown_len;
    while (offset < packet.size() && packet[offset] == 0) ++offset;
  }
  return std::nullopt;
}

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

// The buffers libvpx decodes VP9 pictures into. The packet checks cannot find every frame of a
// packet without a superframe index, so a frame declaring a picture beyond the limit may still
// reach libvpx: its buffer, the largest part of what a picture costs, is refused (libvpx has set
// up the frame's size by the time it asks). Released buffers are reused; a new or grown one is
// zeroed, as libvpx asks.
struct VpxDecoder::FramePool {
  struct Buffer {
    std::unique_ptr<uint8_t, decltype(&std::free)> data{nullptr, &std::free};
    size_t size = 0;
    bool in_use = false;
  };
  vpx_codec_ctx_t* ctx = nullptr;
  std::vector<std::unique_ptr<Buffer>> buffers;
  std::optional<Error> refused;  // of the last decode call

  static int get(void* priv, size_t min_size, vpx_codec_frame_buffer_t* fb) {
    auto& pool = *static_cast<FramePool*>(priv);
    int size[2] = {0, 0};
    if (vpx_codec_control(pool.ctx, VP9D_GET_FRAME_SIZE, size) == VPX_CODEC_OK) {
      if (auto refused = codec_support::refuse_picture_size(static_cast<uint32_t>(size[0]), static_cast<uint32_t>(size[1]))) {
        pool.refused = std::move(refused);
        return -1;
      }
    }
    Buffer* buffer = nullptr;
    for (auto& b : pool.buffers) {
      if (!b->in_use) {
        buffer = b.get();
        break;
      }
    }
    if (!buffer) buffer = pool.buffers.emplace_back(std::make_unique<Buffer>()).get();
    if (buffer->size < min_size) {
      buffer->data.reset(static_cast<uint8_t*>(std::calloc(1, min_size)));
      buffer->size = buffer->data ? min_size : 0;
      if (!buffer->data) return -1;
    }
    buffer->in_use = true;
    fb->data = buffer->data.get();
    fb->size = buffer->size;
    fb->priv = buffer;
    return 0;
  }

  static int release(void*, vpx_codec_frame_buffer_t* fb) {
    if (fb->priv) static_cast<Buffer*>(fb->priv)->in_use = false;
    return 0;
  }
};

VpxDecoder::VpxDecoder() = default;

Result<std::unique_ptr<VpxDecoder>> VpxDecoder::create(VpxCodecId codec) {
  vpx_codec_iface_t* iface = codec == VpxCodecId::VP9 ? vpx_codec_vp9_dx() : vpx_codec_vp8_dx();
  if (!iface) return make_error(null_error_text());
  vpx_codec_dec_cfg_t cfg{};
  cfg.threads = codec_thread_count(kMaxThreads);
  std::unique_ptr<VpxDecoder> decoder(new VpxDecoder());
  decoder->iface_ = iface;
  if (auto rc = vpx_codec_dec_init(&decoder->ctx_, iface, &cfg, 0); rc != VPX_CODEC_OK) return vpx_error(rc);
  decoder->ctx_ready_ = true;
  if (codec == VpxCodecId::VP9) {
    decoder->frames_ = std::make_unique<FramePool>();
    decoder->frames_->ctx = &decoder->ctx_;
    if (auto rc = vpx_codec_set_frame_buffer_functions(&decoder->ctx_, &FramePool::get, &FramePool::release,
                                                       decoder->frames_.get());
        rc != VPX_CODEC_OK) {
      return vpx_error(rc);
    }
  }
  return decoder;
}

VpxDecoder::~VpxDecoder() {
  if (ctx_ready_) destroy_or_die(ctx_);
}

Result<bool> VpxDecoder::decode(std::span<const std::string_view> frames, RgbImage& image, Chroma& chroma,
                                ConvertedRows* rows) {
  // A picture is only valid until the next decode call, so the newest one is converted
  // before decoding goes on.
  bool produced = false;
  auto fetch = [&]() -> std::optional<Error> {
    vpx_image_t* last = nullptr;
    vpx_codec_iter_t iter = nullptr;
    while (vpx_image_t* img = vpx_codec_get_frame(&ctx_, &iter)) last = img;
    if (!last) return std::nullopt;
    if (auto refused = codec_support::refuse_picture_size(last->d_w, last->d_h)) return refused;
    if (auto refused = codec_support::refuse_picture_format(*last, (last->fmt & VPX_IMG_FMT_HIGHBITDEPTH) != 0,
                                                            last->cs == VPX_CS_SRGB)) {
      return refused;
    }
    const DecodedPicture picture = codec_support::decoded_picture(*last, last->fmt == VPX_IMG_FMT_I444);
    chroma = picture.chroma;
    picture_to_rgb(picture, image, rows);
    produced = true;
    return std::nullopt;
  };
  for (const auto& frame : frames) {
    const auto* data = reinterpret_cast<const uint8_t*>(frame.data());
    // A frame that says its size is refused before the codec makes room for one too large: in
    // VP8 only key frames do, in VP9 also intra-only frames and inter frames of a new size.
    if (iface_ == vpx_codec_vp9_dx()) {
      if (auto refused = refuse_vp9_sizes({data, frame.size()})) return *refused;
    } else {
      vpx_codec_stream_info_t info{};
      info.sz = sizeof(info);
      if (vpx_codec_peek_stream_info(iface_, data, static_cast<unsigned>(frame.size()), &info) == VPX_CODEC_OK &&
          info.is_kf) {
        if (auto refused = codec_support::refuse_picture_size(info.w, info.h)) return *refused;
      }
    }
    if (frames_) frames_->refused.reset();
    const auto rc = vpx_codec_decode(&ctx_, data, static_cast<unsigned>(frame.size()), nullptr, 0);
    if (rc != VPX_CODEC_OK) return frames_ && frames_->refused ? *frames_->refused : vpx_error(rc);
    if (auto refused = fetch()) return *refused;
  }
  if (auto rc = vpx_codec_decode(&ctx_, nullptr, 0, nullptr, 0); rc != VPX_CODEC_OK) return vpx_error(rc);
  if (auto refused = fetch()) return *refused;
  return produced;
}

}  // namespace grabix
