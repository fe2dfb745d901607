#pragma once

// A connection-manager window on the stand-in core for the UI's benchmarks (they link Qt's
// widgets). Header only.

#include <QApplication>

#include "bench/ui_batch_timing.h"

namespace vantor::bench {

// The offscreen widget application and one connection-manager window; `ready` says (and prints)
// whether the stand-in core gave it a bridge.
struct FakeCoreCmWindow {
  FakeCoreCmWindow(int& argc, char** argv) : app(FakeCoreWindow::offscreen(argc), argv) {
    testing::fake_core::waitFor(platform.init());
  }
  bool ready() const {
    if (context.bridge()) return true;
    std::fprintf(stderr, "no bridge on the stand-in core\n");
    return false;
  }

  QApplication app;
  ui::WindowContext context{0, ui::AppType::kCm, {}};
  ui::PlatformFfi platform{context, {"bench", "bench-guid", "/tmp"}};
};

}  // namespace vantor::bench
