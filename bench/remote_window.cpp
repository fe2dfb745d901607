// The remote desktop window against `Vantor --server`, both screens 1920x1080: the peer on a
// private Xvfb, our shell on the program's desktop (Xvfb with openbox), started as the
// executable starts it with "--connect" and the password. In one run it measures
//  - glass to glass: a 160x160 block of a new colour drawn on the peer's screen until our
//    screen's pixels show it (read back with XGetImage), 30 samples or more;
//  - the same change until a headless session's decoder delivers it, the window's share being
//    the difference;
//  - frames per second while the peer scrolls text at 60 Hz for 10 s: changes seen on our
//    screen, paints of the image view, and pictures the headless session decodes.
// Prints "name value unit" lines with their goals.

// The core's headers before Qt's, whose "emit" keyword would clash with them.
#include "libs/zqh_common/src/config/config.h"
#include "src/client/headless_sink.h"
#include "src/client/session.h"

#include "runner/host_channel/runner_host_channel.h"
#include "runner/main_window/fullscreen_work_areas.h"
#include "runner/relative_mouse/relative_mouse.h"
#include "ui/desktop/pages/remote_page/image_paint.h"
#include "ui/desktop/pages/remote_tab_page/remote_tab_page.h"
#include "ui/main/ui_shell.h"
#include "ui/models/canvas_model.h"
#include "ui/models/ffi.h"

#include <QAbstractButton>
#include <QApplication>
#include <QWidget>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

// After the UI and core headers: the fixtures bring X11's macros.
#include "tests/fixtures/config_home.h"
#include "tests/fixtures/desktop_image.h"
#include "tests/fixtures/program_desktop.h"
#include "tests/fixtures/ui_e2e.h"
#include "tests/fixtures/ui_peer.h"
#include "tests/fixtures/x_painter.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using vantor::client::HeadlessSink;
namespace fs = std::filesystem;
namespace testkit = vantor::testkit;
namespace ui = vantor::ui;

constexpr unsigned kWidth = 1920, kHeight = 1080;
constexpr int kBlock = 160;
constexpr int kSamples = 36;
constexpr auto kScrollFor = 10s;
constexpr auto kScrollStep = std::chrono::microseconds(16'667);  // 60 Hz
constexpr unsigned kLine = 16;
constexpr const char* kPassword = "bench-remote-window-7";

double percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<size_t>(p * (v.size() - 1) + 0.5))];
}

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

bool nearRgb(unsigned long shown, uint32_t want) {
  for (int shift : {0, 8, 16}) {
    if (std::abs(int((shown >> shift) & 0xff) - int((want >> shift) & 0xff)) > 24) return false;
  }
  return true;
}

// The colour of sample `i`: each differs from the one before and from the ground.
uint32_t sampleColour(int i) { return 0x200000 * (1 + i % 6) + 0x2000 * (1 + (i * 5) % 7) + 0x40 * (1 + i % 3); }

// The block's place on the peer's screen: its centre is probed.
QPoint blockAt(int i) { return {200 + (i * 290) % (int(kWidth) - 600), 200 + (i * 170) % (int(kHeight) - 500)}; }

// Draws the samples on the peer's screen one after the other and stamps when `seen` answers
// that the change arrived (polled as fast as it answers); gives up on a sample after 3 s.
std::vector<double> sampleLatencies(testkit::XPainter& peer, const std::function<bool(int, QPoint, uint32_t)>& seen) {
  std::vector<double> latencies;
  for (int i = 0; i < kSamples; ++i) {
    const QPoint at = blockAt(i);
    const uint32_t rgb = sampleColour(i);
    peer.fill(at.x(), at.y(), kBlock, kBlock, rgb);  // synchronous: the server has drawn it
    const auto drawn = Clock::now();
    bool arrived = false;
    while (Clock::now() - drawn < 3s) {
      if (seen(i, at + QPoint(kBlock / 2, kBlock / 2), rgb)) {
        arrived = true;
        break;
      }
    }
    if (arrived) latencies.push_back(ms(Clock::now() - drawn));
    std::this_thread::sleep_for(120ms);
  }
  return latencies;
}

