// A fetch of one file (1 GiB of random bytes; VANTOR_BENCH_MIB sets the size) from a real peer
// (`Vantor --server` on its own Xvfb screen, its own `Vantor --cm` doing the file work), driven
// by the file transfer window (the page, its panes and job list on the real core, offscreen), next
// to the core's client API fetching the same file from the same server. Alternating runs, two of
// each; prints "name value unit" lines with the best of each and their ratio (goal: at least
// 0.95: the window never slows the transfer).
// The core's headers before Qt's, whose keywords they would meet as macros.
#include "libs/base/src/fs/file_job.h"
#include "src/client/headless_sink.h"
#include "src/client/session.h"
// Before the peer's fixture, whose X11 headers define names the bridge uses.
#include "ui/common/wakelock.h"
#include "ui/desktop/pages/file_manager_page.h"
#include "ui/desktop/pages/file_manager_tab_page.h"
#include "ui/models/ffi.h"
#include "ui/models/file_controller.h"
#include "ui/models/file_model.h"
#include "ui/models/job_controller.h"
#include "ui/models/platform_model/platform_ffi.h"
#include "ui/models/state_model.h"

#include <QAbstractButton>
#include <QApplication>
#include <QElapsedTimer>

#include <qcoro/qcorotask.h>
#include <sodium.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <random>

#include "tests/fixtures/config_home.h"
#include "tests/fixtures/ui_e2e.h"
#include "tests/fixtures/ui_peer.h"

namespace {

using namespace vantor;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr const char* kPassword = "File-Fetch-Bench-Secret-2";

struct NoKeepAwake : ui::KeepAwakeBackend {
  void keepAwake(bool) override {}
};

double mibPerSecond(uint64_t bytes, Clock::duration took) {
  return static_cast<double>(bytes) / (1 << 20) / std::chrono::duration<double>(took).count();
}

void writeRandom(const fs::path& path, uint64_t size) {
  std::ofstream out(path, std::ios::binary);
  std::mt19937_64 random(5);
  std::vector<uint64_t> chunk((1 << 20) / sizeof(uint64_t));
  for (uint64_t done = 0; done < size; done += 1 << 20) {
    for (uint64_t& word : chunk) word = random();
    out.write(reinterpret_cast<const char*>(chunk.data()),
              static_cast<std::streamsize>(std::min<uint64_t>(1 << 20, size - done)));
  }
}

QAbstractButton* shownButton(const QString& name) {
  for (QWidget* widget : QApplication::allWidgets()) {
    auto* button = qobject_cast<QAbstractButton*>(widget);
    if (button && button->objectName() == name && button->isVisible()) return button;
  }
  return nullptr;
}

bool waitUntil(const std::function<bool()>& done, int seconds) {
  return testkit::runLoopUntil(
      [&] {
        if (QAbstractButton* go = shownButton("Continue")) go->click();
        return done();
      },
      seconds);
}

// The core's client API: a file-transfer session and one fetch job, timed from the request to
// its "job_done".
double fetchByClientApi(const std::string& address, const fs::path& source, const fs::path& target, uint64_t size) {
  fs::remove(target);
  auto sink = std::make_shared<client::HeadlessSink>();
  client::SessionConfig config;
  config.peer_id = address;
  config.password = kPassword;
  config.conn_type = zqh::FILE_TRANSFER;
  config.sink = sink;
  auto session = client::Session::create(std::move(config));
  sink->accept_insecure(session);
  session->start();
  if (!sink->wait_event("peer_info", std::chrono::seconds(30))) {
    std::fprintf(stderr, "the client API session never logged in\n");
    std::exit(1);
  }
  client::request::SendFiles job;
  job.id = base::fs::next_transfer_job_id();
  job.path = source.string();
  job.to = target.string();
  job.is_remote = true;
  const auto start = Clock::now();
  session->send(job);
  bool ok = false;
  sink->wait_for(std::chrono::minutes(10), [&](const client::HeadlessSink& events) {
    for (const auto& e : events.events()) {
      if ((e.name == "job_done" || e.name == "job_error") && e.fields.value("id", "") == std::to_string(job.id)) {
        ok = e.name == "job_done";
        return true;
      }
    }
    return false;
  });
  const auto took = Clock::now() - start;
  session->close();
  std::error_code ec;
  if (!ok || fs::file_size(target, ec) != size) {
    std::fprintf(stderr, "the client API fetch failed\n");
    std::exit(1);
  }
  return mibPerSecond(size, took);
}

// The window: a tab of the peer, both panes opened, the file sent from the peer's pane to this
// side's, timed from the send to the job row's "done".
double fetchByWindow(ui::PlatformFfi& platform, const std::string& address, const fs::path& source,
                     const fs::path& target, uint64_t size) {
  fs::remove(target);
  const QString peer = QString::fromStdString(address);
  auto tabs = std::make_unique<ui::FileManagerTabPage>(
      platform, QVariantMap{{"id", peer}, {"password", kPassword}, {"windowId", 1}});
  tabs->closeWindow = [] {};
  tabs->bringToFront = [] {};
  tabs->resize(1200, 700);
  tabs->show();
  ui::FileModel& model = tabs->page(peer)->ffi()->fileModel();
  ui::FileController& mine = model.localController();
  ui::FileController& theirs = model.remoteController();
  if (!waitUntil([&] { return !theirs.directory().value()->path.isEmpty(); }, 60)) {
    std::fprintf(stderr, "the window's session never listed the peer\n");
    std::exit(1);
  }
  const auto open = [&](ui::FileController& pane, const fs::path& folder) {
    auto task = pane.openDirectory(QString::fromStdString(folder.string()));
    return waitUntil([&] { return task.isReady(); }, 30);
  };
  if (!open(mine, target.parent_path()) || !open(theirs, source.parent_path())) {
    std::fprintf(stderr, "the window's panes did not open their folders\n");
    std::exit(1);
  }
  ui::SelectedItems& selected = theirs.selectedItems();
  selected.clear();
  for (const ui::EntryPtr& entry : theirs.directory().value()->entries) {
    if (entry->name == QString::fromStdString(source.filename().string())) selected.add(entry);
  }
  ui::JobController& jobs = *model.jobController();
  const size_t before = jobs.jobTable().rows().size();
  const auto start = Clock::now();
  auto sending = theirs.sendFiles(selected, mine.directoryData());
  const bool done = waitUntil(
      [&] {
        const auto& rows = jobs.jobTable().rows();
        return rows.size() > before && rows.back().state != ui::JobState::inProgress &&
               rows.back().state != ui::JobState::none;
      },
      600);
  const auto took = Clock::now() - start;
  const bool ok = done && jobs.jobTable().rows().back().state == ui::JobState::done;
  tabs->controller().clear();
  tabs.reset();
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  testkit::runLoopUntil([] { return false; }, 1);
  std::error_code ec;
  if (!ok || fs::file_size(target, ec) != size) {
    std::fprintf(stderr, "the window's fetch failed\n");
    std::exit(1);
  }
  return mibPerSecond(size, took);
}

}  // namespace

