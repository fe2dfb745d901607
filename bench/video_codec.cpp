// Video pipeline figures per 1080p frame, each next to its bare-library baseline measured in
// the same run: capture against a memcpy of the frame, BGRA to I420 against bare libyuv, and
// encode and decode of VP8, VP9 and AV1 against bare libvpx/libaom with the same settings, for
// a small change (a few text lines) and for full-screen scrolling text, with whether both made
// the same stream byte for byte (VP8 at cpu-used 12 picks its speed from frame times, so two
// runs of its scrolling may part); and the peak memory of a VP9 packet whose second frame
// declares a picture beyond the limit, against bare libvpx. Prints "name value unit" lines.

#include <libyuv/convert_from_argb.h>

#include <sys/ipc.h>
#include <sys/resource.h>
#include <sys/shm.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "libs/grabix/src/common/aom.h"
#include "libs/grabix/src/common/budget.h"
#include "libs/grabix/src/common/codec_support.h"
#include "libs/grabix/src/common/codec.h"
#include "libs/grabix/src/common/vpxcodec.h"
#include "libs/grabix/src/x11/capturer.h"
#include "libs/grabix/src/x11/xheaders.h"
#include "bench/bare_codec.h"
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

// ---- codecs: ours and the bare libraries with the same settings, frame by frame ---------------

constexpr size_t kWarmUp = 5;  // the key frame and the rate control's first frames

struct Figures {
  std::vector<double> encode;
  std::vector<double> decode;
  size_t bytes = 0;
  size_t frames_out = 0;  // inputs that produced output (rate control may drop some)
  std::string stream;     // every packet's bytes in order, to tell whether both made one stream

  double steady(const std::vector<double>& times) const {
    double sum = 0;
    for (size_t i = kWarmUp; i < times.size(); ++i) sum += times[i];
    return times.size() > kWarmUp ? sum / static_cast<double>(times.size() - kWarmUp) : 0;
  }
};

using vantor::bench::BareAom;
using vantor::bench::BareVpx;
using vantor::bench::Packets;

class Ours {
 public:
  explicit Ours(grabix::VideoCodecKind codec) : decoder_(codec) {
    grabix::EncoderConfig config;
    if (codec == grabix::VideoCodecKind::AV1) {
      config = grabix::AomEncoderConfig{kWidth, kHeight, 1.0f, {}};
    } else {
      config = grabix::VpxEncoderConfig{kWidth, kHeight, 1.0f,
                                        codec == grabix::VideoCodecKind::VP8 ? grabix::VpxCodecId::VP8 : grabix::VpxCodecId::VP9, {}};
    }
    encoder_.emplace(std::move(*grabix::Encoder::create(config, false)));
    image_.layout = grabix::RgbLayout::Bgra;
  }
  std::optional<grabix::EncodedVideo> encode(const std::vector<uint8_t>& input, int64_t pts) {
    auto video = encoder_->encode_frame(grabix::FrameInput::from_yuv(input), pts);
    if (!video) return std::nullopt;
    return std::move(*video);
  }
  void decode(const grabix::EncodedVideo& video) { (void)decoder_.decode(video, image_, chroma_); }
  // The thread count our encoder chose, so the bare one runs with the same.
  unsigned threads() {
    if (auto* vpx = dynamic_cast<grabix::VpxEncoder*>(&encoder_->ops())) return vpx->active_config().g_threads;
    return dynamic_cast<grabix::AomEncoder&>(encoder_->ops()).active_config().g_threads;
  }

 private:
  std::optional<grabix::Encoder> encoder_;
  grabix::Decoder decoder_;
  grabix::RgbImage image_;
  grabix::Chroma chroma_ = grabix::Chroma::I420;
};

// Ours and the bare library take turns on every frame, so both see the same machine load.
template <class Bare>
std::pair<Figures, Figures> run_side_by_side(Ours& ours, Bare& bare, const std::vector<std::vector<uint8_t>>& inputs) {
  Figures mine, theirs;
  for (size_t i = 0; i < inputs.size(); ++i) {
    const auto pts = static_cast<int64_t>(i * 33);
    auto run_ours = [&] {
      auto start = Clock::now();
      auto video = ours.encode(inputs[i], pts);
      mine.encode.push_back(ms_since(start));
      start = Clock::now();
      if (video) ours.decode(*video);
      mine.decode.push_back(ms_since(start));
      if (!video) return;
      // Counted outside the timed decode, as for the bare library.
      mine.frames_out += video->frames.size();
      for (const auto& f : video->frames) {
        mine.bytes += f.data.size();
        mine.stream += f.data;
      }
    };
    auto run_bare = [&] {
      auto start = Clock::now();
      const Packets packets = bare.encode(inputs[i], pts);
      theirs.encode.push_back(ms_since(start));
      start = Clock::now();
      bare.decode(packets);
      theirs.decode.push_back(ms_since(start));
      theirs.frames_out += packets.size();
      for (const auto& p : packets) {
        theirs.bytes += p.size();
        theirs.stream += p;
      }
    };
    if (i % 2 == 0) {
      run_ours();
      run_bare();
    } else {
      run_bare();
      run_ours();
    }
  }
  return {mine, theirs};
}

