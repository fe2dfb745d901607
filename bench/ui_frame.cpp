// The UI's frame, texture, event and call paths on the stand-in core (fake_core), 1080p, each
// beside a baseline measured in the same run; p50 and p99 of single runs:
//  - frame: a frame notice posted on the session stream by a core thread, the loan, the paint
//    into a 1920x1080 FrameView and nextRgba, against a memcpy of the frame (goal: p50 at most
//    3 times offscreen). Always offscreen; with --display NAME (or $DISPLAY) once more on that X
//    server, in a child of this program (a Qt application has one platform), printed only;
//  - texture: the copy of UiRgbaRendererPluginOnRgba into a texture's back buffer, against a
//    memcpy of the frame (goal: p50 at most 1.5 times);
//  - event: a 1 KB session event from the post routine, on a core thread, to the stream's
//    listener on the GUI thread, against a bare queued QMetaObject::invokeMethod between the
//    same threads (goal: p50 at most 2 times);
//  - sync: Bridge::sessionGetRgbaSize against a direct call of its export (goal: p50 at most
//    2 us more).
#include <QApplication>
#include <QMetaObject>
#include <QObject>
#include <QProcess>
#include <QUuid>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tests/fixtures/ui_fake_core_loop.h"
#include "texture_rgba_renderer/texture_registry.h"
#include "ui/common/frame_view.h"
#include "ui/models/platform_model/platform_ffi.h"

namespace {

namespace bridge = vantor::ui::bridge;
namespace fake = vantor::testing::fake_core;
using Clock = std::chrono::steady_clock;

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;
constexpr size_t kFrameBytes = size_t{kWidth} * kHeight * 4;

double microsSince(Clock::time_point start) {
  return std::chrono::duration<double, std::micro>(Clock::now() - start).count();
}

struct Figures {
  double p50, p99;
};

Figures figures(std::vector<double> us) {
  std::sort(us.begin(), us.end());
  return {us[us.size() / 2], us[us.size() * 99 / 100]};
}

void print(const std::string& name, Figures f) {
  std::printf("%s_p50 %.2f us\n%s_p99 %.2f us\n", name.c_str(), f.p50, name.c_str(), f.p99);
}

void printGoal(const std::string& name, double value, const char* unit, double goal) {
  std::printf("%s %.2f %s\n%s_goal %.2f %s\n%s_met %d bool\n", name.c_str(), value, unit, name.c_str(), goal, unit,
              name.c_str(), value <= goal ? 1 : 0);
}

template <class Run>
double timeOnce(Run run) {
  const Clock::time_point start = Clock::now();
  run();
  return microsSince(start);
}

// Times of `run` over `n` runs, in µs.
template <class Run>
std::vector<double> timed(int n, Run run) {
  std::vector<double> us;
  us.reserve(n);
  for (int i = 0; i < n; ++i) us.push_back(timeOnce(run));
  return us;
}

Figures frameMemcpy(const std::vector<uint8_t>& frame) {
  std::vector<uint8_t> copy(kFrameBytes, 1);
  return figures(timed(200, [&] {
    std::memcpy(copy.data(), frame.data(), kFrameBytes);
    asm volatile("" : : "r"(copy.data()) : "memory");
  }));
}

// The core's decoder thread handing frames to a texture; the GUI thread shows each one before
// the next arrives, as a view does.
Figures textureCopy(const std::vector<uint8_t>& frame) {
  auto& textures = vantor::ui::TextureRegistry::instance();
  constexpr int64_t kKey = 7;
  textures.create(kKey);
  std::vector<double> us;
  for (int i = 0; i < 200; ++i) {
    us.push_back(timeOnce([&] {
      UiRgbaRendererPluginOnRgba(kKey, frame.data(), static_cast<int32_t>(frame.size()), kWidth, kHeight, 64);
    }));
    QCoreApplication::processEvents();
  }
  if (textures.frame(kKey).isNull()) std::fprintf(stderr, "the texture showed no frame\n");
  textures.close(kKey);
  return figures(us);
}

// Latencies from `send` on a core thread to `Ping::arrived` on the GUI thread, one message in
// flight at a time.
struct Ping {
  std::atomic<int> handled{0};
  Clock::time_point sentAt;
  std::vector<double> us;

