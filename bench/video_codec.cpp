// Video pipeline figures per 1080p frame, each next to its bare-library baseline measured in
// the same run: capture against a memcpy of the frame, BGRA to I420 against bare libyuv, and
// encode and decode of VP8, VP9 and AV1 against bare libvpx/libaom with the same settings, for
// a small change (a few text lines) and for full-screen scrolling text.
// Prints "name value unit" lines.

#include <aom/aom_decoder.h>
#include <aom/aom_encoder.h>
#include <aom/aomcx.h>
#include <aom/aomdx.h>
#include <libyuv/convert_argb.h>
#include <libyuv/convert_from_argb.h>
#include <vpx/vp8cx.h>
#include <vpx/vp8dx.h>
#include <vpx/vpx_decoder.h>
#include <vpx/vpx_encoder.h>

#include <sys/ipc.h>
#include <sys/shm.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "libs/grabix/src/common/aom.h"
#include "libs/grabix/src/common/budget.h"
#include "libs/grabix/src/common/codec.h"
#include "libs/grabix/src/common/vpxcodec.h"
#include "libs/grabix/src/x11/capturer.h"
#include "libs/grabix/src/x11/xheaders.h"
#include "tests/fixtures/desktop_image.h"
#include "tests/fixtures/xvfb.h"

using Clock = std::chrono::steady_clock;
using vantor::testkit::BgraPicture;

