// The shell's half of a session, on the real core against `Vantor --server` at 1920x1080 (a
// private Xvfb each side, openbox on ours): the UI's entry to the main window mapped; a headless
// session's start to its first decoded picture, next to the main window's `connect` (with the
// password, as the headless session has it) to the first frame painted in the remote window (the
// insecure-connection box answered the moment it shows); and while the
// peer's screen scrolls for 8 s, the frames the remote window painted per second next to the
// frames it was handed (decoded). Prints "name value unit" lines with the goals beside them.
// The core's headers before Qt's, whose "emit" macro they would meet.
#include "src/client/headless_sink.h"
#include "src/client/session.h"

#include "runner/host_channel/runner_host_channel.h"
#include "runner/main_window/fullscreen_work_areas.h"
#include "runner/relative_mouse/relative_mouse.h"
#include "ui/common/connect.h"
#include "ui/common/connection_request.h"
#include "ui/desktop/pages/remote_page/image_paint.h"
#include "ui/desktop/pages/remote_tab_page/remote_tab_page.h"
#include "ui/main/ui_shell.h"
#include "ui/models/ffi.h"
#include "ui/models/image_model.h"

#include <QAbstractButton>
#include <QApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QLineEdit>
#include <QWidget>
#include <QWindow>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <thread>

// After the UI and Qt headers: the X fixtures bring X11's macros.
#include "tests/fixtures/config_home.h"
#include "tests/fixtures/desktop_image.h"
#include "tests/fixtures/ui_peer.h"
#include "tests/fixtures/window_manager.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;
namespace ui = vantor::ui;

constexpr unsigned kWidth = 1920, kHeight = 1080;
constexpr const char* kPassword = "bench-shell-password-2";

double millisSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

bool runLoopUntil(const std::function<bool()>& done, std::chrono::seconds limit) {
  const Clock::time_point start = Clock::now();
  while (!done()) {
    if (Clock::now() - start > limit) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
  }
  return true;
}

QAbstractButton* shownButton(const QString& name) {
  for (QWidget* top : QApplication::topLevelWidgets()) {
    if (!top->isVisible()) continue;
    for (QAbstractButton* button : top->findChildren<QAbstractButton*>(name))
      if (button->isVisible()) return button;
  }
  return nullptr;
}

// Answers the insecure-connection box as soon as it shows (the headless session accepts it too).
void answerBox() {
  if (QAbstractButton* go = shownButton("Continue")) go->click();
}

// Counts the remote window's paints that show a frame not painted before, and the frames the
// session hands the window.
class PaintCounter : public QObject {
 public:
  explicit PaintCounter(std::shared_ptr<ui::FFI> ffi) : ffi_(std::move(ffi)) {
    connect(&ffi_->imageModel(), &ui::ImageModel::changed, this, [this] { ++handed; });
  }
  void watch(QWidget* view) {
    if (view == view_) return;
    if (view_) view_->removeEventFilter(this);
    view_ = view;
    if (view_) view_->installEventFilter(this);
  }
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::Paint) {
      const QImage& image = ffi_->imageModel().image();
      if (!image.isNull() && image.cacheKey() != lastKey_) {
        lastKey_ = image.cacheKey();
        if (!firstPaint) firstPaint = Clock::now();
        ++painted;
      }
    }
    return false;
  }
  std::optional<Clock::time_point> firstPaint;
  uint64_t painted = 0, handed = 0;

 private:
  std::shared_ptr<ui::FFI> ffi_;
  QPointer<QWidget> view_;
  qint64 lastKey_ = 0;
};

QWidget* imageView(QWidget* frame) {
  if (!frame) return nullptr;
  for (ui::ImagePaint* paint : frame->findChildren<ui::ImagePaint*>())
    if (QWidget* view = paint->imageView(); view && view->isVisible()) return view;
  return nullptr;
}

// A headless session's start to its first decoded picture, in ms; negative when none came.
double headlessFirstPicture(const std::string& address) {
  auto sink = std::make_shared<vantor::client::HeadlessSink>();
  vantor::client::SessionConfig config;
  config.peer_id = address;
  config.password = kPassword;
  config.sink = sink;
  auto session = vantor::client::Session::create(std::move(config));
  sink->accept_insecure(session);
  const Clock::time_point start = Clock::now();
  session->start();
  std::optional<Clock::time_point> seen;
  sink->wait_for(30s, [&](const vantor::client::HeadlessSink& s) {
    if (!seen && s.picture(0)) seen = Clock::now();
    return seen.has_value();
  });
  session->close();
  if (!seen) return -1;
  return std::chrono::duration<double, std::milli>(*seen - start).count();
}

void report(const char* name, double value, const char* unit, const char* goal) {
  std::printf("%s %.1f %s  # %s\n", name, value, unit, goal);
}

}  // namespace