void report(const std::string& prefix, const Figures& mine, const Figures& bare) {
  const double ours_encode = mine.steady(mine.encode);
  const double bare_encode = bare.steady(bare.encode);
  print(prefix + "_key_frame_encode_ours", mine.encode.front(), "ms");
  print(prefix + "_key_frame_encode_bare", bare.encode.front(), "ms");
  print(prefix + "_encode_ours", ours_encode, "ms/frame");
  print(prefix + "_encode_bare", bare_encode, "ms/frame");
  print(prefix + "_encode_ratio", ours_encode / bare_encode, "x");
  print(prefix + "_decode_ours", mine.steady(mine.decode), "ms/frame");
  print(prefix + "_decode_bare", bare.steady(bare.decode), "ms/frame");
  print(prefix + "_bytes_ours", static_cast<double>(mine.bytes) / kFrames, "bytes/frame");
  print(prefix + "_bytes_bare", static_cast<double>(bare.bytes) / kFrames, "bytes/frame");
  print(prefix + "_frames_out_ours", static_cast<double>(mine.frames_out), "frames");
  print(prefix + "_frames_out_bare", static_cast<double>(bare.frames_out), "frames");
  print(prefix + "_stream_same_as_bare", mine.stream == bare.stream ? 1 : 0, "flag");
}

void bench_codecs() {
  // The thread count follows the machine's load when each encoder is made; the bare encoder
  // takes the count ours chose.
  print("load_average_1min", grabix::read_system_load().load[0], "load");
  auto layout_encoder =
      grabix::VpxEncoder::create(grabix::VpxEncoderConfig{kWidth, kHeight, 1.0f, grabix::VpxCodecId::VP9, {}}, false);
  const grabix::InputLayout layout = (*layout_encoder)->input_layout();
  for (bool scrolling : {false, true}) {
    const auto inputs = to_yuv(make_content(scrolling), layout);
    const std::string content = scrolling ? "scrolling" : "small_change";
    for (bool vp9 : {false, true}) {
      Ours ours(vp9 ? grabix::VideoCodecKind::VP9 : grabix::VideoCodecKind::VP8);
      BareVpx bare(vp9, kWidth, kHeight, ours.threads(), grabix::vpx_rate_settings(kWidth, kHeight, 1.0f));
      auto [mine, theirs] = run_side_by_side(ours, bare, inputs);
      const std::string prefix = std::string(vp9 ? "vp9_" : "vp8_") + content;
      print(prefix + "_threads", ours.threads(), "threads");
      report(prefix, mine, theirs);
    }
    Ours ours(grabix::VideoCodecKind::AV1);
    BareAom bare(kWidth, kHeight, ours.threads(), grabix::aom_rate_settings(kWidth, kHeight, 1.0f));
    auto [mine, theirs] = run_side_by_side(ours, bare, inputs);
    print("av1_" + content + "_threads", ours.threads(), "threads");
    report("av1_" + content, mine, theirs);
  }
}

// VP8 at cpu-used 12 in real time picks its own speed from how long frames took against the
// time between them. A small change after static refreshes (the same picture encoded again
// every 100 ms) against small changes 33 ms apart, and both with the speed fixed at 12.
void bench_vp8_after_static_refresh() {
  auto layout_encoder =
      grabix::VpxEncoder::create(grabix::VpxEncoderConfig{kWidth, kHeight, 0.67f, grabix::VpxCodecId::VP8, {}}, false);
  const auto inputs = to_yuv(make_content(false), (*layout_encoder)->input_layout());
  const unsigned threads = dynamic_cast<grabix::VpxEncoder&>(**layout_encoder).active_config().g_threads;
  for (int cpu_used : {12, -12}) {
    for (bool refreshed : {false, true}) {
      BareVpx vp8(false, kWidth, kHeight, threads, grabix::vpx_rate_settings(kWidth, kHeight, 0.67f));
      vp8.set_cpu_used(cpu_used);
      double total = 0;
      int64_t pts = 0;
      constexpr size_t kChanges = 30, kRefreshes = 10;
      for (size_t i = 0; i < kChanges; ++i) {
        for (size_t r = 0; refreshed && i > 0 && r < kRefreshes; ++r, pts += 100) (void)vp8.encode(inputs[i - 1], pts);
        const auto start = Clock::now();
        (void)vp8.encode(inputs[i], pts);
        if (i >= kWarmUp) total += ms_since(start);
        pts += 33;
      }
      print(std::string("vp8_small_change_encode_cpu_used_") + (cpu_used > 0 ? "12" : "fixed_12") +
                (refreshed ? "_after_static_refresh" : "_33ms_apart"),
            total / static_cast<double>(kChanges - kWarmUp), "ms/frame");
    }
  }
}