int main(int argc, char** argv) {
  if (sodium_init() < 0) return 1;
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  const char* mibText = std::getenv("VANTOR_BENCH_MIB");
  const uint64_t size = (mibText ? std::strtoull(mibText, nullptr, 10) : 1024) << 20;

  testkit::UiPeer::Options options{VANTOR_PROGRAM, VANTOR_CONFIG_TOOL, kPassword, 640, 480};
  options.connection_manager = true;
  testkit::UiPeer peer(options);
  if (!peer.failure().empty()) {
    std::fprintf(stderr, "%s\n", peer.failure().c_str());
    return 1;
  }
  testkit::TempConfigHome home;  // this side's
  const fs::path outbox = peer.home() / "outbox";
  fs::create_directories(outbox);
  const fs::path source = outbox / "large.bin";
  writeRandom(source, size);
  for (const fs::path& path : {outbox, source}) ::lchown(path.c_str(), testkit::UiPeer::desktopUser(), testkit::UiPeer::desktopUser());
  const fs::path target = home.root() / "fetched" / "large.bin";
  fs::create_directories(target.parent_path());

  NoKeepAwake keepAwakeBackend;
  ui::DisplayKeepAwake keepAwake{keepAwakeBackend};
  ui::WindowContext context{1, ui::AppType::kFileTransfer, {}};
  ui::PlatformFfi platform{context, ui::DeviceInfo{"bench-desk", "bench-guid", QString()}};
  ui::LaunchState launch;
  launch.windowType = ui::WindowType::kFileTransfer;
  context.setLaunch(launch);
  QCoro::waitFor(platform.init());
  if (!context.bridge()) {
    std::fprintf(stderr, "no core behind the window\n");
    return 1;
  }
  context.registry().put(std::make_shared<ui::StateGlobal>(0, nullptr, context.bridge()));
  context.registry().put(std::make_shared<ui::WakelockManager>(keepAwake, [] { return true; }));
  QWidget overlay;
  testkit::showDialogOverlay(context, overlay);

  double byApi = 0, byWindow = 0;
  for (int round = 0; round < 2; ++round) {
    byApi = std::max(byApi, fetchByClientApi(peer.address(), source, target, size));
    byWindow = std::max(byWindow, fetchByWindow(platform, peer.address(), source, target, size));
  }
  std::printf("file_fetch_client_api %.1f MiB/s\n", byApi);
  std::printf("file_fetch_window %.1f MiB/s\n", byWindow);
  std::printf("file_fetch_window_vs_client_api %.3f x\n", byWindow / byApi);
  return 0;
}
