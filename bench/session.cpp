// A whole session over loopback at 1920x1080: `Vantor --server` captures a private Xvfb screen
// while this program draws on it and runs a headless controlling session against it. For VP8,
// VP9 and AV1 it prints the latency from a small screen change to the decoded picture (p50,
// p90), split into the stages the frame passed through (the video stage trace of both sides),
// beside the floor: a bare XShm grab of the changed square, bare libvpx/libaom encode and decode
// of the same change with the same settings. Both are taken over the changes that follow the
// first ones after the session's key frame, whose latency is printed apart. For continuously
// scrolling text, at the Balanced and Best qualities and at custom quality ratios, it prints the
// pictures decoded per second, the bytes per second on the wire and the CPU seconds of each
// side, and the custom ratio with the most pictures per second within 2.5 MB/s. Each scroll
// also shows where its frames went (captured, kept or dropped by the encoder, written,
// received, decoded, shown; the encode time and how evenly the pictures were timed), and the
// chosen ratio is set beside the floor of bare libvpx/libaom fed the same scroll. Prints
// "name value unit" lines.
//
// Arguments (all optional): `--small-change-only` skips the scrolling; `--scroll-floor R` (may
// be repeated) prints only the scroll floor at the ratio R; codec names ("vp8", "vp9", "av1")
// choose the codecs to run, all three when none is named.

#include <libyuv/convert_from_argb.h>

#include "bench/bare_codec.h"
#include "libs/grabix/src/common/budget.h"
#include "libs/grabix/src/common/codec_support.h"
#include "libs/grabix/src/common/convert.h"
#include "libs/grabix/src/common/vpxcodec.h"
#include "libs/grabix/src/x11/xheaders.h"
#include "libs/zqh_common/src/config/config.h"
#include "src/client/headless_sink.h"
#include "src/client/session.h"
#include "tests/fixtures/desktop_image.h"
#include "tests/fixtures/ui_peer.h"

#include <sys/ipc.h>
#include <sys/resource.h>
#include <sys/shm.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <fstream>
#include <map>
#include <sstream>
#include <random>
#include <thread>

#include "tests/fixtures/x_painter.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using vantor::client::HeadlessSink;
namespace fs = std::filesystem;

constexpr unsigned kWidth = 1920, kHeight = 1080;
constexpr const char* kPassword = "bench-password-1";

double cpu_seconds_of(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), {});
  auto fields_at = text.rfind(')');
  if (fields_at == std::string::npos) return 0;
  std::istringstream rest(text.substr(fields_at + 2));
  std::string field;
  unsigned long utime = 0, stime = 0;
  for (int i = 3; i <= 15 && rest >> field; ++i) {
    if (i == 14) utime = std::stoul(field);
    if (i == 15) stime = std::stoul(field);
  }
  return double(utime + stime) / double(sysconf(_SC_CLK_TCK));
}

double own_cpu_seconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_utime.tv_sec + u.ru_stime.tv_sec + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

double percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<size_t>(p * (v.size() - 1) + 0.5))];
}

// The session reports its receive rate either in bytes per second or as a text such as
// "12.50kB/s" (kilobytes of 1024 bytes); reports of the delay alone leave it empty.
double bytes_per_second(const std::string& speed) {
  if (speed.empty()) return 0;
  const double value = std::stod(speed);
  return speed.ends_with("kB/s") ? value * 1024 : value;
}

bool near(const grabix::RgbImage& image, size_t x, size_t y, uint32_t rgb) {
  if (image.width <= x || image.height <= y) return false;
  const uint8_t* p = image.data.data() + y * image.stride() + x * 4;
  const int want[] = {int(rgb) & 0xff, int(rgb >> 8) & 0xff, int(rgb >> 16) & 0xff};  // B,G,R,A
  for (int i = 0; i < 3; ++i) {
    if (std::abs(int(p[i]) - want[i]) > 24) return false;
  }
  return true;
}

// Looks at each picture the moment the decoder delivers it, before the headless sink stores its
// own copy (that copy is the test sink's bookkeeping, not part of the way to the screen).
class ProbingSink : public HeadlessSink {
 public:
  explicit ProbingSink(std::function<void(const grabix::RgbImage&)> probe) : probe_(std::move(probe)) {}
  void on_rgba(int32_t display, grabix::RgbImage& image) override {
    probe_(image);
    HeadlessSink::on_rgba(display, image);
  }