// ---- memory of a frame beyond the limit -------------------------------------------------------

// A VP9 packet without a superframe index: a small key frame, then an intra-only frame that
// declares 16384 x 16384, the largest picture libvpx takes. The decoder's packet checks cannot
// find where the key frame ends; the second frame is refused when libvpx asks for its buffer.
struct Vp9Packet {
  std::string key, second;
};
Vp9Packet vp9_packet_with_large_second_frame() {
  auto encoder = grabix::VpxEncoder::create(grabix::VpxEncoderConfig{64, 64, 1.0f, grabix::VpxCodecId::VP9, {}}, false);
  const std::vector<uint8_t> grey(grabix::layout_required_len((*encoder)->input_layout()), 128);
  auto key = (*encoder)->encode_frame(grabix::FrameInput::from_yuv(grey), 0);
  // Profile 0, not a key frame, not shown, intra-only, the sync code, one refreshed slot, the
  // size minus one, most significant bit first; zero bytes where the rest would be.
  std::string frame;
  size_t bits = 0;
  auto put = [&](uint32_t value, int count) {
    for (int i = count - 1; i >= 0; --i, ++bits) {
      if (bits % 8 == 0) frame.push_back('\0');
      if ((value >> i) & 1) frame.back() = static_cast<char>(frame.back() | (0x80 >> (bits % 8)));
    }
  };
  for (auto [value, count] : {std::pair{2u, 2}, {0u, 2}, {0u, 1}, {1u, 1}, {0u, 1}, {0u, 1}, {1u, 1}, {0u, 2},
                              {0x498342u, 24}, {1u, 8}, {16383u, 16}, {16383u, 16}}) {
    put(value, count);
  }
  return {key->frames.at(0).data, frame + std::string(32, '\0')};
}

// The peak resident memory of a child process that runs `decode`, in MiB.
double child_peak_mib(const std::function<void()>& decode) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    decode();
    ::_exit(0);
  }
  int status = 0;
  rusage usage{};
  if (pid < 0 || ::wait4(pid, &status, 0, &usage) != pid) return -1;
  return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

// Before anything else, while the process is small: what decoding that packet peaks at through
// our decoder and through bare libvpx, and a small key frame alone through ours.
void bench_vp9_large_second_frame_peak() {
  const Vp9Packet frames = vp9_packet_with_large_second_frame();
  const std::string packet = frames.key + frames.second;
  const unsigned threads = grabix::codec_thread_count(grabix::codec_support::kMaxThreads);
  auto ours = [](std::string_view data) {
    return [data] {
      auto decoder = grabix::VpxDecoder::create(grabix::VpxCodecId::VP9);
      grabix::RgbImage image;
      grabix::Chroma chroma = grabix::Chroma::I420;
      const std::string_view one[] = {data};
      (void)(*decoder)->decode(one, image, chroma);
    };
  };
  print("vp9_large_second_frame_peak_ours", child_peak_mib(ours(packet)), "MiB");
  print("vp9_large_second_frame_peak_bare", child_peak_mib([&] {
          vpx_codec_ctx_t ctx;
          vpx_codec_dec_cfg_t cfg{threads, 0, 0};
          vpx_codec_dec_init(&ctx, vpx_codec_vp9_dx(), &cfg, 0);
          (void)vpx_codec_decode(&ctx, reinterpret_cast<const uint8_t*>(packet.data()),
                                 static_cast<unsigned>(packet.size()), nullptr, 0);
          vpx_codec_destroy(&ctx);
        }),
        "MiB");
  print("vp9_small_key_frame_peak_ours", child_peak_mib(ours(frames.key)), "MiB");
}

}  // namespace

int main() {
  bench_vp9_large_second_frame_peak();
  bench_capture();
  bench_conversion();
  bench_codecs();
  bench_vp8_after_static_refresh();
  return 0;
}
