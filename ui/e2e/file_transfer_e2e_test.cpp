// test-label: ui
// The file transfer window against a real peer (`Vantor --server` on its own Xvfb screen, dialled
// directly, run as a desktop user whose own `Vantor --cm` does the file work): a tree sent to the
// peer and fetched back arrives byte-equal with its empty folders, each job row ending
// "Finished".
// Before the peer's fixture, whose X11 headers define names the bridge uses.
#include "ui/common/wakelock.h"
#include "ui/desktop/pages/file_manager_page.h"
#include "ui/desktop/pages/file_manager_tab_page.h"
#include "ui/desktop/pages/file_transfer_job_list.h"
#include "ui/models/ffi.h"
#include "ui/models/file_controller.h"
#include "ui/models/file_model.h"
#include "ui/models/job_controller.h"
#include "ui/models/platform_model/platform_ffi.h"
#include "ui/models/state_model.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCryptographicHash>
#include <QFile>
#include <QWidget>

#include <unistd.h>

#include <gtest/gtest.h>
#include <qcoro/qcorotask.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <string>

#include "tests/fixtures/config_home.h"
#include "tests/fixtures/qt_application.h"
#include "tests/fixtures/ui_e2e.h"
#include "tests/fixtures/ui_peer.h"
#include "tests/fixtures/ui_shell_fixtures.h"

namespace vantor::ui {
namespace {

namespace fs = std::filesystem;

constexpr const char* kPassword = "File-Transfer-Secret-5";

struct NoKeepAwake : KeepAwakeBackend {
  void keepAwake(bool) override {}
};

void writeBytes(const fs::path& path, const std::string& bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

std::string randomBytes(size_t size, uint32_t seed) {
  std::mt19937 random(seed);
  std::string out(size, '\0');
  for (char& byte : out) byte = static_cast<char>(random());
  return out;
}

QByteArray sha256(const fs::path& path) {
  QFile file(QString::fromStdString(path.string()));
  if (!file.open(QIODevice::ReadOnly)) return {};
  QCryptographicHash hash(QCryptographicHash::Sha256);
  hash.addData(&file);
  return hash.result().toHex();
}

// What a tree holds: each file's SHA-256 and each empty folder, by path under the root.
struct TreeContent {
  std::map<std::string, QByteArray> files;
  std::set<std::string> emptyFolders;
  bool operator==(const TreeContent&) const = default;
};

TreeContent contentOf(const fs::path& root) {
  TreeContent out;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    const std::string name = fs::relative(entry.path(), root).string();
    if (entry.is_regular_file()) {
      out.files[name] = sha256(entry.path());
    } else if (entry.is_directory() && fs::is_empty(entry.path())) {
      out.emptyFolders.insert(name);
    }
  }
  return out;
}

std::ostream& operator<<(std::ostream& out, const TreeContent& tree) {
  for (const auto& [name, hash] : tree.files) out << name << " " << hash.left(12).toStdString() << "\n";
  for (const auto& name : tree.emptyFolders) out << name << "/\n";
  return out;
}

class FileTransferE2eTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testkit::qt_application();
    ASSERT_TRUE(peer.failure().empty()) << peer.failure();
    LaunchState launch;
    launch.windowType = WindowType::kFileTransfer;
    context.setLaunch(launch);
    QCoro::waitFor(platform.init());
    ASSERT_NE(context.bridge(), nullptr);
    context.registry().put(std::make_shared<StateGlobal>(0, nullptr, context.bridge()));
    context.registry().put(std::make_shared<WakelockManager>(keepAwake, [] { return true; }));
    overlay = std::make_unique<QWidget>();
    testkit::showDialogOverlay(context, *overlay);
    local = home.root() / "local";
    fs::create_directories(local);
  }
  void TearDown() override {
    if (HasFailure()) printPeerLogs();
    closeWindow();
    testkit::runLoopUntil([] { return false; }, 1);
  }

