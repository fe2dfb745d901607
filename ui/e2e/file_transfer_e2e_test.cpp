// test-label: ui
// test-resource: desktop_user
// The file transfer window on an X desktop of its own against a real peer (`Vantor --server` on
// its own Xvfb screen, dialled directly, run as a desktop user whose own `Vantor --cm` does the
// file work): a tree sent to the peer and fetched back arrives byte-equal with its empty folders,
// each job row ending "Finished"; a second send asks once for all its conflicts; a fetch
// cancelled at its conflict shows "Cancel"; a 1 GiB fetch cut by closing the window is listed
// again when it reopens and, resumed, completes byte-equal; folders made, renamed and deleted
// from the window change the peer's disk; links planted in a download's way get nothing written
// through them.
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
#include <QCheckBox>
#include <QLabel>
#include <QPointer>
#include <QRegularExpression>
#include <QApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLineEdit>
#include <QWidget>

#include <unistd.h>

#include <gtest/gtest.h>
#include <qcoro/qcorotask.h>

#include <filesystem>
#include <algorithm>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <string>

#include "tests/fixtures/config_home.h"
#include "tests/fixtures/program_desktop.h"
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
    // The window on an X desktop of its own, beside the peer's screen.
    ASSERT_TRUE(testkit::program_desktop().ready()) << "needs Xvfb and openbox";
    testkit::qt_application("xcb", testkit::program_desktop().name());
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
  // Clicks the insecure-connection box's "Continue" while waiting; `each` runs at every turn.
  bool waitUntil(const std::function<bool()>& done, int seconds = 40, const std::function<void()>& each = {}) {
    return testkit::runLoopUntil(
        [&] {
          if (QAbstractButton* go = shownButton("Continue")) go->click();
          if (each) each();
          return done();
        },
        seconds);
  }
  // The shown dialog of that name (the overlay's boxes), or null.
  static QWidget* shownDialog(const QString& name) {
    for (QWidget* widget : QApplication::allWidgets()) {
      if (widget->objectName() == name && widget->isVisible()) return widget;
    }
    return nullptr;
  }
  static QAbstractButton* buttonOf(QWidget* dialog, const QString& name) {
    return dialog ? dialog->findChild<QAbstractButton*>(name) : nullptr;
  }
  // Both panes listed their first folder: the session is up, and each pane has read its saved
  // options (whether it shows hidden files), which it does before its first listing. (This
  // side's pane starts in its home when the test machine has no documents folder; the tests
  // open their own.)
  bool waitForPanes() {
    return waitUntil([&] {
      return !model().remoteController().directory().value()->path.isEmpty() &&
             !model().localController().directory().value()->path.isEmpty();
    });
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
  // Gives what the test made under the peer's home to the peer's user.
  static void givePeer(const fs::path& root) {
    const int user = testkit::UiPeer::desktopUser();
    ::lchown(root.c_str(), user, user);
    for (const auto& entry : fs::recursive_directory_iterator(root)) ::lchown(entry.path().c_str(), user, user);
  }
  // A folder of the peer's user, where the peer may write.
  fs::path peerFolder(const std::string& name) {
    const fs::path folder = peer.home() / name;
    fs::create_directories(folder);
    ::lchown(folder.c_str(), testkit::UiPeer::desktopUser(), testkit::UiPeer::desktopUser());
    return folder;
  }

  const JobProgress* row(int64_t id) {
    const int index = jobs().getJob(id);
    return index < 0 ? nullptr : &jobs().jobTable().rows()[index];
  }
  const JobRowView* shownRow(int64_t id) {
    for (const JobRowView& view : page().jobList()->model().rows()) {
      if (view.id == id) return &view;
    }
    return nullptr;
  }
  // The newest job's id.
  int64_t lastJob() { return jobs().jobTable().rows().empty() ? -1 : jobs().jobTable().rows().back().id; }
  EntryPtr entryNamed(FileController& pane, const QString& name) {
    for (const EntryPtr& entry : pane.directory().value()->entries) {
      if (entry->name == name) return entry;
    }
    return nullptr;
  }
  // A sparse file of the peer's user: `size` bytes, zeros apart from random blocks at the start,
  // the middle and the end.
  fs::path bigPeerFile(const fs::path& folder, const std::string& name, uint64_t size) {
    const fs::path path = folder / name;
    { std::ofstream(path, std::ios::binary); }
    fs::resize_file(path, size);
    std::fstream out(path, std::ios::binary | std::ios::in | std::ios::out);
    const std::string block = randomBytes(4096, 9);
    for (uint64_t at : {uint64_t{0}, size / 2, size - block.size()}) {
      out.seekp(static_cast<std::streamoff>(at));
      out.write(block.data(), static_cast<std::streamsize>(block.size()));
    }
    out.close();
    ::lchown(path.c_str(), testkit::UiPeer::desktopUser(), testkit::UiPeer::desktopUser());
    return path;
  }
  static void saveScreenshot(QWidget& widget, const QString& name) {
    const QString folder = QCoreApplication::applicationDirPath() + "/" +
                           QFileInfo(QCoreApplication::applicationFilePath()).fileName() + "_output";
    QDir().mkpath(folder);
    widget.grab().toImage().save(folder + "/" + name + ".png");
  }

  testkit::UiPeer peer{{VANTOR_PROGRAM, VANTOR_CONFIG_TOOL, kPassword, 640, 480, false, {}, {}, true}};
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

TEST_F(FileTransferE2eTest, ASecondSendAsksOnceForAllItsConflictsAndSkipsTheRest) {
  const fs::path tree = local / "tree";
  for (const char* name : {"one.txt", "two/two.txt", "three/four/three.txt"}) writeBytes(tree / name, "first send\n");
  const fs::path inbox = peerFolder("inbox");
  openWindow();
  ASSERT_TRUE(waitForPanes()) << "the peer's folders never listed";
  FileController& mine = model().localController();
  FileController& theirs = model().remoteController();
  ASSERT_TRUE(open(mine, local));
  ASSERT_TRUE(open(theirs, inbox));
  ASSERT_TRUE(send(mine, theirs, {"tree"}));
  ASSERT_TRUE(waitUntil([&] { return allEnded(); }, 60));
  ASSERT_TRUE(waitUntil([&] { return contentOf(inbox / "tree") == contentOf(tree); }, 20));
  const TreeContent first = contentOf(inbox / "tree");

  for (const char* name : {"one.txt", "two/two.txt", "three/four/three.txt"}) writeBytes(tree / name, "second send, longer\n");
  ASSERT_TRUE(open(theirs, inbox));
  std::vector<QPointer<QWidget>> asked;
  const auto answer = [&] {
    QWidget* dialog = shownDialog("overwriteDialog");
    if (!dialog || (!asked.empty() && asked.back() == dialog)) return;
    asked.emplace_back(dialog);
    auto* all = qobject_cast<QCheckBox*>(dialog->findChild<QCheckBox*>("doThisForAllConflicts"));
    ASSERT_NE(all, nullptr) << "no \"Do this for all conflicts\" on a batch's question";
    all->setChecked(true);
    buttonOf(dialog, "Skip")->click();
  };
  ASSERT_TRUE(send(mine, theirs, {"tree"}));
  ASSERT_TRUE(waitUntil([&] { return jobs().jobTable().rows().size() == 2 && allEnded(); }, 60, answer));
  // A moment more: a question asked late would show now.
  waitUntil([] { return false; }, 2, answer);
  EXPECT_EQ(asked.size(), 1u) << "one question for the batch";
  EXPECT_EQ(contentOf(inbox / "tree"), first) << "skipped files keep the peer's copies";
}

TEST_F(FileTransferE2eTest, AFetchCancelledAtItsConflictShowsCancelAndKeepsThisSidesFile) {
  const fs::path outbox = peerFolder("outbox");
  writeBytes(outbox / "note.txt", "the peer's note\n");
  givePeer(outbox);
  writeBytes(local / "note.txt", "this side's note\n");
  const QByteArray mine = sha256(local / "note.txt");
  openWindow();
  ASSERT_TRUE(waitForPanes()) << "the peer's folders never listed";
  ASSERT_TRUE(open(model().localController(), local));
  ASSERT_TRUE(open(model().remoteController(), outbox));
  int asked = 0;
  QPointer<QWidget> last;
  const auto cancel = [&] {
    QWidget* dialog = shownDialog("overwriteDialog");
    if (!dialog || dialog == last) return;
    last = dialog;
    ++asked;
    buttonOf(dialog, "Cancel")->click();
  };
  ASSERT_TRUE(send(model().remoteController(), model().localController(), {"note.txt"}));
  const int64_t id = lastJob();
  ASSERT_TRUE(waitUntil([&] { return row(id) && row(id)->state == JobState::done; }, 30, cancel))
      << "the fetch did not end at its question";
  EXPECT_EQ(asked, 1);
  EXPECT_EQ(row(id)->err, "cancel");
  ASSERT_TRUE(waitUntil([&] { return shownRow(id) && shownRow(id)->status.startsWith("Cancel"); }, 10))
      << (shownRow(id) ? shownRow(id)->status.toStdString() : "no row");
  waitUntil([] { return false; }, 2);
  EXPECT_EQ(sha256(local / "note.txt"), mine) << "a cancelled fetch wrote over this side's file";
}

TEST_F(FileTransferE2eTest, AFetchCutByClosingTheWindowIsListedAgainAndResumesByteEqual) {
  const fs::path outbox = peerFolder("outbox");
  const fs::path source = bigPeerFile(outbox, "large.bin", uint64_t{1} << 30);
  openWindow();
  ASSERT_TRUE(waitForPanes()) << "the peer's folders never listed";
  ASSERT_TRUE(open(model().localController(), local));
  ASSERT_TRUE(open(model().remoteController(), outbox));
  ASSERT_TRUE(send(model().remoteController(), model().localController(), {"large.bin"}));
  const int64_t id = lastJob();
  // The row's percent rises and it shows a speed while the bytes come.
  std::vector<int> percents;
  bool speedShown = false, screenshot = false;
  const auto watch = [&] {
    const JobRowView* view = shownRow(id);
    if (!view || !view->showProgress) return;
    const int percent = view->progressLabel.section('%', 0, 0).toInt();
    if (percents.empty() || percents.back() != percent) percents.push_back(percent);
    speedShown = speedShown || view->progressLabel.contains(QRegularExpression(R"([1-9][0-9.]* [KMG]?B/s)"));
    if (!screenshot && percent >= 5) {
      saveScreenshot(*tabs, "file_transfer_mid_transfer");
      screenshot = true;
    }
  };
  ASSERT_TRUE(waitUntil([&] { return row(id) && row(id)->finishedSize > (int64_t{1} << 30) / 4; }, 120, watch))
      << "the fetch never got a quarter through";
  ASSERT_LT(row(id)->finishedSize, int64_t{1} << 30) << "the fetch ended before the window closed";
  EXPECT_TRUE(std::is_sorted(percents.begin(), percents.end()));
  EXPECT_GE(percents.size(), 2u) << "the percent never rose";
  EXPECT_TRUE(speedShown) << "no speed shown";
  EXPECT_TRUE(screenshot);
  closeWindow();
  testkit::runLoopUntil([] { return false; }, 2);

  // Reopened, the window lists the core's saved job, paused; resumed, it completes.
  openWindow();
  ASSERT_TRUE(waitForPanes()) << "the peer's folders never listed again";
  ASSERT_TRUE(waitUntil([&] {
    for (const JobProgress& saved : jobs().jobTable().rows()) {
      if (saved.state == JobState::paused && saved.jobName.endsWith("large.bin")) return true;
    }
    return false;
  }, 30)) << "the cut job is not listed again";
  const int64_t restored = lastJob();
  ASSERT_TRUE(waitUntil([&] { return shownRow(restored) && shownRow(restored)->paused; }, 10));
  page().jobList()->onResume(restored);
  ASSERT_TRUE(waitUntil([&] { return row(restored) && row(restored)->state == JobState::done; }, 180))
      << "the resumed job never finished";
  EXPECT_TRUE(row(restored)->err.isEmpty()) << row(restored)->err.toStdString();
  EXPECT_EQ(sha256(local / "large.bin"), sha256(source)) << "the resumed file differs";
}

TEST_F(FileTransferE2eTest, FoldersMadeRenamedAndDeletedFromTheWindowChangeThePeersDisk) {
  const fs::path work = peerFolder("work");
  for (const char* name : {"a.txt", "b.txt", "c.txt"}) writeBytes(work / "three" / name, "to be deleted\n");
  givePeer(work);
  openWindow();
  ASSERT_TRUE(waitForPanes()) << "the peer's folders never listed";
  FileController& theirs = model().remoteController();
  ASSERT_TRUE(open(theirs, work));

  auto making = theirs.createDir(QString::fromStdString((work / "made here").string()));
  EXPECT_TRUE(waitUntil([&] { return fs::is_directory(work / "made here"); }, 20)) << "no folder on the peer's disk";

  ASSERT_TRUE(open(theirs, work));
  EntryPtr made = entryNamed(theirs, "made here");
  ASSERT_NE(made, nullptr);
  auto renaming = theirs.renameAction(made, false);
  const auto rename = [&] {
    QWidget* dialog = shownDialog("renameDialog");
    if (!dialog) return;
    if (auto* field = dialog->findChild<QLineEdit*>("renameField")) field->setText("renamed");
    if (QAbstractButton* ok = buttonOf(dialog, "OK")) ok->click();
  };
  EXPECT_TRUE(waitUntil([&] { return fs::is_directory(work / "renamed") && !fs::exists(work / "made here"); }, 20, rename))
      << "the folder was not renamed on the peer's disk";

  ASSERT_TRUE(open(theirs, work));
  EntryPtr three = entryNamed(theirs, "three");
  ASSERT_NE(three, nullptr);
  SelectedItems selected(false);
  selected.add(three);
  std::vector<QString> questions;
  QPointer<QWidget> last;
  const auto confirm = [&] {
    QWidget* dialog = shownDialog("removeDialog");
    if (!dialog || dialog == last) return;
    last = dialog;
    if (auto* content = dialog->findChild<QLabel*>("removeContent")) questions.push_back(content->text());
    if (QAbstractButton* ok = buttonOf(dialog, "OK")) ok->click();
  };
  auto removing = theirs.removeAction(selected);
  EXPECT_TRUE(waitUntil([&] { return removing.isReady() && !fs::exists(work / "three"); }, 30, confirm))
      << "the folder is still on the peer's disk after " << questions.size() << " questions";
  EXPECT_EQ(questions.size(), 3u) << "one question per file";
  EXPECT_TRUE(fs::is_directory(work / "renamed"));
}

// An empty folder deleted on this side ends its row as one deleted on the peer does: the row
// shows the folder finished once it is gone.
TEST_F(FileTransferE2eTest, AnEmptyFolderDeletedOnThisSideEndsItsRow) {
  fs::create_directories(local / "empty" / "inner");
  openWindow();
  ASSERT_TRUE(waitForPanes()) << "the peer's folders never listed";
  FileController& mine = model().localController();
  ASSERT_TRUE(open(mine, local));
  EntryPtr empty = entryNamed(mine, "empty");
  ASSERT_NE(empty, nullptr);
  SelectedItems selected(true);
  selected.add(empty);
  const auto confirm = [&] {
    if (QAbstractButton* ok = buttonOf(shownDialog("removeDialog"), "OK")) ok->click();
  };
  auto removing = mine.removeAction(selected);
  ASSERT_TRUE(waitUntil([&] { return removing.isReady() && !fs::exists(local / "empty"); }, 30, confirm))
      << "the folder is still on this side's disk";
  const int64_t id = lastJob();
  ASSERT_NE(row(id), nullptr);
  EXPECT_EQ(row(id)->type, JobType::deleteDir);
  EXPECT_TRUE(waitUntil([&] { return row(id)->state == JobState::done; }, 10))
      << "the row still shows " << shownRow(id)->status.toStdString();
}

// The window checks the folders it makes itself for links; the files of a fetch are written by
// the core, which must not follow a link planted in the download's way after that check: one in
// place of a folder of the fetched tree, one in place of a file, both pointing out of the
// download folder. The job ends in an error the row shows.
TEST_F(FileTransferE2eTest, LinksPlantedInADownloadsWayGetNothingWrittenThroughThem) {
  const fs::path outbox = peerFolder("outbox");
  writeBytes(outbox / "tree" / "a" / "inner.bin", randomBytes(300'000, 3));
  writeBytes(outbox / "tree" / "note.txt", "the peer's note\n");
  givePeer(outbox);
  const fs::path outside = local / "outside";
  writeBytes(outside / "kept.txt", "this side's own file\n");
  const TreeContent before = contentOf(outside);

  openWindow();
  ASSERT_TRUE(waitForPanes()) << "the peer's folders never listed";
  ASSERT_TRUE(open(model().remoteController(), outbox));
  // Overwrite questions for the planted names are answered "OK" for all.
  QPointer<QWidget> last;
  const auto overwrite = [&] {
    QWidget* dialog = shownDialog("overwriteDialog");
    if (!dialog || dialog == last) return;
    last = dialog;
    if (auto* all = dialog->findChild<QCheckBox*>("doThisForAllConflicts")) all->setChecked(true);
    buttonOf(dialog, "OK")->click();
  };
  struct Case {
    const char* what;
    std::function<void(const fs::path& tree)> plant;
  };
  const Case cases[] = {
      {"a folder", [&](const fs::path& tree) { fs::create_directory_symlink(outside, tree / "a"); }},
      {"a file", [&](const fs::path& tree) { fs::create_symlink(outside / "kept.txt", tree / "note.txt"); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("a link in place of ") + c.what);
    const fs::path fresh = local / ("fresh " + std::string(c.what));
    fs::create_directories(fresh / "tree");
    ASSERT_TRUE(open(model().localController(), fresh));
    c.plant(fresh / "tree");
    ASSERT_TRUE(send(model().remoteController(), model().localController(), {"tree"}));
    const int64_t id = lastJob();
    ASSERT_TRUE(waitUntil([&] { return row(id) && row(id)->state != JobState::inProgress; }, 60, overwrite))
        << "the fetch never ended";
    waitUntil([] { return false; }, 2, overwrite);
    EXPECT_EQ(contentOf(outside), before) << "something was written through the planted link";
    EXPECT_EQ(row(id)->state, JobState::error);
    EXPECT_FALSE(row(id)->err.isEmpty());
  }
}

}  // namespace
}  // namespace vantor::ui
