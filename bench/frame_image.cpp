// Per 1920x1080 frame on the stand-in core (fake_core): a frame notice through the image model
// (the loan, the copy into the model's own image, nextRgba, installing it) beside a memcpy of
// the frame's bytes into a buffer of the same size. The stand-in core poisons every frame given
// back (a fill of its 8 MB), which the real core does not: the loan alone, borrowed and given
// back without a copy, is timed too, and the last line is the model's share against the memcpy,
// "frame_image_vs_memcpy (notice - loan) / memcpy" (goal: at most 1.5). Lending the next frame
// to the stand-in core is not timed.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "tests/fixtures/bgra_frame.h"
#include "tests/fixtures/ui_fake_core_loop.h"
#include "ui/models/image_model.h"
#include "ui/models/platform_model/platform_ffi.h"

namespace {

namespace fake = vantor::testing::fake_core;
using namespace vantor::ui;

constexpr int kWidth = 1920, kHeight = 1080;
constexpr size_t kFrameBytes = size_t{kWidth} * kHeight * 4;

std::vector<uint8_t> testFrame() {
  return vantor::testkit::bgra_frame(kWidth, kHeight, kWidth * 4,
                                     [](int x, int y) { return qRgb(x & 0xFF, y & 0xFF, (x ^ y) & 0xFF); });
}

struct Session : ImageModelSession {
  QString peerId() const override { return "123456789"; }
  std::optional<QRectF> displayRect(int) const override { return QRectF(0, 0, kWidth, kHeight); }
  std::optional<QRectF> rect() const override { return QRectF(0, 0, kWidth, kHeight); }
  QCoro::Task<> initializeCanvas() override { co_return; }
  void updateCursorDisplayOrigin(double, double) override {}
};

// A window's bridge holder on the stand-in core, and one session of it.
struct Window {
  Window() {
    fake::testApp();
    fake::reset();
    fake::waitFor(ffi.init());
  }
  const QUuid id = QUuid::createUuid();
  const std::string sessionText = id.toString(QUuid::WithoutBraces).toStdString();
  WindowContext context{1, AppType::kRemote, {}};
  PlatformFfi ffi{context, DeviceInfo{"bench", "guid", "/tmp"}};
  const std::vector<uint8_t> frame = testFrame();
  void lend(benchmark::State& state) {
    state.PauseTiming();
    fake::lendFrame(sessionText, 0, frame);
    state.ResumeTiming();
  }
  void check(benchmark::State& state) {
    if (fake::nextRgbaCalls(sessionText, 0) != static_cast<int>(state.iterations()))
      state.SkipWithError("frames not given back");
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kFrameBytes));
  }
};

void BM_FrameNoticeToImage(benchmark::State& state) {
  Window window;
  Session session;
  ImageModel model{session, window.ffi, window.id};
  for (auto _ : state) {
    window.lend(state);
    std::optional<ImageModel::Frame> taken = model.takeFrame(0);
    // Completes at once: the canvas set-up of the first image does not wait.
    QCoro::Task<> installing = model.onRgba(std::move(*taken));
    benchmark::DoNotOptimize(model.image().constBits());
  }
  window.check(state);
}

void BM_LoanAlone(benchmark::State& state) {
  Window window;
  for (auto _ : state) {
    window.lend(state);
    FrameLoan loan(window.ffi, window.id, 0, QSize(kWidth, kHeight));
    benchmark::DoNotOptimize(loan.image());
  }
  window.check(state);
}

void BM_MemcpyFrame(benchmark::State& state) {
  const std::vector<uint8_t> frame = testFrame();
  std::vector<uint8_t> copy(kFrameBytes);
  for (auto _ : state) {
    std::memcpy(copy.data(), frame.data(), kFrameBytes);
    benchmark::DoNotOptimize(copy.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kFrameBytes));
}

BENCHMARK(BM_MemcpyFrame)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_LoanAlone)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FrameNoticeToImage)->Unit(benchmark::kMicrosecond);

// Keeps the time per iteration of each run beside the console's lines.
class Figures : public benchmark::ConsoleReporter {
 public:
  // Plain lines: the figures end up in logs.
  Figures() : ConsoleReporter(OO_None) {}
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      if (run.run_type == Run::RT_Iteration && run.iterations > 0)
        perIteration[run.run_name.function_name] = run.GetAdjustedRealTime();
    }
    ConsoleReporter::ReportRuns(runs);
  }
  std::map<std::string, double> perIteration;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  Figures figures;
  benchmark::RunSpecifiedBenchmarks(&figures);
  const double memcpyFrame = figures.perIteration["BM_MemcpyFrame"];
  const double loan = figures.perIteration["BM_LoanAlone"];
  const double notice = figures.perIteration["BM_FrameNoticeToImage"];
  if (memcpyFrame > 0 && notice > 0)
    std::printf("frame_image_vs_memcpy %.2f ratio\n", (notice - loan) / memcpyFrame);
  benchmark::Shutdown();
}