  void arrived() {
    us.push_back(microsSince(sentAt));
    handled.fetch_add(1, std::memory_order_release);
    handled.notify_one();
  }
};

template <class Send>
Figures crossThread(Ping& ping, int n, Send send) {
  ping.handled = 0;
  ping.us.clear();
  std::thread core([&] {
    for (int i = 0; i < n; ++i) {
      ping.sentAt = Clock::now();
      send();
      ping.handled.wait(i, std::memory_order_acquire);
    }
  });
  while (ping.handled.load(std::memory_order_acquire) < n) {
    QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
  }
  core.join();
  return figures(ping.us);
}

// A port message [0, [0, json]] of a session stream: the EventToUi "event" variant.
struct EventMessage {
  explicit EventMessage(size_t size) : json(size, 'x') {
    json.front() = '{';
    json.back() = '}';
    kinds[0] = {PORT_VALUE_INT64, {.as_int64 = 0}};
    kinds[1] = {PORT_VALUE_STRING, {.as_string = json.data()}};
    inner[0] = &kinds[0], inner[1] = &kinds[1];
    value[0] = {PORT_VALUE_ARRAY, {.as_array = {2, inner}}};
    outer[0] = &kinds[0], outer[1] = &value[0];
    message = {PORT_VALUE_ARRAY, {.as_array = {2, outer}}};
  }
  std::string json;
  PortValue kinds[2], value[1];
  PortValue* inner[2];
  PortValue* outer[2];
  PortValue message;
};

using SessionStream = bridge::BridgeStream<bridge::decoders::EventToUi>;

// The port of the newest session stream the stand-in core was asked for.
int64_t sessionPort() {
  const std::vector<fake::Call> started = fake::callsOf("wire_session_start");
  return started.empty() ? 0 : started.back().port;
}

// Frame notices [0, [1, 0]] of display 0, each for a frame the core lent just before; nullopt
// when the view was not shown or a frame was not given back.
std::optional<Figures> framePath(vantor::ui::PlatformFfi& ffi, const std::vector<uint8_t>& frame) {
  const QUuid session = QUuid::createUuid();
  const std::string sessionText = session.toString(QUuid::WithoutBraces).toStdString();
  vantor::ui::FrameView view;
  view.setWindowFlags(Qt::Window | Qt::FramelessWindowHint);
  view.setGeometry(0, 0, kWidth, kHeight);
  view.show();
  vantor::ui::DisplayFrames frames(ffi, session, 0, QSize(kWidth, kHeight));
  frames.addView(&view);

  Ping ping;
  SessionStream stream = ffi.context().bridge()->sessionStart(session, "bench-peer");
  stream.listen([&](SessionStream::Event event) {
    const auto* value = std::get_if<bridge::EventToUi>(&event);
    if (!value || !std::holds_alternative<bridge::EventToUiRgba>(*value)) return;
    frames.onRgba();
    ping.arrived();
  });
  const int64_t port = sessionPort();
  PortValue zero{PORT_VALUE_INT64, {.as_int64 = 0}}, one{PORT_VALUE_INT64, {.as_int64 = 1}};
  PortValue* rgbaItems[] = {&one, &zero};
  PortValue rgba{PORT_VALUE_ARRAY, {.as_array = {2, rgbaItems}}};
  PortValue* messageItems[] = {&zero, &rgba};
  PortValue notice{PORT_VALUE_ARRAY, {.as_array = {2, messageItems}}};
  for (int i = 0; i < 60 && !view.isVisible(); ++i) QCoreApplication::processEvents();
  if (!view.isVisible()) return std::nullopt;

  const Figures painted = crossThread(ping, 200, [&] {
    // Lending is the decoder's work: the time starts after it.
    fake::lendFrame(sessionText, 0, frame);
    ping.sentAt = Clock::now();
    bridge::PortRegistry::postRoutine(port, &notice);
  });
  if (fake::nextRgbaCalls(sessionText, 0) != 200 || !fake::framePoisoned(sessionText, 0)) return std::nullopt;
  return painted;
}

void printFrame(const char* platform, Figures painted, Figures memcpyFrame) {
  const std::string name = std::string("frame_") + platform + "_notice_loan_paint_next";
  print(name, painted);
  const std::string ratio = name + "_vs_memcpy_p50";
  if (std::string(platform) == "offscreen") {
    printGoal(ratio, painted.p50 / memcpyFrame.p50, "ratio", 3);
  } else {
    std::printf("%s %.2f ratio\n", ratio.c_str(), painted.p50 / memcpyFrame.p50);
  }
}

}  // namespace