namespace {

constexpr uint32_t kWidth = 1920;
constexpr uint32_t kHeight = 1080;
constexpr int kFrames = 60;

void print(const std::string& name, double value, const char* unit) {
  std::printf("%s %.3f %s\n", name.c_str(), value, unit);
  std::fflush(stdout);
}

double ms_since(Clock::time_point start) { return std::chrono::duration<double, std::milli>(Clock::now() - start).count(); }

// ---- contents -------------------------------------------------------------------------------

// Frame i of a content, as BGRA: a desktop where a few lines are retyped, or where the whole
// text scrolls by one line.
std::vector<BgraPicture> make_content(bool scrolling) {
  std::vector<BgraPicture> frames;
  BgraPicture base = vantor::testkit::make_desktop(kWidth, kHeight);
  for (int i = 0; i < kFrames; ++i) {
    if (scrolling) {
      frames.push_back(vantor::testkit::make_desktop(kWidth, kHeight, static_cast<unsigned>(i)));
    } else {
      vantor::testkit::retype_lines(base, static_cast<unsigned>(10 + i % 30), 3, static_cast<unsigned>(i));
      frames.push_back(base);
    }
  }
  return frames;
}

std::vector<std::vector<uint8_t>> to_yuv(const std::vector<BgraPicture>& frames, const grabix::InputLayout& layout) {
  std::vector<std::vector<uint8_t>> out;
  for (const auto& f : frames) {
    std::vector<uint8_t> yuv;
    (void)grabix::convert_to_yuv({f.pixels, f.stride(), f.width, f.height}, layout, yuv);
    out.push_back(std::move(yuv));
  }
  return out;
}

// ---- capture --------------------------------------------------------------------------------

void bench_capture() {
  vantor::testkit::XvfbServer server(kWidth, kHeight);
  if (!server.running()) {
    std::printf("# capture skipped: Xvfb did not start\n");
    return;
  }
  vantor::testkit::DisplayEnv env(server.name());
  ::Display* painter = XOpenDisplay(server.name().c_str());
  GC gc = XCreateGC(painter, DefaultRootWindow(painter), 0, nullptr);
  auto displays = grabix::Display::all();
  auto capturer = grabix::Capturer::start(displays->front());
  if (!capturer) {
    std::printf("# capture skipped: %s\n", capturer.error().text.c_str());
    return;
  }
  // A small change (a line of text) or the whole screen repainted before each capture.
  auto measure = [&](bool full) {
    double total = 0;
    int captured = 0;
    for (int i = 0; i < kFrames; ++i) {
      // Grey levels for the whole screen, reds for the small change: each capture has new content.
      XSetForeground(painter, gc, full ? 0x101010u * static_cast<unsigned>(i % 15 + 1) : 0x800000u | (static_cast<unsigned>(i) << 2));
      if (full) {
        XFillRectangle(painter, DefaultRootWindow(painter), gc, 0, 0, kWidth, kHeight);
      } else {
        XFillRectangle(painter, DefaultRootWindow(painter), gc, (i * 37) % 1500, (i * 53) % 1000, 400, 16);
      }
      XSync(painter, False);
      const auto start = Clock::now();
      auto frame = (*capturer)->frame(std::chrono::milliseconds(1000));
      total += ms_since(start);
      if (frame) ++captured;
      else if (frame.error().kind != grabix::ErrorKind::WouldBlock) std::printf("# capture error: %s\n", frame.error().text.c_str());
    }
    return total / std::max(captured, 1);
  };
  const double full_ms = measure(true);
  const double small_ms = measure(false);
  // The X server's own copy: a bare XShmGetImage of the whole screen.
  double bare_shm_ms = 0;
  {
    XShmSegmentInfo info{};
    const int screen = DefaultScreen(painter);
    XImage* image = XShmCreateImage(painter, DefaultVisual(painter, screen), DefaultDepth(painter, screen), ZPixmap,
                                    nullptr, &info, kWidth, kHeight);
    info.shmid = shmget(IPC_PRIVATE, static_cast<size_t>(image->bytes_per_line) * kHeight, IPC_CREAT | 0600);
    info.shmaddr = image->data = static_cast<char*>(shmat(info.shmid, nullptr, 0));
    XShmAttach(painter, &info);
    XSync(painter, False);
    shmctl(info.shmid, IPC_RMID, nullptr);
    const auto start = Clock::now();
    for (int i = 0; i < kFrames; ++i) XShmGetImage(painter, DefaultRootWindow(painter), image, 0, 0, AllPlanes);
    bare_shm_ms = ms_since(start) / kFrames;
    XShmDetach(painter, &info);
    XDestroyImage(image);
    shmdt(info.shmaddr);
  }
  const auto idle_start = Clock::now();
  for (int i = 0; i < kFrames; ++i) (void)(*capturer)->frame();
  const double idle_ms = ms_since(idle_start) / kFrames;
  XFreeGC(painter, gc);
  XCloseDisplay(painter);

  std::vector<uint8_t> a(kWidth * kHeight * 4, 1), b(kWidth * kHeight * 4);
  const auto start = Clock::now();
  for (int i = 0; i < kFrames; ++i) {
    a[static_cast<size_t>(i)] = static_cast<uint8_t>(i);
    std::memcpy(b.data(), a.data(), a.size());
  }
  const double memcpy_ms = ms_since(start) / kFrames;
  print("capture_1080p_full_change", full_ms, "ms/frame");
  print("capture_1080p_small_change", small_ms, "ms/frame");
  print("capture_1080p_idle", idle_ms, "ms/call");
  print("memcpy_1080p_bgra", memcpy_ms, "ms/frame");
  print("bare_xshmgetimage_1080p", bare_shm_ms, "ms/frame");
  print("capture_full_change_over_memcpy", full_ms / memcpy_ms, "x");
  print("capture_small_change_over_memcpy", small_ms / memcpy_ms, "x");
}

// ---- conversion -----------------------------------------------------------------------------

void bench_conversion() {
  const BgraPicture picture = vantor::testkit::make_desktop(kWidth, kHeight);
  auto encoder = grabix::VpxEncoder::create(grabix::VpxEncoderConfig{kWidth, kHeight, 1.0f, grabix::VpxCodecId::VP9, {}}, false);
  const grabix::InputLayout layout = (*encoder)->input_layout();
  std::vector<uint8_t> ours;
  auto start = Clock::now();
  for (int i = 0; i < kFrames; ++i) {
    (void)grabix::convert_to_yuv({picture.pixels, picture.stride(), kWidth, kHeight}, layout, ours);
  }
  const double ours_ms = ms_since(start) / kFrames;
  std::vector<uint8_t> bare(layout_required_len(layout));
  start = Clock::now();
  for (int i = 0; i < kFrames; ++i) {
    libyuv::ARGBToI420(picture.pixels.data(), static_cast<int>(picture.stride()), bare.data(),
                       static_cast<int>(layout.strides[0]), bare.data() + layout.u_offset, static_cast<int>(layout.strides[1]),
                       bare.data() + layout.v_offset, static_cast<int>(layout.strides[1]), kWidth, kHeight);
  }
  const double bare_ms = ms_since(start) / kFrames;
  print("bgra_to_i420_ours", ours_ms, "ms/frame");
  print("bgra_to_i420_libyuv", bare_ms, "ms/frame");
}

// ---- bare codecs with the settings of ours ---------------------------------------------------

constexpr size_t kWarmUp = 5;  // the key frame and the rate control's first frames

// Per-frame times; the figures are the key frame and the mean of the frames after warm-up.
struct BareResult {
  std::vector<double> encode;
  std::vector<double> decode;
  size_t bytes = 0;
  size_t frames_out = 0;  // inputs that produced output (rate control may drop some)

