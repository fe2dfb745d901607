#pragma once

// What the UI's benchmarks on the stand-in core share: a remote window's bridge holder on
// fake_core, elapsed times, and the per-event time of a batch as the median of its batches.
// Header only.

#include <QGuiApplication>
#include <QString>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

#include "tests/fixtures/ui_fake_core_loop.h"
#include "ui/models/ffi.h"
#include "ui/models/platform_model/platform_ffi.h"

namespace vantor::bench {

using Clock = std::chrono::steady_clock;

// Each figure is the median of 20 batches of 2000 events.
inline constexpr int kBatch = 2000;
inline constexpr int kBatches = 20;

inline double microsPerEvent(Clock::time_point start) {
  return std::chrono::duration<double, std::micro>(Clock::now() - start).count() / kBatch;
}

inline double millisSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

inline double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// The offscreen application and one remote window; `startSession` is null (and says so)
// without a bridge.
struct FakeCoreWindow {
  FakeCoreWindow(int& argc, char** argv) : app(offscreen(argc), argv) {
    testing::fake_core::waitFor(platform.init());
  }
  std::shared_ptr<ui::FFI> startSession(const QString& peerId) {
    if (!context.bridge()) {
      std::fprintf(stderr, "no bridge on the stand-in core\n");
      return nullptr;
    }
    std::shared_ptr<ui::FFI> session = ui::FFI::create(platform);
    session->start(peerId, {});
    return session;
  }
  static int& offscreen(int& argc) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    return argc;
  }

  QGuiApplication app;
  ui::WindowContext context{1, ui::AppType::kRemote, {}};
  ui::PlatformFfi platform{context, {"bench", "bench-guid", "/tmp"}};
};

}  // namespace vantor::bench