// Scrolls text on the peer's screen at 60 Hz for 10 s, as a terminal does; the lines drawn.
unsigned scrollText(testkit::XPainter& peer) {
  const auto text = testkit::make_desktop(kWidth, kHeight * 4, 0);
  const auto start = Clock::now();
  unsigned line = 1;
  for (; Clock::now() - start < kScrollFor; ++line) {
    peer.scroll_up(0, kWidth, kHeight, kLine);
    const size_t row = (kHeight + line * kLine) % (kHeight * 4 - kLine);
    peer.put_bgra(0, kHeight - kLine, kWidth, kLine, text.pixels.data() + row * text.stride());
    std::this_thread::sleep_until(start + line * kScrollStep);
  }
  return line - 1;
}

// The headless session's share: the decoded picture of each change, and pictures decoded per
// second while the text scrolls.
struct Decoded {
  std::vector<double> latencies;
  double fps = 0;
  bool ok = false;
};

Decoded measureHeadless(testkit::UiPeer& peer) {
  Decoded result;
  std::mutex mutex;
  std::optional<std::pair<QPoint, uint32_t>> wanted;
  bool hit = false;
  auto sink = std::make_shared<HeadlessSink>();
  sink->set_picture_hook([&](int32_t, const grabix::RgbImage& image) {
    std::lock_guard lock(mutex);
    if (!wanted || hit) return;
    const size_t x = size_t(wanted->first.x()), y = size_t(wanted->first.y());
    if (image.width <= x || image.height <= y) return;
    const uint8_t* p = image.data.data() + y * image.stride() + x * 4;  // B,G,R,A
    hit = nearRgb((unsigned long)p[0] | (unsigned long)p[1] << 8 | (unsigned long)p[2] << 16, wanted->second);
  });
  vantor::client::SessionConfig config;
  config.peer_id = peer.address();
  config.password = kPassword;
  config.sink = sink;
  auto session = vantor::client::Session::create(std::move(config));
  sink->accept_insecure(session);
  session->start();
  if (!sink->wait_for(20s, [](const HeadlessSink& s) { return s.picture(0).has_value(); })) {
    session->close();
    return result;
  }
  std::this_thread::sleep_for(1s);
  result.latencies = sampleLatencies(peer.painter(), [&](int, QPoint at, uint32_t rgb) {
    std::lock_guard lock(mutex);
    if (!wanted || wanted->first != at || wanted->second != rgb) {
      wanted = {at, rgb};
      hit = false;
    }
    return hit;
  });
  {
    std::lock_guard lock(mutex);
    wanted.reset();
  }
  const uint64_t before = sink->picture(0)->count;
  const auto start = Clock::now();
  scrollText(peer.painter());
  std::this_thread::sleep_for(200ms);  // the last line's picture
  result.fps = double(sink->picture(0)->count - before) / std::chrono::duration<double>(Clock::now() - start).count();
  result.ok = true;
  session->close();
  return result;
}

// The shown button of that name in any shown top-level window, or null.
QAbstractButton* shownButtonAnywhere(const QString& name) {
  for (QWidget* top : QApplication::topLevelWidgets()) {
    if (!top->isVisible()) continue;
    if (QAbstractButton* button = testkit::shownButton(*top, name)) return button;
  }
  return nullptr;
}

// Counts the paints of a widget.
struct PaintCounter : QObject {
  std::atomic<uint64_t> paints{0};
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::Paint) ++paints;
    return false;
  }
};