  void openWindow() {
    tabs = std::make_unique<FileManagerTabPage>(
        platform, QVariantMap{{"id", address()}, {"password", kPassword}, {"windowId", 1}});
    tabs->closeWindow = [] {};
    tabs->bringToFront = [] {};
    tabs->resize(1200, 700);
    tabs->show();
  }
  void closeWindow() {
    if (!tabs) return;
    tabs->controller().clear();
    tabs.reset();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }
  // Both sides' logs, for a failure's report.
  void printPeerLogs() {
    std::error_code ec;
    for (const auto& entry : fs::recursive_directory_iterator(peer.home() / "state", ec)) printLog(entry);
    for (const auto& entry : fs::recursive_directory_iterator(home.root() / "state", ec)) printLog(entry);
  }
  static void printLog(const fs::directory_entry& entry) {
    if (entry.is_regular_file()) {
      std::ifstream in(entry.path());
      std::string line;
      std::vector<std::string> lines;
      while (std::getline(in, line)) lines.push_back(line);
      std::cerr << "--- " << entry.path() << "\n";
      for (size_t i = lines.size() > 60 ? lines.size() - 60 : 0; i < lines.size(); ++i) std::cerr << lines[i] << "\n";
    }
  }
  QString address() const { return QString::fromStdString(peer.address()); }
  FileManagerPage& page() { return *tabs->page(address()); }
  FileModel& model() { return page().ffi()->fileModel(); }
  JobController& jobs() { return *model().jobController(); }

  // The shown button of that name anywhere: the window's pages put their boxes on overlays of
  // their own.
  static QAbstractButton* shownButton(const QString& name) {
    for (QWidget* widget : QApplication::allWidgets()) {
      auto* button = qobject_cast<QAbstractButton*>(widget);
      if (button && button->objectName() == name && button->isVisible()) return button;
    }
    return nullptr;
  }
  // Clicks the insecure-connection box's "Continue" while waiting.
  bool waitUntil(const std::function<bool()>& done, int seconds = 40) {
    return testkit::runLoopUntil(
        [&] {
          if (QAbstractButton* go = shownButton("Continue")) go->click();
          return done();
        },
        seconds);
  }
  // The peer's pane listed its first folder: the session is up. (This side's pane starts in a
  // documents folder the test machine may not have; the tests open their own.)
  bool waitForPanes() {
    return waitUntil([&] { return !model().remoteController().directory().value()->path.isEmpty(); });
  }
  bool open(FileController& pane, const fs::path& folder) {
    const QString path = QString::fromStdString(folder.string());
    auto task = pane.openDirectory(path);
    if (!waitUntil([&] { return task.isReady(); })) return false;
    return pane.directory().value()->path == path;
  }
  static void showHidden(FileController& pane) {
    if (!pane.options().showHidden) pane.toggleShowHidden();
  }
  // Selects the pane's entries named `names` and sends them to the other pane's folder.
  bool send(FileController& from, FileController& to, const std::set<QString>& names) {
    SelectedItems& selected = from.selectedItems();
    selected.clear();
    for (const EntryPtr& entry : from.directory().value()->entries) {
      if (names.contains(entry->name)) selected.add(entry);
    }
    if (selected.list().size() != static_cast<qsizetype>(names.size())) return false;
    auto task = from.sendFiles(selected, to.directoryData());
    return waitUntil([&] { return task.isReady(); });
  }
  // Every transfer row ended, as the job list shows it.
  bool allEnded() {
    const std::vector<JobProgress>& rows = jobs().jobTable().rows();
    if (rows.empty()) return false;
    for (const JobProgress& row : rows) {
      if (row.state == JobState::none || row.state == JobState::inProgress) return false;
    }
    return true;
  }
  std::vector<QString> shownStatuses() {
    std::vector<QString> out;
    for (const JobRowView& row : page().jobList()->model().rows()) out.push_back(row.status);
    return out;
  }
  // A folder of the peer's user, where the peer may write.
  fs::path peerFolder(const std::string& name) {
    const fs::path folder = peer.home() / name;
    fs::create_directories(folder);
    ::lchown(folder.c_str(), testkit::UiPeer::desktopUser(), testkit::UiPeer::desktopUser());
    return folder;
  }