int main(int argc, char** argv) {
  // The child of the X server run takes its display from the environment.
  const bool childOnDisplay = argc > 1 && std::string(argv[1]) == "--frames-on-display";
  QByteArray display = qgetenv("DISPLAY");
  if (argc > 2 && std::string(argv[1]) == "--display") display = argv[2];
  qputenv("QT_QPA_PLATFORM", childOnDisplay ? "xcb" : "offscreen");
  QApplication app(argc, argv);

  vantor::ui::WindowContext context(1, vantor::ui::AppType::kRemote, {});
  vantor::ui::PlatformFfi ffi(context, {"bench", "bench-guid", "/tmp"});
  fake::waitFor(ffi.init());
  bridge::Bridge* bridge = context.bridge();
  if (!bridge) {
    std::fprintf(stderr, "no bridge on the stand-in core\n");
    return 1;
  }

  std::vector<uint8_t> frame(kFrameBytes);
  for (size_t i = 0; i < frame.size(); ++i) frame[i] = static_cast<uint8_t>(i * 7);
  const Figures memcpyFrame = frameMemcpy(frame);
  print(childOnDisplay ? "frame_xcb_1080p_memcpy" : "frame_1080p_memcpy", memcpyFrame);
  const std::optional<Figures> painted = framePath(ffi, frame);
  if (!painted) {
    std::fprintf(stderr, "the frame path showed no view or kept a frame\n");
    return 1;
  }
  printFrame(childOnDisplay ? "xcb" : "offscreen", *painted, memcpyFrame);
  if (childOnDisplay) return 0;

  const Figures texture = textureCopy(frame);
  print("texture_1080p_copy", texture);
  printGoal("texture_1080p_copy_vs_memcpy_p50", texture.p50 / memcpyFrame.p50, "ratio", 1.5);

  // A session stream of the window, and a bare queued call to the same GUI thread.
  const QUuid session = QUuid::createUuid();
  Ping ping;
  SessionStream stream = bridge->sessionStart(session, "bench-peer");
  stream.listen([&](SessionStream::Event event) {
    const auto* value = std::get_if<bridge::EventToUi>(&event);
    if (value && std::holds_alternative<bridge::EventToUiEvent>(*value)) ping.arrived();
  });
  const int64_t port = sessionPort();
  constexpr int kEvents = 20'000;
  const Figures bare = crossThread(ping, kEvents, [&] {
    QMetaObject::invokeMethod(&context, [&ping] { ping.arrived(); }, Qt::QueuedConnection);
  });
  EventMessage event(1024);
  const Figures posted = crossThread(ping, kEvents, [&] { bridge::PortRegistry::postRoutine(port, &event.message); });
  print("queued_invoke_bare", bare);
  print("event_1k_post_to_handler", posted);
  printGoal("event_1k_vs_queued_invoke_p50", posted.p50 / bare.p50, "ratio", 2);

  // A synchronous call: the bridge's against the export called with its encoded arguments,
  // alternately, so that both meet the same machine.
  fake::reset();
  constexpr int kCalls = 100'000;
  const QByteArray id = session.toRfc4122();
  std::vector<double> directUs, bridgeUs;
  for (int i = 0; i < kCalls; ++i) {
    directUs.push_back(timeOnce([&] {
      wire_uint_8_list* encoded = new_uint_8_list_0(16);
      std::memcpy(encoded->ptr, id.constData(), 16);
      free_WireSyncReturn(wire_session_get_rgba_size(encoded, 9));
    }));
    bridgeUs.push_back(timeOnce([&] {
      if (!bridge->sessionGetRgbaSize(session, 9)) std::abort();
    }));
  }
  const Figures direct = figures(directUs), viaBridge = figures(bridgeUs);
  print("sync_call_direct_export", direct);
  print("sync_call_bridge", viaBridge);
  printGoal("sync_call_overhead_p50", viaBridge.p50 - direct.p50, "us", 2);

  if (display.isEmpty()) {
    std::fprintf(stderr, "no display given: the frame path ran offscreen only\n");
    return 0;
  }
  std::fflush(stdout);
  QProcess child;
  child.setProcessChannelMode(QProcess::ForwardedChannels);
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert("DISPLAY", QString::fromLocal8Bit(display));
  child.setProcessEnvironment(env);
  child.start(QCoreApplication::applicationFilePath(), {"--frames-on-display"});
  if (!child.waitForFinished(-1) || child.exitCode() != 0) {
    std::fprintf(stderr, "the frame path on %s failed\n", display.constData());
    return 1;
  }
  return 0;
}