 private:
  std::function<void(const grabix::RgbImage&)> probe_;
};

// The controlled side's programs, beside this one in the build.
vantor::testkit::UiPeer::Options controlled_side() {
  const fs::path build = fs::read_symlink("/proc/self/exe").parent_path().parent_path();
  return {build / "runner" / "Vantor", build / "tools" / "vantor_config", kPassword, kWidth, kHeight};
}

// ---- where a small change's time goes ---------------------------------------------------------

// The small changes drawn in each series: the first after the key frame, then the measured ones.
constexpr int kChangesPerRun = 40;

// One small change: where and what was drawn, and when it was drawn and seen decoded.
struct Change {
  size_t x = 0, y = 0;
  uint32_t rgb = 0;
  Clock::time_point drawn;
  std::optional<Clock::time_point> seen;
};

// The stage trace lines of both sides: stage name -> pts -> the times it was marked.
using Trace = std::map<std::string, std::map<int64_t, std::vector<Clock::time_point>>>;

Trace read_trace(const fs::path& file, std::streamoff from) {
  Trace trace;
  std::ifstream in(file);
  in.seekg(from);
  std::string stage;
  long long pts = 0, ns = 0;
  while (in >> stage >> pts >> ns) {
    trace[stage][pts].push_back(Clock::time_point(std::chrono::nanoseconds(ns)));
  }
  return trace;
}

std::streamoff trace_size(const fs::path& file) {
  std::error_code error;
  const auto size = fs::file_size(file, error);
  return error ? 0 : static_cast<std::streamoff>(size);
}

// The first time `stage` was marked for `pts` at or after `after`.
std::optional<Clock::time_point> marked(const Trace& trace, const std::string& stage, int64_t pts,
                                        Clock::time_point after) {
  auto s = trace.find(stage);
  if (s == trace.end()) return std::nullopt;
  auto p = s->second.find(pts);
  if (p == s->second.end()) return std::nullopt;
  std::optional<Clock::time_point> best;
  for (auto t : p->second) {
    if (t >= after && (!best || t < *best)) best = t;
  }
  return best;
}

// The stages in order; each lasts from the previous mark (the drawing for the first) to its own.
struct StageSpan {
  const char* name;
  const char* mark;  // the trace stage that ends it; nullptr: the probe saw the picture
};
constexpr StageSpan kStages[] = {
    {"wait_for_damage", "damage_seen"}, {"capture", "captured"},  {"conversion", "converted"},
    {"encode", "encoded"},              {"send_queue", "written"}, {"wire", "received"},
    {"receive", "decode_started"},      {"decode", "decoded"},     {"delivery", nullptr},
};
constexpr size_t kStageCount = std::size(kStages);

double ms_between(Clock::time_point from, Clock::time_point to) {
  return std::chrono::duration<double, std::milli>(to - from).count();
}

void print_stage_table(const std::string& codec, const std::vector<Change>& changes, const Trace& trace) {
  std::vector<double> spans[kStageCount];
  size_t traced = 0;
  for (const Change& change : changes) {
    if (!change.seen) continue;
    // The frame that carried the change: the first whose damage was seen after the drawing.
    std::optional<std::pair<int64_t, Clock::time_point>> frame;
    if (auto damage = trace.find("damage_seen"); damage != trace.end()) {
      for (const auto& [pts, times] : damage->second) {
        for (auto t : times) {
          if (t >= change.drawn && t <= *change.seen && (!frame || t < frame->second)) frame.emplace(pts, t);
        }
      }
    }
    if (!frame) continue;
    Clock::time_point at[kStageCount];
    bool complete = true;
    Clock::time_point previous = change.drawn;
    for (size_t i = 0; i < kStageCount && complete; ++i) {
      const std::optional<Clock::time_point> t =
          kStages[i].mark ? marked(trace, kStages[i].mark, frame->first, previous) : change.seen;
      complete = t.has_value();
      if (complete) previous = at[i] = *t;
    }
    if (!complete) continue;
    ++traced;
    previous = change.drawn;
    for (size_t i = 0; i < kStageCount; ++i) {
      spans[i].push_back(ms_between(previous, at[i]));
      previous = at[i];
    }
  }
  for (size_t i = 0; i < kStageCount; ++i) {
    std::printf("session_%s_stage_%s_p50 %.2f ms\n", codec.c_str(), kStages[i].name, percentile(spans[i], 0.5));
    std::printf("session_%s_stage_%s_p90 %.2f ms\n", codec.c_str(), kStages[i].name, percentile(spans[i], 0.9));
  }
  std::printf("session_%s_stage_traced %zu changes\n", codec.c_str(), traced);
}