  testkit::UiPeer peer{{VANTOR_PROGRAM, VANTOR_CONFIG_TOOL, kPassword, 640, 480, false, {}, true}};
  testkit::TempConfigHome home;  // the controlling side's
  NoKeepAwake keepAwakeBackend;
  DisplayKeepAwake keepAwake{keepAwakeBackend};  // outlives the window's registry
  WindowContext context{1, AppType::kFileTransfer, {}};
  PlatformFfi platform{context, DeviceInfo{"e2e-desk", "e2e-guid", QString()}};
  std::unique_ptr<QWidget> overlay;
  std::unique_ptr<FileManagerTabPage> tabs;
  fs::path local;
};

TEST_F(FileTransferE2eTest, ATreeSentToThePeerComesBackByteEqualWithItsEmptyFolders) {
  const fs::path tree = local / "tree";
  writeBytes(tree / "empty.bin", "");
  writeBytes(tree / "a" / "b" / "c" / "300k.bin", randomBytes(300'000, 1));
  writeBytes(tree / "a" / "mebibyte.bin", randomBytes(1 << 20, 2));
  writeBytes(tree / "Grüße aus Köln" / "ünïcödé name.txt", "letters beyond ASCII\n");
  writeBytes(tree / ".hidden", "shown with hidden files\n");
  fs::create_directories(tree / "a" / "empty folder");
  fs::create_directories(tree / "nested" / "empty" / "deeper");
  const TreeContent sent = contentOf(tree);
  ASSERT_EQ(sent.emptyFolders.size(), 2u) << sent;

  openWindow();
  ASSERT_TRUE(waitForPanes()) << "the folders never listed: here \""
                              << model().localController().directory().value()->path.toStdString() << "\", there \""
                              << model().remoteController().directory().value()->path.toStdString() << "\"";
  FileController& mine = model().localController();
  FileController& theirs = model().remoteController();
  showHidden(mine);
  showHidden(theirs);
  const fs::path inbox = peerFolder("inbox");
  ASSERT_TRUE(open(mine, local));
  ASSERT_TRUE(open(theirs, inbox));

  ASSERT_TRUE(send(mine, theirs, {"tree"}));
  ASSERT_TRUE(waitUntil([&] { return allEnded(); }, 120)) << "the upload never ended";
  waitUntil([&] { return contentOf(inbox / "tree") == sent; }, 20);
  EXPECT_EQ(contentOf(inbox / "tree"), sent) << "on the peer's disk";

  // Fetched back into a fresh folder of this side.
  const fs::path fresh = local / "fresh";
  fs::create_directories(fresh);
  ASSERT_TRUE(open(mine, fresh));
  ASSERT_TRUE(open(theirs, inbox));
  ASSERT_TRUE(send(theirs, mine, {"tree"}));
  ASSERT_TRUE(waitUntil([&] { return jobs().jobTable().rows().size() == 2 && allEnded(); }, 120))
      << "the download never ended";
  // The empty folders follow the job, from a listing of the peer's.
  waitUntil([&] { return contentOf(fresh / "tree") == sent; }, 20);
  EXPECT_EQ(contentOf(fresh / "tree"), sent) << "back on this side";
  for (const JobProgress& row : jobs().jobTable().rows()) EXPECT_EQ(row.state, JobState::done) << row.err.toStdString();
  ASSERT_TRUE(waitUntil([&] {
    const std::vector<QString> shown = shownStatuses();
    return shown.size() == 2 && shown[0].contains("Finished") && shown[1].contains("Finished");
  }, 10)) << "the job list shows " << shownStatuses().size() << " rows";
}

}  // namespace
}  // namespace vantor::ui
