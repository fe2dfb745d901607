// A whole session over loopback at 1920x1080: `Vantor --server` captures a private Xvfb screen
// while this program draws on it and runs a headless controlling session against it. For VP8
// and VP9 it prints the latency from a small screen change to the decoded picture (p50, p90),
// and for continuously scrolling text the pictures decoded per second, the bytes per second
// on the wire and the CPU seconds of each side. Prints "name value unit" lines.

#include "libs/zqh_common/src/config/config.h"
#include "src/client/headless_sink.h"
#include "src/client/session.h"
#include "tests/fixtures/desktop_image.h"
#include "tests/fixtures/ui_peer.h"

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <fstream>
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
// "12.50kB/s" (kilobytes of 1024 bytes).
double bytes_per_second(const std::string& speed) {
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

void run_codec(const std::string& codec, const fs::path& dir) {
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
  struct Probe {
    size_t x = 0, y = 0;
    uint32_t rgb = 0;
    Clock::time_point drawn;
    std::optional<Clock::time_point> seen;
  } probe;
  bool probing = false;
  auto sink = std::make_shared<ProbingSink>([&](const grabix::RgbImage& image) {
    const auto now = Clock::now();
    std::lock_guard lock(probe_mutex);
    if (probing && !probe.seen && near(image, probe.x, probe.y, probe.rgb)) probe.seen = now;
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

  // Small changes: a 32x32 square of a new colour somewhere on the screen.
  std::mt19937 random(7);
  std::vector<double> latencies;
  for (int i = 0; i < 40; ++i) {
    const size_t x = 100 + random() % (kWidth - 200), y = 100 + random() % (kHeight - 200);
    const uint32_t rgb = 0x200000 * (1 + i % 6) + 0x2000 * (1 + (i * 5) % 7) + 0x40 * (1 + i % 3);
    {
      std::lock_guard lock(probe_mutex);
      probe = Probe{x + 16, y + 16, rgb, Clock::now(), std::nullopt};
      probing = true;
    }
    painter.fill(static_cast<int>(x), static_cast<int>(y), 32, 32, rgb);
    sink->wait_for(2s, [&](const HeadlessSink&) {
      std::lock_guard lock(probe_mutex);
      return probe.seen.has_value();
    });
    std::lock_guard lock(probe_mutex);
    probing = false;
    if (probe.seen) latencies.push_back(std::chrono::duration<double, std::milli>(*probe.seen - probe.drawn).count());
    std::this_thread::sleep_for(150ms);
  }
  std::printf("session_%s_small_change_latency_p50 %.1f ms\n", codec.c_str(), percentile(latencies, 0.5));
  std::printf("session_%s_small_change_latency_p90 %.1f ms\n", codec.c_str(), percentile(latencies, 0.9));
  std::printf("session_%s_small_change_seen %zu of 40\n", codec.c_str(), latencies.size());

  // Scrolling text: a new line every 33 ms for 8 s.
  const size_t events_before = sink->events().size();
  const uint64_t pictures_before = sink->picture(0)->count;
  const double server_cpu_before = cpu_seconds_of(controlled.pid());
  const double client_cpu_before = own_cpu_seconds();
  const auto start = Clock::now();
  unsigned drawn = 0;
  // Each step moves the text up by one 16-pixel line (a server-side copy) and draws the new
  // bottom line, as a terminal does.
  constexpr unsigned kLine = 16;
  const auto text = vantor::testkit::make_desktop(kWidth, kHeight * 4, 0);
  for (unsigned line = 1; Clock::now() - start < 8s; ++line, ++drawn) {
    painter.scroll_up(0, kWidth, kHeight, kLine);
    const size_t source_row = (kHeight + line * kLine) % (kHeight * 4 - kLine);
    painter.put_bgra(0, kHeight - kLine, kWidth, kLine, text.pixels.data() + source_row * text.stride());
    std::this_thread::sleep_until(start + line * 33ms);
  }
  const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
  const double server_cpu = cpu_seconds_of(controlled.pid()) - server_cpu_before;
  const double client_cpu = own_cpu_seconds() - client_cpu_before;
  const uint64_t pictures = sink->picture(0)->count - pictures_before;
  double bytes = 0;
  auto events = sink->events();
  for (size_t i = events_before; i < events.size(); ++i) {
    if (events[i].name == "update_quality_status" && events[i].fields.contains("speed")) {
      bytes += bytes_per_second(events[i].fields["speed"].get<std::string>());
    }
  }
  std::printf("session_%s_scroll_drawn %.1f frames/s\n", codec.c_str(), drawn / elapsed);
  std::printf("session_%s_scroll_fps %.1f frames/s\n", codec.c_str(), pictures / elapsed);
  std::printf("session_%s_scroll_wire %.0f bytes/s\n", codec.c_str(), bytes / elapsed);
  std::printf("session_%s_scroll_cpu_controlled %.2f s\n", codec.c_str(), server_cpu);
  std::printf("session_%s_scroll_cpu_controlling %.2f s (incl. drawing)\n", codec.c_str(), client_cpu);
  std::printf("session_%s_scroll_seconds %.1f s\n", codec.c_str(), elapsed);
  std::fflush(stdout);
  session->close();
}

}  // namespace

int main() {
  const fs::path dir = fs::temp_directory_path() / ("vantor-bench-session-" + std::to_string(getpid()));
  fs::create_directories(dir);
  for (const char* codec : {"vp8", "vp9"}) run_codec(codec, dir);
  fs::remove_all(dir);
  return 0;
}