// The floor of a small change: a bare XShm grab of the changed square on the same screen, and
// bare libvpx/libaom with the settings the session's encoder and decoder use, on the same
// changes drawn on the same desktop (BGRA to I420 by bare libyuv is printed beside it).
void print_floor(const std::string& codec, const std::string& display, const std::vector<Change>& first_changes,
                 const std::vector<Change>& changes) {
  std::vector<double> grab, convert, encode, decode, to_bgra, one_thread_decode, total;
  // The grab.
  if (::Display* dpy = XOpenDisplay(display.c_str())) {
    XShmSegmentInfo info{};
    const int screen = DefaultScreen(dpy);
    XImage* image = XShmCreateImage(dpy, DefaultVisual(dpy, screen), DefaultDepth(dpy, screen), ZPixmap, nullptr,
                                    &info, 32, 32);
    info.shmid = shmget(IPC_PRIVATE, static_cast<size_t>(image->bytes_per_line) * 32, IPC_CREAT | 0600);
    info.shmaddr = image->data = static_cast<char*>(shmat(info.shmid, nullptr, 0));
    XShmAttach(dpy, &info);
    XSync(dpy, False);
    shmctl(info.shmid, IPC_RMID, nullptr);
    for (const Change& change : changes) {
      const auto start = Clock::now();
      XShmGetImage(dpy, DefaultRootWindow(dpy), image, static_cast<int>(change.x), static_cast<int>(change.y), AllPlanes);
      grab.push_back(ms_between(start, Clock::now()));
    }
    XShmDetach(dpy, &info);
    XDestroyImage(image);
    shmdt(info.shmaddr);
    XCloseDisplay(dpy);
  }
  // The codec, with the Balanced ratio's rate settings and the thread count the wrappers choose.
  constexpr float kBalanced = 0.67f;
  const unsigned threads = grabix::codec_thread_count(grabix::codec_support::kMaxThreads);
  auto layout_encoder = grabix::VpxEncoder::create(
      grabix::VpxEncoderConfig{kWidth, kHeight, kBalanced, grabix::VpxCodecId::VP9, {}}, false);
  const grabix::InputLayout layout = (*layout_encoder)->input_layout();
  layout_encoder->reset();
  // Beside it, a decoder of one thread decodes the same packets.
  std::unique_ptr<vantor::bench::BareVpx> vpx, vpx_one;
  std::unique_ptr<vantor::bench::BareAom> aom, aom_one;
  if (codec == "av1") {
    const auto rate = grabix::aom_rate_settings(kWidth, kHeight, kBalanced);
    aom = std::make_unique<vantor::bench::BareAom>(kWidth, kHeight, threads, rate);
    aom_one = std::make_unique<vantor::bench::BareAom>(kWidth, kHeight, 1, rate);
  } else {
    const auto rate = grabix::vpx_rate_settings(kWidth, kHeight, kBalanced);
    vpx = std::make_unique<vantor::bench::BareVpx>(codec == "vp9", kWidth, kHeight, threads, rate);
    vpx_one = std::make_unique<vantor::bench::BareVpx>(codec == "vp9", kWidth, kHeight, 1, rate);
  }
  auto desktop = vantor::testkit::make_desktop(kWidth, kHeight, 0);
  std::vector<uint8_t> yuv(grabix::layout_required_len(layout));
  int64_t pts = 0;
  auto step = [&](bool measured) {
    auto start = Clock::now();
    libyuv::ARGBToI420(desktop.pixels.data(), static_cast<int>(desktop.stride()), yuv.data(),
                       static_cast<int>(layout.strides[0]), yuv.data() + layout.u_offset,
                       static_cast<int>(layout.strides[1]), yuv.data() + layout.v_offset,
                       static_cast<int>(layout.strides[2]), kWidth, kHeight);
    const double converted = ms_between(start, Clock::now());
    start = Clock::now();
    const vantor::bench::Packets packets = vpx ? vpx->encode(yuv, pts) : aom->encode(yuv, pts);
    const double encoded = ms_between(start, Clock::now());
    start = Clock::now();
    const double converting = vpx ? vpx->decode(packets) : aom->decode(packets);
    const double decoded = ms_between(start, Clock::now());
    start = Clock::now();
    const double converting_one = vpx ? vpx_one->decode(packets) : aom_one->decode(packets);
    const double decoded_one = ms_between(start, Clock::now()) - converting_one;
    pts += 200;  // the changes come about 200 ms apart
    if (!measured) return;
    convert.push_back(converted);
    encode.push_back(encoded);
    decode.push_back(decoded);
    to_bgra.push_back(converting);
    one_thread_decode.push_back(decoded_one);
  };
  auto draw = [&](const Change& change) {
    for (size_t row = change.y; row < change.y + 32; ++row) {
      for (size_t col = change.x; col < change.x + 32; ++col) {
        uint8_t* p = desktop.pixels.data() + row * desktop.stride() + col * 4;
        p[0] = change.rgb & 0xff, p[1] = (change.rgb >> 8) & 0xff, p[2] = (change.rgb >> 16) & 0xff, p[3] = 0xff;
      }
    }
  };
  // As in the session: the key frame, then the first changes after it, unmeasured. The measured
  // changes then come as far apart as in the session, so the codecs' threads are as idle before
  // each one.
  step(false);
  for (const Change& change : first_changes) {
    draw(change);
    step(false);
  }
  for (size_t i = 0; i < changes.size(); ++i) {
    std::this_thread::sleep_for(150ms);
    draw(changes[i]);
    step(true);
    total.push_back((i < grab.size() ? grab[i] : 0) + encode.back() + decode.back());
  }
  auto both = [&](const char* name, const std::vector<double>& v) {
    std::printf("floor_%s_%s_p50 %.2f ms\n", codec.c_str(), name, percentile(v, 0.5));
    std::printf("floor_%s_%s_p90 %.2f ms\n", codec.c_str(), name, percentile(v, 0.9));
  };
  both("grab", grab);
  both("conversion_libyuv", convert);
  both("encode", encode);
  both("decode", decode);
  both("decode_of_which_to_bgra", to_bgra);
  both("decode_one_thread_without_to_bgra", one_thread_decode);
  both("grab_encode_decode", total);
  std::printf("floor_%s_threads %u threads\n", codec.c_str(), threads);
}

