// The connection manager's file-transfer log page on the stand-in core (fake_core), offscreen,
// showing a log of 300 lines (299 finished transfers and one running) while the running line's
// progress moves:
// - one transfer event until the page is painted again, as the median of 15 (goal: under
//   16 ms, a frame at 60 Hz);
// - a burst of 10 such events, as the core sends them during a download, until painted, as the
//   median of 3.
// Prints "name value unit" lines with the goal beside.
#include <QApplication>
#include <QCoreApplication>
#include <QJsonDocument>
#include <QJsonObject>

#include <chrono>
#include <cstdio>
#include <vector>

#include "bench/ui_cm_window.h"
#include "tests/fixtures/ui_fake_core_loop.h"
#include "ui/common/theme.h"
#include "ui/desktop/pages/file_transfer_log_page.h"
#include "ui/models/cm_file_model.h"
#include "ui/models/platform_model/platform_ffi.h"

namespace fake = vantor::testing::fake_core;
namespace ui = vantor::ui;
using vantor::bench::Clock;
using vantor::bench::median;
using vantor::bench::millisSince;

namespace {

constexpr int kConnection = 3;
constexpr int kLines = 300;
constexpr int64_t kTotal = 1 << 30;

QVariantMap transferEvent(int id, int64_t finished) {
  const QJsonObject record{{"connId", kConnection}, {"id", id},          {"isRemote", true},
                           {"dataSource", QString("/home/me/file-%1.bin").arg(id)},
                           {"totalSize", static_cast<double>(kTotal)}, {"finishedSize", static_cast<double>(finished)}};
  return {{"transfer", QString::fromUtf8(QJsonDocument(record).toJson(QJsonDocument::Compact))}};
}

// Until the posted changes are drawn, the replaced cards gone and the page painted.
void drawn(QWidget& page) {
  QCoreApplication::sendPostedEvents();
  QCoreApplication::sendPostedEvents();
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  page.repaint();
}

}  // namespace

int main(int argc, char** argv) {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  vantor::bench::FakeCoreCmWindow window(argc, argv);
  if (!window.ready()) return 1;
  ui::WindowContext& context = window.context;
  ui::CmFileModel log{context.clock()};
  log.updateCurrentClientId(kConnection);
  if (!fake::settleUntil([&log] { return log.currentLog() == log.logOf(kConnection); })) return 1;
  for (int id = 1; id < kLines; ++id) log.onFileTransferLog(transferEvent(id, kTotal));
  const int running = kLines;
  int64_t finished = 1;
  log.onFileTransferLog(transferEvent(running, finished));
  ui::FileTransferLogPage page{context, log};
  ui::MyTheme::of(context).setWindowWidget(&page);
  page.resize(360, 640);
  page.show();
  drawn(page);
  if (log.currentLog()->rows().size() != kLines) {
    std::fprintf(stderr, "the log holds %zu lines, not %d\n", log.currentLog()->rows().size(), kLines);
    return 1;
  }

  std::vector<double> single;
  for (int round = 0; round < 15; ++round) {
    const Clock::time_point start = Clock::now();
    log.onFileTransferLog(transferEvent(running, finished += 4096));
    drawn(page);
    single.push_back(millisSince(start));
  }
  std::printf("cm_file_log_300_lines_one_event_painted_p50 %.2f ms (goal: under 16 ms)\n", median(single));

  constexpr int kBurst = 10;
  std::vector<double> bursts;
  for (int round = 0; round < 3; ++round) {
    const Clock::time_point start = Clock::now();
    for (int i = 0; i < kBurst; ++i) log.onFileTransferLog(transferEvent(running, finished += 4096));
    drawn(page);
    bursts.push_back(millisSince(start));
  }
  std::printf("cm_file_log_300_lines_burst_of_%d_events_painted_p50 %.2f ms\n", kBurst, median(bursts));
  return 0;
}
