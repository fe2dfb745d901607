// The native cursor of the image area at each rebuild: `buildCursorOfCache` at a key already
// registered (the goal is under 5 us: no image work) and at a new scale, where a 32 x 32 shape is
// rescaled to 64 x 64 or 63 x 63, encoded as PNG and registered with the plugin (goal under 1 ms).

#include <QGuiApplication>

#include <benchmark/benchmark.h>

#include "ui/models/cursor_model.h"
#include "ui/native/custom_cursor.h"
#include "ui_custom_cursor/custom_cursor.h"

namespace {

using namespace vantor::ui;

QByteArray shape(int side) {
  QByteArray rgba(side * side * 4, 0);
  for (int i = 0; i < side * side; ++i) {
    uchar* p = reinterpret_cast<uchar*>(rgba.data()) + i * 4;
    p[0] = uchar(i * 7), p[1] = uchar(i * 3), p[2] = uchar(255 - i), p[3] = uchar(i % side < side / 2 ? 255 : 90);
  }
  return rgba;
}

struct Session {
  WindowContext window{0, AppType::kRemote, {}};
  CustomCursorPlugin plugin;
  CursorManager manager{plugin};
  CursorModel model{window, &manager, {}};
  Session() {
    model.setPeerId("peer");
    model.setId("5");
    model.updateCursorData("5", 4, 4, 32, 32, shape(32));
  }
};

void BM_RegisteredKey(benchmark::State& state) {
  Session session;
  buildCursorOfCache(session.model, session.model.currentData(), 2.0);
  for (auto _ : state) {
    UiCustomMemoryImageCursor cursor = buildCursorOfCache(session.model, session.model.currentData(), 2.0);
    benchmark::DoNotOptimize(cursor);
  }
}
BENCHMARK(BM_RegisteredKey);

void BM_NewScale(benchmark::State& state) {
  Session session;
  int64_t i = 0;
  for (auto _ : state) {
    // A new key each time, and a scaled size other than the last one (64, 63, 64, ...).
    const double scale = (i % 2 ? 1.95 : 2.0) - double(i) * 1e-9;
    ++i;
    UiCustomMemoryImageCursor cursor = buildCursorOfCache(session.model, session.model.currentData(), scale);
    benchmark::DoNotOptimize(cursor);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_NewScale)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QGuiApplication app(argc, argv);
  // The rebuild logs each registration; the figures are about the work.
  qSetMessagePattern("");
  qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString&) {});
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
}