// ---- scrolling ----------------------------------------------------------------------------------

struct ScrollFigures {
  double fps = 0;
  double wire = 0;  // bytes per second
};

// Where the frames of a scroll went: per second, how many passes captured a picture, how many
// the encoder turned into a frame (the others it dropped), how many were written to the wire,
// received, decoded and shown; beside it the time the encoder took per frame it kept and the
// time between captures.
void print_scroll_stages(const std::string& name, const Trace& trace, Clock::time_point from, Clock::time_point to,
                         double elapsed, uint64_t shown) {
  auto in_window = [&](const char* stage) {
    std::map<int64_t, Clock::time_point> first;
    if (auto s = trace.find(stage); s != trace.end()) {
      for (const auto& [pts, times] : s->second) {
        for (auto t : times) {
          if (t >= from && t <= to && (!first.contains(pts) || t < first[pts])) first[pts] = t;
        }
      }
    }
    return first;
  };
  const auto captured = in_window("captured");
  const auto converted = in_window("converted");
  const auto encoded = in_window("encoded");
  size_t kept = 0;
  std::vector<double> encode_ms, capture_gap_ms;
  for (const auto& [pts, at] : converted) {
    if (auto e = encoded.find(pts); e != encoded.end()) {
      ++kept;
      encode_ms.push_back(ms_between(at, e->second));
    }
  }
  std::optional<Clock::time_point> previous;
  for (const auto& [pts, at] : captured) {
    if (previous) capture_gap_ms.push_back(ms_between(*previous, at));
    previous = at;
  }
  // How far each capture lies from its presentation time, beyond the least such distance: the
  // encoder budgets a frame by its presentation time, so this is how unevenly it sees them.
  std::vector<double> pts_offsets;
  for (const auto& [pts, at] : captured) {
    pts_offsets.push_back(ms_between(captured.begin()->second, at) - double(pts - captured.begin()->first));
  }
  if (!pts_offsets.empty()) {
    const double least = *std::min_element(pts_offsets.begin(), pts_offsets.end());
    for (double& offset : pts_offsets) offset -= least;
  }
  auto rate = [&](const char* what, double count) {
    std::printf("%s_stage_%s %.1f frames/s\n", name.c_str(), what, count / elapsed);
  };
  rate("captured", double(captured.size()));
  rate("encoded", double(kept));
  rate("dropped_by_encoder", double(converted.size() - kept));
  rate("written", double(in_window("written").size()));
  rate("received", double(in_window("received").size()));
  rate("decoded", double(in_window("decoded").size()));
  rate("shown", double(shown));
  std::printf("%s_stage_encode_p50 %.2f ms\n", name.c_str(), percentile(encode_ms, 0.5));
  std::printf("%s_stage_encode_p90 %.2f ms\n", name.c_str(), percentile(encode_ms, 0.9));
  std::printf("%s_stage_capture_after_pts_p50 %.2f ms\n", name.c_str(), percentile(pts_offsets, 0.5));
  std::printf("%s_stage_capture_after_pts_p90 %.2f ms\n", name.c_str(), percentile(pts_offsets, 0.9));
  std::printf("%s_stage_capture_interval_p50 %.2f ms\n", name.c_str(), percentile(capture_gap_ms, 0.5));
  std::printf("%s_stage_capture_interval_p90 %.2f ms\n", name.c_str(), percentile(capture_gap_ms, 0.9));
}

