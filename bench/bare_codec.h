// Bare libvpx and libaom encoder/decoder pairs configured as the library's own wrappers
// configure them, so benchmarks can set their figures beside a baseline with the same settings.
// Decoding includes the conversion of the picture into BGRA, as a viewer needs it; it answers
// the milliseconds that conversion took.
#pragma once

#include <aom/aom_decoder.h>
#include <aom/aom_encoder.h>
#include <aom/aomcx.h>
#include <aom/aomdx.h>
#include <libyuv/convert_argb.h>
#include <vpx/vp8cx.h>
#include <vpx/vp8dx.h>
#include <vpx/vpx_decoder.h>
#include <vpx/vpx_encoder.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "libs/grabix/src/common/aom.h"
#include "libs/grabix/src/common/video.h"

namespace vantor::bench {

using Packets = std::vector<std::string>;

class BareVpx {
 public:
  BareVpx(bool vp9, uint32_t width, uint32_t height, unsigned threads, const grabix::RateSettings& rate)
      : width_(width), height_(height), rgb_(size_t{width} * height * 4) {
    vpx_codec_iface_t* iface = vp9 ? vpx_codec_vp9_cx() : vpx_codec_vp8_cx();
    vpx_codec_enc_cfg_t cfg;
    vpx_codec_enc_config_default(iface, &cfg, 0);
    cfg.g_w = width;
    cfg.g_h = height;
    cfg.g_timebase = {1, 1000};
    cfg.rc_undershoot_pct = 95;
    cfg.rc_dropframe_thresh = 25;
    cfg.g_threads = threads;
    cfg.g_error_resilient = VPX_ERROR_RESILIENT_DEFAULT;
    cfg.rc_end_usage = VPX_CBR;
    cfg.kf_mode = VPX_KF_DISABLED;
    cfg.rc_min_quantizer = rate.min_quantizer;
    cfg.rc_max_quantizer = rate.max_quantizer;
    cfg.rc_target_bitrate = rate.target_kbps;
    vpx_codec_enc_init(&enc_, iface, &cfg, 0);
    if (vp9) {
      vpx_codec_control(&enc_, VP8E_SET_CPUUSED, 7);
      vpx_codec_control(&enc_, VP9E_SET_ROW_MT, 1);
      vpx_codec_control(&enc_, VP9E_SET_TILE_COLUMNS, 4);
    } else {
      vpx_codec_control(&enc_, VP8E_SET_CPUUSED, 12);
    }
    vpx_codec_dec_cfg_t dcfg{threads, 0, 0};
    vpx_codec_dec_init(&dec_, vp9 ? vpx_codec_vp9_dx() : vpx_codec_vp8_dx(), &dcfg, 0);
  }
  ~BareVpx() {
    vpx_codec_destroy(&enc_);
    vpx_codec_destroy(&dec_);
  }
  BareVpx(const BareVpx&) = delete;
  BareVpx& operator=(const BareVpx&) = delete;

  // VP8E_SET_CPUUSED: a negative value fixes VP8's speed, a positive one lets it choose.
  void set_cpu_used(int value) { vpx_codec_control(&enc_, VP8E_SET_CPUUSED, value); }

  Packets encode(const std::vector<uint8_t>& input, int64_t pts) {
    vpx_image_t img;
    vpx_img_wrap(&img, VPX_IMG_FMT_I420, width_, height_, 64, const_cast<uint8_t*>(input.data()));
    Packets packets;
    auto drain = [&] {
      vpx_codec_iter_t iter = nullptr;
      while (const vpx_codec_cx_pkt_t* pkt = vpx_codec_get_cx_data(&enc_, &iter)) {
        if (pkt->kind == VPX_CODEC_CX_FRAME_PKT) packets.emplace_back(static_cast<const char*>(pkt->data.frame.buf), pkt->data.frame.sz);
      }
    };
    vpx_codec_encode(&enc_, &img, pts, 1, 0, VPX_DL_REALTIME);
    drain();
    vpx_codec_encode(&enc_, nullptr, -1, 1, 0, VPX_DL_REALTIME);
    drain();
    return packets;
  }
  double decode(const Packets& packets) {
    double converting = 0;
    for (const auto& p : packets) {
      vpx_codec_decode(&dec_, reinterpret_cast<const uint8_t*>(p.data()), static_cast<unsigned>(p.size()), nullptr, 0);
      vpx_codec_iter_t iter = nullptr;
      while (vpx_image_t* out = vpx_codec_get_frame(&dec_, &iter)) {
        const auto start = std::chrono::steady_clock::now();
        libyuv::I420ToARGB(out->planes[0], out->stride[0], out->planes[1], out->stride[1], out->planes[2], out->stride[2],
                           rgb_.data(), static_cast<int>(width_ * 4), static_cast<int>(width_), static_cast<int>(height_));
        converting += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
      }
    }
    vpx_codec_decode(&dec_, nullptr, 0, nullptr, 0);
    return converting;
  }