int main() {
  vantor::testkit::ManagedDisplay desktop(kWidth, kHeight);
  if (!desktop.ready()) {
    std::fprintf(stderr, "needs Xvfb and openbox\n");
    return 1;
  }
  const fs::path build = fs::read_symlink("/proc/self/exe").parent_path().parent_path();
  vantor::testkit::UiPeer peer({build / "runner" / "Vantor", build / "tools" / "vantor_config", kPassword, kWidth, kHeight});
  if (!peer.failure().empty()) {
    std::fprintf(stderr, "%s\n", peer.failure().c_str());
    return 1;
  }
  auto picture = vantor::testkit::make_desktop(kWidth, kHeight, 0);
  peer.painter().put_bgra(0, 0, kWidth, kHeight, picture.pixels.data());
  vantor::testkit::TempConfigHome home;  // the controlling side's

  qputenv("QT_QPA_PLATFORM", "xcb");
  qputenv("DISPLAY", QByteArray::fromStdString(desktop.name()));
  static int argc = 1;
  static char name[] = "bench_ui_session_shell";
  static char* argv[] = {name, nullptr};
  QApplication app(argc, argv);

  const double headless = headlessFirstPicture(peer.address());
  std::this_thread::sleep_for(1s);  // the peer lets the first session go

  vantor::runner::RelativeMouseState mouse;
  vantor::runner::FullscreenWorkAreas areas;
  vantor::runner::HostServices services{mouse, areas, [] { return false; }};
  const Clock::time_point entry = Clock::now();
  ui::UiShell::Options options;
  options.hostChannels = vantor::runner::RunnerHostChannel::factory(services);
  options.device = ui::DeviceInfo{"bench-shell", "bench-shell-guid", QString()};
  options.remoteDesktopTabs = true;
  auto shell = std::make_unique<ui::UiShell>(std::move(options));
  QCoro::Task<> starting = shell->start({});
  if (!runLoopUntil([&] {
        QWidget* main = shell->frame(0);
        return main && main->isVisible() && main->windowHandle()->isExposed();
      }, 30s)) {
    std::fprintf(stderr, "no main window\n");
    return 1;
  }
  const double mapped = millisSince(entry);

  // `connect` with the password, as the headless session logs in with it.
  const QString id = QString::fromStdString(peer.address());
  ui::ConnectionRequest request;
  request.id = id;
  request.password = QString(kPassword);
  const Clock::time_point pressed = Clock::now();
  QCoro::Task<> connecting = ui::connectFromWindow(*shell->window(0), request);
  std::unique_ptr<PaintCounter> counter;
  if (!runLoopUntil([&] {
        answerBox();
        ui::WindowContext* remote = shell->window(1);
        if (!counter && remote) {
          if (std::shared_ptr<ui::FFI> ffi = remote->registry().find<ui::FFI>(id))
            counter = std::make_unique<PaintCounter>(ffi);
        }
        if (counter) counter->watch(imageView(shell->frame(1)));
        return counter && counter->firstPaint;
      }, 60s)) {
    ui::WindowContext* remote = shell->window(1);
    std::shared_ptr<ui::FFI> found = remote ? remote->registry().find<ui::FFI>(id) : nullptr;
    std::fprintf(stderr, "no frame painted in the remote window (session %s, logged in %d, image %d)\n",
                 found ? "found" : "missing", found ? int(found->ffiModel().pi().isSet()) : -1,
                 found ? int(!found->imageModel().image().isNull()) : -1);
    return 1;
  }
  const double firstFrame = std::chrono::duration<double, std::milli>(*counter->firstPaint - pressed).count();
  runLoopUntil([] { return false; }, 1s);

  // Scrolling text on the peer, a 16-pixel line every 33 ms for 8 s, from a thread of its own
  // while the GUI loop paints.
  const uint64_t paintedBefore = counter->painted, handedBefore = counter->handed;
  std::atomic<bool> scrolling{true};
  const Clock::time_point scrollStart = Clock::now();
  std::thread scroller([&] {
    vantor::testkit::XPainter painter(peer.screen().name());
    const auto text = vantor::testkit::make_desktop(kWidth, kHeight * 4, 0);
    constexpr unsigned kLine = 16;
    for (unsigned line = 1; scrolling; ++line) {
      painter.scroll_up(0, kWidth, kHeight, kLine);
      const size_t row = (kHeight + line * kLine) % (kHeight * 4 - kLine);
      painter.put_bgra(0, kHeight - kLine, kWidth, kLine, text.pixels.data() + row * text.stride());
      std::this_thread::sleep_until(scrollStart + line * 33ms);
    }
  });
  runLoopUntil([&] {
    counter->watch(imageView(shell->frame(1)));
    return Clock::now() - scrollStart > 8s;
  }, 10s);
  const double seconds = std::chrono::duration<double>(Clock::now() - scrollStart).count();
  const double painted = (counter->painted - paintedBefore) / seconds;
  const double handed = (counter->handed - handedBefore) / seconds;
  scrolling = false;
  scroller.join();

  report("shell_headless_first_picture", headless, "ms", "reference");
  report("shell_connect_first_frame_painted", firstFrame, "ms", "goal <= headless + 150 ms");
  report("shell_connect_over_headless", firstFrame - headless, "ms", "goal <= 150 ms");
  report("shell_entry_to_main_window_mapped", mapped, "ms", "goal <= 300 ms");
  report("shell_scroll_frames_decoded", handed, "frames/s", "reference");
  report("shell_scroll_frames_painted", painted, "frames/s", "goal >= 0.95x decoded");
  std::printf("shell_scroll_painted_over_decoded %.3f x  # goal >= 0.95\n", handed > 0 ? painted / handed : 0.0);

  ui::WindowContext* remote = shell->window(1);
  if (remote) ui::closeConnection(*remote, id);
  runLoopUntil([] { return false; }, 2s);
  std::fflush(stdout);
  std::_Exit(0);  // the core's threads end with the process
}