// Scrolling text: a new line every 33 ms for 8 s.
ScrollFigures scroll(const std::string& name, vantor::testkit::UiPeer& controlled, HeadlessSink& sink,
                     const fs::path& trace_file) {
  const std::streamoff trace_from = trace_size(trace_file);
  vantor::testkit::XPainter& painter = controlled.painter();
  const size_t events_before = sink.events().size();
  const uint64_t pictures_before = sink.picture(0)->count;
  const double server_cpu_before = cpu_seconds_of(controlled.pid());
  const double client_cpu_before = own_cpu_seconds();
  const auto start = Clock::now();
  unsigned drawn = 0;
  // Each step moves the text up by one 16-pixel line (a server-side copy) and draws the new
  // bottom line, as a terminal does.
  constexpr unsigned kLine = 16;
  static const auto text = vantor::testkit::make_desktop(kWidth, kHeight * 4, 0);
  for (unsigned line = 1; Clock::now() - start < 8s; ++line, ++drawn) {
    painter.scroll_up(0, kWidth, kHeight, kLine);
    const size_t source_row = (kHeight + line * kLine) % (kHeight * 4 - kLine);
    painter.put_bgra(0, kHeight - kLine, kWidth, kLine, text.pixels.data() + source_row * text.stride());
    std::this_thread::sleep_until(start + line * 33ms);
  }
  const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
  const double server_cpu = cpu_seconds_of(controlled.pid()) - server_cpu_before;
  const double client_cpu = own_cpu_seconds() - client_cpu_before;
  const uint64_t pictures = sink.picture(0)->count - pictures_before;
  double bytes = 0;
  auto events = sink.events();
  for (size_t i = events_before; i < events.size(); ++i) {
    if (events[i].name == "update_quality_status" && events[i].fields.contains("speed")) {
      bytes += bytes_per_second(events[i].fields["speed"].get<std::string>());
    }
  }
  const ScrollFigures figures{pictures / elapsed, bytes / elapsed};
  print_scroll_stages(name, read_trace(trace_file, trace_from), start, Clock::now(), elapsed, pictures);
  std::printf("%s_drawn %.1f frames/s\n", name.c_str(), drawn / elapsed);
  std::printf("%s_fps %.1f frames/s\n", name.c_str(), figures.fps);
  std::printf("%s_wire %.0f bytes/s\n", name.c_str(), figures.wire);
  std::printf("%s_cpu_controlled %.2f s\n", name.c_str(), server_cpu);
  std::printf("%s_cpu_controlling %.2f s (incl. drawing)\n", name.c_str(), client_cpu);
  std::fflush(stdout);
  return figures;
}