 private:
  uint32_t width_, height_;
  vpx_codec_ctx_t enc_;
  vpx_codec_ctx_t dec_;
  std::vector<uint8_t> rgb_;
};

class BareAom {
 public:
  BareAom(uint32_t width, uint32_t height, unsigned threads, const grabix::RateSettings& rate)
      : width_(width), height_(height), rgb_(size_t{width} * height * 4) {
    aom_codec_iface_t* iface = aom_codec_av1_cx();
    aom_codec_enc_cfg_t cfg;
    aom_codec_enc_config_default(iface, &cfg, AOM_USAGE_REALTIME);
    cfg.g_usage = AOM_USAGE_REALTIME;
    cfg.g_threads = threads;
    cfg.g_profile = 0;
    cfg.g_w = width;
    cfg.g_h = height;
    cfg.g_bit_depth = AOM_BITS_8;
    cfg.g_input_bit_depth = 8;
    cfg.g_timebase = {1, 1000};
    cfg.g_error_resilient = 0;
    cfg.g_pass = AOM_RC_ONE_PASS;
    cfg.g_lag_in_frames = 0;
    cfg.rc_end_usage = AOM_CBR;
    cfg.rc_target_bitrate = rate.target_kbps;
    cfg.rc_min_quantizer = rate.min_quantizer;
    cfg.rc_max_quantizer = rate.max_quantizer;
    cfg.rc_undershoot_pct = 50;
    cfg.rc_overshoot_pct = 50;
    cfg.rc_buf_sz = 1000;
    cfg.rc_buf_initial_sz = 600;
    cfg.rc_buf_optimal_sz = 600;
    cfg.kf_mode = AOM_KF_DISABLED;
    aom_codec_enc_init(&enc_, iface, &cfg, 0);
    for (const auto& c : grabix::aom_realtime_controls(width, height, threads)) aom_codec_control(&enc_, c.id, c.value);
    aom_codec_dec_cfg_t dcfg{threads, 0, 0, 1};
    aom_codec_dec_init(&dec_, aom_codec_av1_dx(), &dcfg, 0);
  }
  ~BareAom() {
    aom_codec_destroy(&enc_);
    aom_codec_destroy(&dec_);
  }
  BareAom(const BareAom&) = delete;
  BareAom& operator=(const BareAom&) = delete;

  Packets encode(const std::vector<uint8_t>& input, int64_t pts) {
    aom_image_t img;
    aom_img_wrap(&img, AOM_IMG_FMT_I420, width_, height_, 64, const_cast<uint8_t*>(input.data()));
    Packets packets;
    aom_codec_encode(&enc_, &img, pts, 1, 0);
    aom_codec_iter_t iter = nullptr;
    while (const aom_codec_cx_pkt_t* pkt = aom_codec_get_cx_data(&enc_, &iter)) {
      if (pkt->kind == AOM_CODEC_CX_FRAME_PKT) packets.emplace_back(static_cast<const char*>(pkt->data.frame.buf), pkt->data.frame.sz);
    }
    return packets;
  }
  double decode(const Packets& packets) {
    double converting = 0;
    for (const auto& p : packets) {
      aom_codec_decode(&dec_, reinterpret_cast<const uint8_t*>(p.data()), p.size(), nullptr);
      aom_codec_iter_t iter = nullptr;
      while (aom_image_t* out = aom_codec_get_frame(&dec_, &iter)) {
        const auto start = std::chrono::steady_clock::now();
        libyuv::I420ToARGB(out->planes[0], out->stride[0], out->planes[1], out->stride[1], out->planes[2], out->stride[2],
                           rgb_.data(), static_cast<int>(width_ * 4), static_cast<int>(width_), static_cast<int>(height_));
        converting += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
      }
    }
    aom_codec_decode(&dec_, nullptr, 0, nullptr);
    return converting;
  }

 private:
  uint32_t width_, height_;
  aom_codec_ctx_t enc_;
  aom_codec_ctx_t dec_;
  std::vector<uint8_t> rgb_;
};

}  // namespace vantor::bench