// Reads a column of our screen (x, top..top+height) as fast as it answers, counting each change
// of its content, until `stop`.
uint64_t countScreenChanges(const std::string& display, int x, int top, int height, const std::atomic<bool>& stop) {
  ::Display* d = XOpenDisplay(display.c_str());
  if (!d) return 0;
  uint64_t changes = 0;
  std::vector<unsigned long> last;
  while (!stop) {
    XImage* image = XGetImage(d, DefaultRootWindow(d), x, top, 1, unsigned(height), AllPlanes, ZPixmap);
    if (!image) break;
    std::vector<unsigned long> now(static_cast<size_t>(height), 0);
    for (int y = 0; y < height; ++y) now[size_t(y)] = XGetPixel(image, 0, y) & 0xffffff;
    XDestroyImage(image);
    if (!last.empty() && now != last) ++changes;
    last = std::move(now);
  }
  XCloseDisplay(d);
  return changes;
}

int fail(const char* what) {
  std::fprintf(stderr, "%s\n", what);
  std::printf("remote_window_failed 1 flag\n");
  return 1;
}

}  // namespace

int main() {
  if (!testkit::program_desktop().ready()) return fail("needs Xvfb and openbox");
  testkit::qt_application("xcb", testkit::program_desktop().name());
  testkit::TempConfigHome home;  // the controlling side's
  const fs::path build = fs::read_symlink("/proc/self/exe").parent_path().parent_path();
  testkit::UiPeer peer({build / "runner" / "Vantor", build / "tools" / "vantor_config", kPassword, kWidth, kHeight});
  if (!peer.failure().empty()) return fail(peer.failure().c_str());
  peer.painter().fill(0, 0, kWidth, kHeight, 0x404040);

  // The decoder's share first, alone on the peer.
  const Decoded decoded = measureHeadless(peer);
  if (!decoded.ok) return fail("the headless session got no picture");
  peer.painter().fill(0, 0, kWidth, kHeight, 0x404040);

  // Our window, as the executable opens it.
  vantor::runner::RelativeMouseState mouse;
  vantor::runner::FullscreenWorkAreas areas;
  vantor::runner::HostServices services{mouse, areas, [] { return false; }};
  ui::UiShell::Options options;
  options.hostChannels = vantor::runner::RunnerHostChannel::factory(services);
  options.device = ui::DeviceInfo{"bench-desk", "bench-guid", QString()};
  options.remoteDesktopTabs = true;
  auto shell = std::make_unique<ui::UiShell>(std::move(options));
  QCoro::Task<> starting = shell->start({"--connect", QString::fromStdString(peer.address()), "--password", kPassword});
  if (!testkit::runLoopUntil([] { return shownButtonAnywhere("ok") != nullptr; }, 60)) return fail("no confirmation");
  shownButtonAnywhere("ok")->click();
  if (!testkit::runLoopUntil([] { return shownButtonAnywhere("Continue") != nullptr; }, 60))
    return fail("no insecure-connection box");
  shownButtonAnywhere("Continue")->click();
  std::shared_ptr<ui::FFI> ffi;
  QWidget* view = nullptr;
  const bool shown = testkit::runLoopUntil(
      [&] {
        ui::WindowContext* remote = shell->window(1);
        ffi = remote ? remote->registry().find<ui::FFI>(QString::fromStdString(peer.address())) : nullptr;
        QWidget* frame = shell->frame(1);
        for (ui::ImagePaint* paint : frame ? frame->findChildren<ui::ImagePaint*>() : QList<ui::ImagePaint*>())
          view = paint->imageView();
        return ffi && !ffi->imageModel().image().isNull() && view && view->isVisible();
      },
      60);
  if (!shown) return fail("no first image in the window");
  QWidget* window = shell->frame(1);
  window->showFullScreen();
  testkit::runLoopUntil([&] { return window->isFullScreen() && view->width() > int(kWidth) / 2; }, 10);
  testkit::runLoopUntil([] { return false; }, 2);  // settled
  // Where the peer's point shows on our screen (the canvas stays put from here on).
  ui::CanvasModel& canvas = ffi->canvasModel();
  const double scale = canvas.scale();
  const QPoint origin = view->mapToGlobal(QPoint(0, 0));
  const QPointF offset(canvas.x(), canvas.y());
  const auto ours = [origin, offset, scale](QPoint peerAt) {
    return origin + QPointF(offset.x() + peerAt.x() * scale, offset.y() + peerAt.y() * scale).toPoint();
  };
  const QRect viewRect(origin, view->size());

  // Glass to glass, and our screen's changes while the text scrolls: on threads of their own
  // while the GUI loop runs.
  std::vector<double> glass;
  std::atomic<bool> done{false};
  std::thread prober([&] {
    testkit::XPainter ourScreen(testkit::program_desktop().name());
    glass = sampleLatencies(peer.painter(), [&](int, QPoint at, uint32_t rgb) {
      const QPoint p = ours(at);
      return viewRect.contains(p) && nearRgb(ourScreen.pixel(p.x(), p.y()), rgb);
    });
    done = true;
  });
  testkit::runLoopUntil([&] { return done.load(); }, 300);
  prober.join();

  PaintCounter painted;
  view->installEventFilter(&painted);
  const QPoint columnTop = ours({int(kWidth) / 2, 200});
  const int columnHeight = std::min(int(400 * scale), viewRect.bottom() - columnTop.y());
  std::atomic<bool> stop{false}, scrolled{false};
  uint64_t screenChanges = 0;
  double scrollSeconds = 0;
  std::thread watcher([&] {
    screenChanges = countScreenChanges(testkit::program_desktop().name(), columnTop.x(), columnTop.y(),
                                       std::max(columnHeight, 1), stop);
  });
  std::thread scroller([&] {
    const auto start = Clock::now();
    scrollText(peer.painter());
    std::this_thread::sleep_for(200ms);
    scrollSeconds = std::chrono::duration<double>(Clock::now() - start).count();
    scrolled = true;
  });
  testkit::runLoopUntil([&] { return scrolled.load(); }, 60);
  stop = true;
  scroller.join();
  watcher.join();
  view->removeEventFilter(&painted);

  const double glassP50 = percentile(glass, 0.5), decodedP50 = percentile(decoded.latencies, 0.5);
  const double shownFps = double(screenChanges) / scrollSeconds;
  std::printf("remote_window_glass_to_glass_p50 %.1f ms\n", glassP50);
  std::printf("remote_window_glass_to_glass_p90 %.1f ms\n", percentile(glass, 0.9));
  std::printf("remote_window_glass_to_glass_samples %zu of %d\n", glass.size(), kSamples);
  std::printf("remote_window_headless_decoded_p50 %.1f ms\n", decodedP50);
  std::printf("remote_window_headless_decoded_p90 %.1f ms\n", percentile(decoded.latencies, 0.9));
  std::printf("remote_window_headless_decoded_samples %zu of %d\n", decoded.latencies.size(), kSamples);
  std::printf("remote_window_share_p50 %.1f ms (goal <= 5)\n", glassP50 - decodedP50);
  std::printf("remote_window_scroll_shown_fps %.1f frames/s\n", shownFps);
  std::printf("remote_window_scroll_painted_fps %.1f frames/s\n", double(painted.paints) / scrollSeconds);
  std::printf("remote_window_scroll_headless_decoded_fps %.1f frames/s\n", decoded.fps);
  std::printf("remote_window_shown_over_decoded %.2f x (goal >= 0.95)\n",
              decoded.fps > 0 ? shownFps / decoded.fps : 0.0);
  std::printf("remote_window_canvas_scale %.3f x\n", scale);
  std::printf("remote_window_reference_pair_measured 0 flag (not run: no other remote desktop program is run here)\n");
  std::fflush(stdout);

  ffi.reset();
  shell.reset();
  return 0;
}