// The floor of the scroll: bare libvpx/libaom with the session encoder's settings at one ratio,
// fed the pictures the session's screen shows (the same text moved up one 16-pixel line every
// 33 ms, the new bottom line drawn), with presentation times 33 ms apart. After the key frame
// and a second of the still screen, as in the session, it scrolls for 24 s: the first 8 s are
// the session's window (the encoder may still spend the rate it saved while the screen was
// still), the other 16 s what a long scroll settles at.
void print_scroll_floor(const std::string& codec, double ratio) {
  constexpr unsigned kLine = 16;
  constexpr int64_t kStepMs = 33;
  constexpr unsigned kWindowSteps = 8000 / kStepMs, kSteps = 3 * kWindowSteps;
  const auto quality = static_cast<float>(ratio);
  const unsigned threads = grabix::codec_thread_count(grabix::codec_support::kMaxThreads);
  auto layout_encoder = grabix::VpxEncoder::create(
      grabix::VpxEncoderConfig{kWidth, kHeight, quality, grabix::VpxCodecId::VP9, {}}, false);
  const grabix::InputLayout layout = (*layout_encoder)->input_layout();
  layout_encoder->reset();
  std::unique_ptr<vantor::bench::BareVpx> vpx;
  std::unique_ptr<vantor::bench::BareAom> aom;
  if (codec == "av1") {
    aom = std::make_unique<vantor::bench::BareAom>(kWidth, kHeight, threads,
                                                   grabix::aom_rate_settings(kWidth, kHeight, quality));
  } else {
    vpx = std::make_unique<vantor::bench::BareVpx>(codec == "vp9", kWidth, kHeight, threads,
                                                   grabix::vpx_rate_settings(kWidth, kHeight, quality));
  }
  auto screen = vantor::testkit::make_desktop(kWidth, kHeight, 0);
  static const auto text = vantor::testkit::make_desktop(kWidth, kHeight * 4, 0);
  std::vector<uint8_t> yuv(grabix::layout_required_len(layout));
  auto encode = [&](int64_t pts) {
    libyuv::ARGBToI420(screen.pixels.data(), static_cast<int>(screen.stride()), yuv.data(),
                       static_cast<int>(layout.strides[0]), yuv.data() + layout.u_offset,
                       static_cast<int>(layout.strides[1]), yuv.data() + layout.v_offset,
                       static_cast<int>(layout.strides[2]), kWidth, kHeight);
    const vantor::bench::Packets packets = vpx ? vpx->encode(yuv, pts) : aom->encode(yuv, pts);
    size_t bytes = 0;
    for (const auto& p : packets) bytes += p.size();
    return bytes;
  };
  int64_t pts = 0;
  for (int i = 0; i < 30; ++i, pts += kStepMs) encode(pts);
  size_t kept[2] = {}, bytes[2] = {};
  const size_t row_bytes = screen.stride();
  for (unsigned line = 1; line <= kSteps; ++line, pts += kStepMs) {
    std::memmove(screen.pixels.data(), screen.pixels.data() + kLine * row_bytes, (kHeight - kLine) * row_bytes);
    const size_t source_row = (kHeight + line * kLine) % (kHeight * 4 - kLine);
    std::memcpy(screen.pixels.data() + (kHeight - kLine) * row_bytes, text.pixels.data() + source_row * text.stride(),
                kLine * row_bytes);
    const size_t frame_bytes = encode(pts);
    const int part = line <= kWindowSteps ? 0 : 1;
    kept[part] += frame_bytes > 0;
    bytes[part] += frame_bytes;
  }
  const double seconds[2] = {kWindowSteps * kStepMs / 1000.0, (kSteps - kWindowSteps) * kStepMs / 1000.0};
  const char* names[2] = {"", "_steady"};
  for (int part = 0; part < 2; ++part) {
    std::printf("floor_%s_scroll_ratio_%g%s_fps %.1f frames/s\n", codec.c_str(), ratio, names[part],
                kept[part] / seconds[part]);
    std::printf("floor_%s_scroll_ratio_%g%s_encoded %.0f bytes/s\n", codec.c_str(), ratio, names[part],
                bytes[part] / seconds[part]);
  }
  std::fflush(stdout);
}