  static double steady(const std::vector<double>& times) {
    double sum = 0;
    for (size_t i = kWarmUp; i < times.size(); ++i) sum += times[i];
    return times.size() > kWarmUp ? sum / static_cast<double>(times.size() - kWarmUp) : 0;
  }
};

BareResult bare_vpx(bool vp9, const std::vector<std::vector<uint8_t>>& inputs, unsigned threads) {
  vpx_codec_iface_t* iface = vp9 ? vpx_codec_vp9_cx() : vpx_codec_vp8_cx();
  vpx_codec_enc_cfg_t cfg;
  vpx_codec_enc_config_default(iface, &cfg, 0);
  cfg.g_w = kWidth;
  cfg.g_h = kHeight;
  cfg.g_timebase = {1, 1000};
  cfg.rc_undershoot_pct = 95;
  cfg.rc_dropframe_thresh = 25;
  cfg.g_threads = threads;
  cfg.g_error_resilient = VPX_ERROR_RESILIENT_DEFAULT;
  cfg.rc_end_usage = VPX_CBR;
  cfg.kf_mode = VPX_KF_DISABLED;
  cfg.rc_min_quantizer = 18;
  cfg.rc_max_quantizer = 47;
  cfg.rc_target_bitrate = 2073;
  vpx_codec_ctx_t enc;
  vpx_codec_enc_init(&enc, iface, &cfg, 0);
  if (vp9) {
    vpx_codec_control(&enc, VP8E_SET_CPUUSED, 7);
    vpx_codec_control(&enc, VP9E_SET_ROW_MT, 1);
    vpx_codec_control(&enc, VP9E_SET_TILE_COLUMNS, 4);
  } else {
    vpx_codec_control(&enc, VP8E_SET_CPUUSED, 12);
  }
  vpx_codec_ctx_t dec;
  vpx_codec_dec_cfg_t dcfg{threads, 0, 0};
  vpx_codec_dec_init(&dec, vp9 ? vpx_codec_vp9_dx() : vpx_codec_vp8_dx(), &dcfg, 0);
  std::vector<uint8_t> rgb(kWidth * kHeight * 4);

  BareResult r;
  std::vector<std::string> packets;
  for (size_t i = 0; i < inputs.size(); ++i) {
    vpx_image_t img;
    vpx_img_wrap(&img, VPX_IMG_FMT_I420, kWidth, kHeight, 64, const_cast<uint8_t*>(inputs[i].data()));
    const auto start = Clock::now();
    packets.clear();
    auto drain = [&] {
      vpx_codec_iter_t iter = nullptr;
      while (const vpx_codec_cx_pkt_t* pkt = vpx_codec_get_cx_data(&enc, &iter)) {
        if (pkt->kind == VPX_CODEC_CX_FRAME_PKT) packets.emplace_back(static_cast<const char*>(pkt->data.frame.buf), pkt->data.frame.sz);
      }
    };
    vpx_codec_encode(&enc, &img, static_cast<vpx_codec_pts_t>(i * 33), 1, 0, VPX_DL_REALTIME);
    drain();
    vpx_codec_encode(&enc, nullptr, -1, 1, 0, VPX_DL_REALTIME);
    drain();
    r.encode.push_back(ms_since(start));

    const auto dstart = Clock::now();
    for (const auto& p : packets) {
      r.bytes += p.size();
      ++r.frames_out;
      vpx_codec_decode(&dec, reinterpret_cast<const uint8_t*>(p.data()), static_cast<unsigned>(p.size()), nullptr, 0);
      vpx_codec_iter_t iter = nullptr;
      while (vpx_image_t* out = vpx_codec_get_frame(&dec, &iter)) {
        libyuv::I420ToARGB(out->planes[0], out->stride[0], out->planes[1], out->stride[1], out->planes[2], out->stride[2],
                           rgb.data(), kWidth * 4, kWidth, kHeight);
      }
    }
    vpx_codec_decode(&dec, nullptr, 0, nullptr, 0);
    r.decode.push_back(ms_since(dstart));
  }
  vpx_codec_destroy(&enc);
  vpx_codec_destroy(&dec);
  return r;
}

BareResult bare_aom(const std::vector<std::vector<uint8_t>>& inputs, unsigned threads) {
  aom_codec_iface_t* iface = aom_codec_av1_cx();
  aom_codec_enc_cfg_t cfg;
  aom_codec_enc_config_default(iface, &cfg, AOM_USAGE_REALTIME);
  cfg.g_usage = AOM_USAGE_REALTIME;
  cfg.g_threads = threads;
  cfg.g_profile = 0;
  cfg.g_w = kWidth;
  cfg.g_h = kHeight;
  cfg.g_bit_depth = AOM_BITS_8;
  cfg.g_input_bit_depth = 8;
  cfg.g_timebase = {1, 1000};
  cfg.g_error_resilient = 0;
  cfg.g_pass = AOM_RC_ONE_PASS;
  cfg.g_lag_in_frames = 0;
  cfg.rc_end_usage = AOM_CBR;
  cfg.rc_target_bitrate = 2073;
  cfg.rc_min_quantizer = 15;
  cfg.rc_max_quantizer = 35;
  cfg.rc_undershoot_pct = 50;
  cfg.rc_overshoot_pct = 50;
  cfg.rc_buf_sz = 1000;
  cfg.rc_buf_initial_sz = 600;
  cfg.rc_buf_optimal_sz = 600;
  cfg.kf_mode = AOM_KF_DISABLED;
  aom_codec_ctx_t enc;
  aom_codec_enc_init(&enc, iface, &cfg, 0);
  for (const auto& c : grabix::aom_realtime_controls(kWidth, kHeight, threads)) aom_codec_control(&enc, c.id, c.value);
  aom_codec_ctx_t dec;
  aom_codec_dec_cfg_t dcfg{threads, 0, 0, 1};
  aom_codec_dec_init(&dec, aom_codec_av1_dx(), &dcfg, 0);
  std::vector<uint8_t> rgb(kWidth * kHeight * 4);

  BareResult r;
  std::vector<std::string> packets;
  for (size_t i = 0; i < inputs.size(); ++i) {
    aom_image_t img;
    aom_img_wrap(&img, AOM_IMG_FMT_I420, kWidth, kHeight, 64, const_cast<uint8_t*>(inputs[i].data()));
    const auto start = Clock::now();
    packets.clear();
    aom_codec_encode(&enc, &img, static_cast<aom_codec_pts_t>(i * 33), 1, 0);
    aom_codec_iter_t iter = nullptr;
    while (const aom_codec_cx_pkt_t* pkt = aom_codec_get_cx_data(&enc, &iter)) {
      if (pkt->kind == AOM_CODEC_CX_FRAME_PKT) packets.emplace_back(static_cast<const char*>(pkt->data.frame.buf), pkt->data.frame.sz);
    }
    r.encode.push_back(ms_since(start));

    const auto dstart = Clock::now();
    for (const auto& p : packets) {
      r.bytes += p.size();
      ++r.frames_out;
      aom_codec_decode(&dec, reinterpret_cast<const uint8_t*>(p.data()), p.size(), nullptr);
      aom_codec_iter_t diter = nullptr;
      while (aom_image_t* out = aom_codec_get_frame(&dec, &diter)) {
        libyuv::I420ToARGB(out->planes[0], out->stride[0], out->planes[1], out->stride[1], out->planes[2], out->stride[2],
                           rgb.data(), kWidth * 4, kWidth, kHeight);
      }
    }
    aom_codec_decode(&dec, nullptr, 0, nullptr);
    r.decode.push_back(ms_since(dstart));
  }
  aom_codec_destroy(&enc);
  aom_codec_destroy(&dec);
  return r;
}

// ---- ours -----------------------------------------------------------------------------------

BareResult ours(grabix::VideoCodecKind codec, const std::vector<std::vector<uint8_t>>& inputs) {
  grabix::EncoderConfig config;
  if (codec == grabix::VideoCodecKind::AV1) {
    config = grabix::AomEncoderConfig{kWidth, kHeight, 1.0f, {}};
  } else {
    config = grabix::VpxEncoderConfig{kWidth, kHeight, 1.0f,
                                      codec == grabix::VideoCodecKind::VP8 ? grabix::VpxCodecId::VP8 : grabix::VpxCodecId::VP9, {}};
  }
  auto encoder = grabix::Encoder::create(config, false);
  grabix::Decoder decoder(codec);
  grabix::RgbImage image;
  image.layout = grabix::RgbLayout::Bgra;
  grabix::Chroma chroma;
  BareResult r;
  for (size_t i = 0; i < inputs.size(); ++i) {
    const auto start = Clock::now();
    auto video = encoder->encode_frame(grabix::FrameInput::from_yuv(inputs[i]), static_cast<int64_t>(i * 33));
    r.encode.push_back(ms_since(start));
    if (!video) {
      r.decode.push_back(0);
      continue;
    }
    for (const auto& f : video->frames) r.bytes += f.data.size();
    r.frames_out += video->frames.size();
    const auto dstart = Clock::now();
    (void)decoder.decode(*video, image, chroma);
    r.decode.push_back(ms_since(dstart));
  }
  return r;
}

void bench_codecs() {
  // The thread count follows the machine's load at this moment, as for every codec instance.
  const unsigned threads = grabix::codec_thread_count(64);
  print("codec_threads", threads, "threads");
  print("load_average_1min", grabix::read_system_load().load[0], "load");
  auto layout_encoder =
      grabix::VpxEncoder::create(grabix::VpxEncoderConfig{kWidth, kHeight, 1.0f, grabix::VpxCodecId::VP9, {}}, false);
  const grabix::InputLayout layout = (*layout_encoder)->input_layout();
  for (bool scrolling : {false, true}) {
    const auto inputs = to_yuv(make_content(scrolling), layout);
    const std::string content = scrolling ? "scrolling" : "small_change";
    struct Row {
      grabix::VideoCodecKind kind;
      const char* name;
    };
    for (const Row& row : {Row{grabix::VideoCodecKind::VP8, "vp8"}, Row{grabix::VideoCodecKind::VP9, "vp9"},
                           Row{grabix::VideoCodecKind::AV1, "av1"}}) {
      const BareResult mine = ours(row.kind, inputs);
      const BareResult bare = row.kind == grabix::VideoCodecKind::AV1
                                  ? bare_aom(inputs, threads)
                                  : bare_vpx(row.kind == grabix::VideoCodecKind::VP9, inputs, threads);
      const std::string prefix = std::string(row.name) + "_" + content;
      const double ours_encode = BareResult::steady(mine.encode);
      const double bare_encode = BareResult::steady(bare.encode);
      print(prefix + "_key_frame_encode_ours", mine.encode.front(), "ms");
      print(prefix + "_key_frame_encode_bare", bare.encode.front(), "ms");
      print(prefix + "_encode_ours", ours_encode, "ms/frame");
      print(prefix + "_encode_bare", bare_encode, "ms/frame");
      print(prefix + "_encode_ratio", ours_encode / bare_encode, "x");
      print(prefix + "_decode_ours", BareResult::steady(mine.decode), "ms/frame");
      print(prefix + "_decode_bare", BareResult::steady(bare.decode), "ms/frame");
      print(prefix + "_bytes_ours", static_cast<double>(mine.bytes) / kFrames, "bytes/frame");
      print(prefix + "_bytes_bare", static_cast<double>(bare.bytes) / kFrames, "bytes/frame");
      print(prefix + "_frames_out_ours", static_cast<double>(mine.frames_out), "frames");
      print(prefix + "_frames_out_bare", static_cast<double>(bare.frames_out), "frames");
    }
  }
}

}  // namespace

int main() {
  bench_capture();
  bench_conversion();
  bench_codecs();
  return 0;
}