void run_codec(const std::string& codec, const fs::path& dir, const fs::path& trace_file, bool scrolling) {
  vantor::testkit::UiPeer controlled(controlled_side());
  if (!controlled.failure().empty()) {
    std::fprintf(stderr, "%s\n", controlled.failure().c_str());
    std::printf("session_%s_failed 1 flag\n", codec.c_str());
    return;
  }
  vantor::testkit::XPainter& painter = controlled.painter();
  auto desktop = vantor::testkit::make_desktop(kWidth, kHeight, 0);
  painter.put_bgra(0, 0, kWidth, kHeight, desktop.pixels.data());
  // This program is the controlling side, with a configuration of its own.
  setenv("VANTOR_CONFIG_DIR", (dir / codec / "client").c_str(), 1);
  setenv("XDG_STATE_HOME", (dir / "state").c_str(), 1);

  // The latency probe watches the decoded pictures for the colour last drawn at a spot.
  std::mutex probe_mutex;
  Change probe;
  bool probing = false;
  auto sink = std::make_shared<ProbingSink>([&](const grabix::RgbImage& image) {
    const auto now = Clock::now();
    std::lock_guard lock(probe_mutex);
    if (probing && !probe.seen && near(image, probe.x + 16, probe.y + 16, probe.rgb)) probe.seen = now;
  });

  vantor::client::SessionConfig config;
  config.peer_id = controlled.address();
  config.password = kPassword;
  config.options["codec-preference"] = codec;
  config.sink = sink;
  auto session = vantor::client::Session::create(std::move(config));
  sink->accept_insecure(session);
  session->start();
  if (!sink->wait_for(20s, [](const HeadlessSink& s) { return s.picture(0).has_value(); })) {
    std::printf("session_%s_failed 1 flag\n", codec.c_str());
    session->close();
    return;
  }
  std::this_thread::sleep_for(1s);

  // Small changes: a 32x32 square of a new colour somewhere on the screen. An encoder's first
  // frames after a key frame take it longer (AV1's up to twice as long), so the first changes
  // are printed apart and the figures are those of the changes after them.
  std::mt19937 random(7);
  int drawn = 0;
  auto draw_changes = [&](const char* name) {
    std::vector<Change> changes;
    std::vector<double> latencies;
    for (int i = 0; i < kChangesPerRun; ++i, ++drawn) {
      const size_t x = 100 + random() % (kWidth - 200), y = 100 + random() % (kHeight - 200);
      const uint32_t rgb = 0x200000 * (1 + drawn % 6) + 0x2000 * (1 + (drawn * 5) % 7) + 0x40 * (1 + drawn % 3);
      {
        std::lock_guard lock(probe_mutex);
        probe = Change{x, y, rgb, Clock::now(), std::nullopt};
        probing = true;
      }
      painter.fill(static_cast<int>(x), static_cast<int>(y), 32, 32, rgb);
      sink->wait_for(2s, [&](const HeadlessSink&) {
        std::lock_guard lock(probe_mutex);
        return probe.seen.has_value();
      });
      std::lock_guard lock(probe_mutex);
      probing = false;
      changes.push_back(probe);
      if (probe.seen) latencies.push_back(ms_between(probe.drawn, *probe.seen));
      std::this_thread::sleep_for(150ms);
    }
    std::printf("session_%s_%s_latency_p50 %.1f ms\n", codec.c_str(), name, percentile(latencies, 0.5));
    std::printf("session_%s_%s_latency_p90 %.1f ms\n", codec.c_str(), name, percentile(latencies, 0.9));
    std::printf("session_%s_%s_seen %zu of %d\n", codec.c_str(), name, latencies.size(), kChangesPerRun);
    return changes;
  };
  const std::vector<Change> first_changes = draw_changes("first_changes_after_key_frame");
  const std::streamoff trace_from = trace_size(trace_file);
  const std::vector<Change> changes = draw_changes("small_change");
  print_stage_table(codec, changes, read_trace(trace_file, trace_from));
  print_floor(codec, controlled.screen().name(), first_changes, changes);
  std::fflush(stdout);
  if (!scrolling) {
    session->close();
    return;
  }

  const std::string prefix = "session_" + codec + "_scroll";
  scroll(prefix + "_balanced", controlled, *sink, trace_file);

  auto ask = [&](std::optional<zqh::Message> message) {
    if (message) session->send_message(std::move(*message));
    std::this_thread::sleep_for(2s);  // the quality takes effect and the screen settles
  };
  ask(session->write([](vantor::client::SessionLoginState& s) { return s.set_image_quality("best"); }));
  scroll(prefix + "_best", controlled, *sink, trace_file);

  // Custom ratios (a custom quality of 50 is the ratio 1), at a custom 60 frames per second.
  session->send_message(session->write([](vantor::client::SessionLoginState& s) { return s.set_custom_fps(60, false); }));
  constexpr double kWireLimit = 2.5e6;
  std::optional<std::pair<double, ScrollFigures>> chosen;
  for (double ratio : {1.0, 2.0, 4.0, 5.0, 6.0, 7.0, 8.0, 9.0, 10.0, 11.0, 12.0, 40.0}) {
    const auto quality = static_cast<int32_t>(ratio * 50);
    ask(session->write([&](vantor::client::SessionLoginState& s) { return s.set_custom_image_quality(quality); }));
    char name[96];
    std::snprintf(name, sizeof name, "%s_custom_ratio_%g", prefix.c_str(), ratio);
    const ScrollFigures figures = scroll(name, controlled, *sink, trace_file);
    if (figures.wire <= kWireLimit && (!chosen || figures.fps > chosen->second.fps)) chosen.emplace(ratio, figures);
  }
  if (chosen) {
    std::printf("%s_custom_chosen_ratio %g ratio\n", prefix.c_str(), chosen->first);
    std::printf("%s_custom_chosen_fps %.1f frames/s\n", prefix.c_str(), chosen->second.fps);
    std::printf("%s_custom_chosen_wire %.0f bytes/s\n", prefix.c_str(), chosen->second.wire);
    print_scroll_floor(codec, chosen->first);
  }
  std::fflush(stdout);
  session->close();
}

}  // namespace

int main(int argc, char** argv) {
  bool scrolling = true;
  std::vector<std::string> codecs;
  std::vector<double> floor_ratios;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--small-change-only") {
      scrolling = false;
    } else if (arg == "--scroll-floor" && i + 1 < argc) {
      floor_ratios.push_back(std::stod(argv[++i]));
    } else if (arg == "vp8" || arg == "vp9" || arg == "av1") {
      codecs.push_back(arg);
    } else {
      std::fprintf(stderr, "usage: %s [--small-change-only] [vp8|vp9|av1]...\n", argv[0]);
      return 2;
    }
  }
  if (codecs.empty()) codecs = {"vp8", "vp9", "av1"};
  if (!floor_ratios.empty()) {
    for (const std::string& codec : codecs) {
      for (double ratio : floor_ratios) print_scroll_floor(codec, ratio);
    }
    return 0;
  }
  const fs::path dir = fs::temp_directory_path() / ("vantor-bench-session-" + std::to_string(getpid()));
  fs::create_directories(dir);
  // Both sides mark each frame's stages in one file (the controlled side inherits the variable).
  const fs::path trace_file = dir / "stages";
  setenv("VANTOR_VIDEO_STAGE_TRACE", trace_file.c_str(), 1);
  std::printf("load_average_1min %.2f load\n", grabix::read_system_load().load[0]);
  for (const std::string& codec : codecs) run_codec(codec, dir, trace_file, scrolling);
  fs::remove_all(dir);
  return 0;
}
