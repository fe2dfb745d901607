// test-label: ui
// The file transfer window offscreen on the stand-in core: the first tab and its file-transfer
// session from the launch record, tabs handed over (and a peer already open only selected), the
// masked call log, "onDestroy", the close button's cases, a tab's close button, drops of local
// files on the panes and the job list's cards.
#include "ui/desktop/pages/file_manager_tab_page.h"

#include <QDir>
#include <QListView>
#include <QScrollBar>
#include <QMimeData>
#include <QTemporaryDir>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QToolTip>
#include <QUrl>

#include <gtest/gtest.h>

#include <functional>

#include "tests/fixtures/ui_audit_note.h"
#include "tests/fixtures/ui_screenshot.h"
#include "tests/fixtures/ui_session_fixture.h"
#include "tests/fixtures/ui_shown_text.h"
#include "tests/fixtures/ui_widget_walker.h"
#include "ui/common/widgets/overlay_dialog.h"
#include "ui/common/wakelock.h"
#include "ui/desktop/pages/file_manager_page.h"
#include "ui/desktop/pages/file_manager_view.h"
#include "ui/desktop/screen/desktop_file_transfer_screen.h"
#include "ui/models/file_controller.h"
#include "ui/models/file_model.h"
#include "ui/desktop/pages/file_transfer_job_list.h"
#include "ui/models/ffi.h"
#include "ui/models/job_controller.h"
#include "ui/models/session_models.h"
#include "ui/models/state_model.h"

namespace vantor::ui {
namespace {

namespace fake = testing::fake_core;

void click(QWidget* target, QPoint at) {
  const QPointF local(at), global(target->mapToGlobal(at));
  QMouseEvent press(QEvent::MouseButtonPress, local, global, Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
  QCoreApplication::sendEvent(target, &press);
  QMouseEvent release(QEvent::MouseButtonRelease, local, global, Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
  QCoreApplication::sendEvent(target, &release);
}

void keyClick(QWidget* target, int key) {
  QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
  QCoreApplication::sendEvent(target, &press);
}

class FileManagerTabPageTest : public testkit::PageOnFakeCore<> {
 protected:
  void TearDown() override {
    if (page) page->controller().clear();
    page.reset();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    fake::settle();
    PageOnFakeCore::TearDown();
  }
  FileManagerTabPage& makePage() {
    page = std::make_unique<FileManagerTabPage>(
        ffi, QVariantMap{{"windowId", 4}, {"id", "peer-1"}, {"password", "secret"}, {"connToken", "tok"}});
    page->closeWindow = [this] { ++windowCloses; };
    page->bringToFront = [this] { ++fronts; };
    page->resize(1000, 600);
    return *page;
  }
  void call(const QString& method, const QVariant& arguments = {}) {
    fake::waitFor(page->handleCall({method, arguments, 1}));
  }
  // The tabs' pages go with the next turn of the event loop.
  // The tabs' pages go with the next turn of the event loop; each session saves both panes'
  // folders before it closes.
  void settleDeletes() {
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    for (int round = 0; round < 6; ++round) fake::settle();
  }
  // Shown with the selected tab's page in place (the bar shows it a moment after the selection).
  void showWindow(int width, int height) {
    page->resize(width, height);
    page->show();
    clock.advance(DesktopTabController::kPageJumpDelay);
    QCoreApplication::processEvents();
    for (QListView* list : page->findChildren<QListView*>()) list->doItemsLayout();
    QCoreApplication::processEvents();
  }
  std::vector<fake::Call> added() { return fake::callsOf("wire_session_add_sync"); }
  size_t sessionCloses() { return fake::callsOf("wire_session_close").size(); }

  std::unique_ptr<FileManagerTabPage> page;
  int windowCloses = 0;
  int fronts = 0;
};

TEST_F(FileManagerTabPageTest, OpensTheLaunchPeerAndSelectsAPeerAlreadyOpen) {
  FileManagerTabPage& tabs = makePage();
  ASSERT_EQ(tabs.controller().length(), 1);
  EXPECT_EQ(FileManagerTabPage::of(context), &tabs);
  FileManagerPage* first = tabs.page("peer-1");
  ASSERT_NE(first, nullptr);
  ASSERT_EQ(added().size(), 1u);
  const std::vector<std::string>& args = added()[0].args;
  EXPECT_EQ(args.at(1), "peer-1");
  EXPECT_EQ(args.at(2), "true") << "a file-transfer session";
  EXPECT_EQ(args.at(9), "secret");
  EXPECT_EQ(args.at(11), "tok");
  EXPECT_EQ(context.registry().find<FFI>("ft_peer-1"), first->ffi());

  call("new_file_transfer", R"({"id":"peer-2","password":"pw2"})");
  EXPECT_EQ(tabs.controller().length(), 2);
  EXPECT_EQ(tabs.controller().selected(), 1);
  EXPECT_EQ(fronts, 1);
  call("new_file_transfer", R"({"id":"peer-1"})");
  EXPECT_EQ(tabs.controller().length(), 2) << "no second tab";
  EXPECT_EQ(tabs.controller().selected(), 0);
  EXPECT_EQ(added().size(), 2u) << "no second session for peer-1";
  EXPECT_EQ(fronts, 2);

  call("some_other_call");
  EXPECT_EQ(tabs.controller().length(), 2);
  call("onDestroy");
  settleDeletes();
  EXPECT_EQ(tabs.controller().length(), 0);
  EXPECT_EQ(sessionCloses(), 2u) << "clearing the tabs ends their sessions";
  EXPECT_FALSE(context.registry().find<FFI>("ft_peer-1"));
}

// A session's prompt shows over its own tab's page, also while another tab is selected: the
// password asked for peer-2 never shows over peer-1's files.
TEST_F(FileManagerTabPageTest, ASessionsPromptShowsOverItsOwnTabOnly) {
  FileManagerTabPage& tabs = makePage();
  call("new_file_transfer", R"({"id":"peer-2"})");
  FileManagerPage* first = tabs.page("peer-1");
  FileManagerPage* second = tabs.page("peer-2");
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  ASSERT_TRUE(tabs.controller().jumpTo(0));
  auto questions = [](QWidget* on) { return on->findChildren<CustomAlertDialog*>().size(); };

  const std::vector<fake::Call> started = fake::callsOf("wire_session_start");
  ASSERT_EQ(started.size(), 2u);
  const QVariantMap askPassword{
      {"name", "msgbox"}, {"type", "input-password"}, {"title", "Password Required"}, {"text", ""}};
  fake::post(started[1].port, testkit::eventItem(askPassword));
  fake::settle();
  QCoreApplication::processEvents();
  EXPECT_EQ(questions(first), 0) << "peer-2's prompt shows over peer-1's page";
  EXPECT_EQ(questions(second), 1) << "peer-2's prompt is not on its own page";

  // Closing peer-2's tab from the bar asks for its note where the user looks, over peer-1's page.
  testkit::scriptAuditNoteDue("");
  QCoro::Task<> closing = tabs.closeTab("peer-2");
  fake::settle();
  QPushButton* ok = testkit::noteButton(*first, "OK");
  ASSERT_NE(ok, nullptr) << "the close question is not over the selected tab";
  ok->click();
  settleDeletes();
  EXPECT_EQ(tabs.controller().length(), 1);
  EXPECT_EQ(tabs.page("peer-1"), first);
}

TEST_F(FileManagerTabPageTest, ScreenShowsTheTabPageOfTheLaunchArguments) {
  DesktopFileTransferScreen screen(ffi, QVariantMap{{"windowId", 4}, {"id", "peer-7"}});
  ASSERT_NE(screen.tabPage(), nullptr);
  EXPECT_EQ(FileManagerTabPage::of(context), screen.tabPage());
  ASSERT_EQ(screen.tabPage()->controller().length(), 1);
  EXPECT_EQ(screen.tabPage()->controller().tabs().front().key, "peer-7");
  screen.tabPage()->controller().clear();
  settleDeletes();
}

TEST_F(FileManagerTabPageTest, CallLogMasksSecrets) {
  const QString line = fileTransferCallLogLine(
      "new_file_transfer", R"({"id":"peer-2","password":"pw","connToken":"tok"})", 7, 4);
  EXPECT_TRUE(line.startsWith("[FileTransfer] call new_file_transfer with args ")) << line.toStdString();
  EXPECT_TRUE(line.endsWith(" from window 7 to 4")) << line.toStdString();
  EXPECT_FALSE(line.contains("\"pw\"")) << line.toStdString();
  EXPECT_FALSE(line.contains("tok\"")) << line.toStdString();
  EXPECT_EQ(line.count("<redacted>"), 2) << line.toStdString();
}

TEST_F(FileManagerTabPageTest, CloseButtonCases) {
  // Three tabs with the question off: all closed without one.
  fake::scriptSyncFor("wire_main_get_local_option", {"enable-confirm-closing-tabs"},
                      fake::list({{std::string("N")}, {true}}));
  FileManagerTabPage& tabs = makePage();
  call("new_file_transfer", R"({"id":"peer-2"})");
  call("new_file_transfer", R"({"id":"peer-3"})");
  ASSERT_EQ(tabs.controller().length(), 3);
  EXPECT_TRUE(fake::waitFor(tabs.handleWindowCloseButton()));
  EXPECT_EQ(tabs.controller().length(), 0);
  EXPECT_TRUE(fake::callsOf("wire_session_get_audit_guid").empty()) << "no note asked with several tabs";
}

TEST_F(FileManagerTabPageTest, CloseButtonWithOneTabAsksForTheNoteAndCancelKeepsIt) {
  FileManagerTabPage& tabs = makePage();
  testkit::scriptAuditNoteDue("");
  tabs.show();
  for (const char* answer : {"Cancel", "OK"}) {
    std::optional<bool> closes;
    QCoro::Task<> closing = [](FileManagerTabPage& t, std::optional<bool>* out) -> QCoro::Task<> {
      QCoro::Task<bool> asked = t.handleWindowCloseButton();
      *out = co_await asked;
    }(tabs, &closes);
    fake::settle();
    QPushButton* button = testkit::noteButton(tabs, answer);
    ASSERT_TRUE(button) << answer;
    button->click();
    while (!closes) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    EXPECT_EQ(*closes, std::string(answer) == "OK") << answer;
    EXPECT_EQ(tabs.controller().length(), std::string(answer) == "OK" ? 0 : 1) << answer;
  }
}

TEST_F(FileManagerTabPageTest, ClosingTheLastTabByItsButtonClosesTheWindow) {
  FileManagerTabPage& tabs = makePage();
  ASSERT_TRUE(tabs.controller().tabs().front().onClose);
  tabs.controller().tabs().front().onClose();
  settleDeletes();
  EXPECT_EQ(tabs.controller().length(), 0);
  EXPECT_EQ(windowCloses, 1);
  EXPECT_EQ(sessionCloses(), 1u);
}

TEST_F(FileManagerTabPageTest, LocalFilesDroppedOnThePeerPaneAreSentAndTheLocalPaneRefusesThem) {
  FileManagerTabPage& tabs = makePage();
  FileManagerPage* files = tabs.page("peer-1");
  ASSERT_NE(files, nullptr);
  QStringList sent;
  int drops = 0;
  files->onDropToPeer = [&](QStringList paths) {
    ++drops;
    sent = paths;
  };
  QMimeData mime;
  mime.setUrls({QUrl::fromLocalFile("/tmp/a b.txt"), QUrl("https://example.test/x"), QUrl::fromLocalFile("/tmp/dir")});
  EXPECT_EQ(localPathsOfDrop(mime), (QStringList{"/tmp/a b.txt", "/tmp/dir"}));

  const auto drop = [&mime](QWidget* target) {
    QDragEnterEvent enter(QPoint(5, 5), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(target, &enter);
    QDropEvent dropped(QPointF(5, 5), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(target, &dropped);
    return enter.isAccepted();
  };
  EXPECT_FALSE(files->localArea()->acceptDrops());
  EXPECT_TRUE(files->remoteArea()->acceptDrops());
  EXPECT_TRUE(drop(files->remoteArea()));
  EXPECT_EQ(drops, 1);
  EXPECT_EQ(sent, (QStringList{"/tmp/a b.txt", "/tmp/dir"}));

  QMimeData remoteOnly;
  remoteOnly.setUrls({QUrl("https://example.test/x")});
  QDropEvent nothing(QPointF(5, 5), Qt::CopyAction, &remoteOnly, Qt::LeftButton, Qt::NoModifier);
  QCoreApplication::sendEvent(files->remoteArea(), &nothing);
  EXPECT_EQ(drops, 1) << "no local file, nothing sent";
}

// A folder dropped with a trailing "/" keeps its name: it goes into a folder of that name in the
// peer's directory, not straight into that directory.
TEST_F(FileManagerTabPageTest, AFolderDroppedWithATrailingSlashIsSentUnderItsName) {
  FileManagerTabPage& tabs = makePage();
  FileManagerPage* files = tabs.page("peer-1");
  ASSERT_NE(files, nullptr);
  QTemporaryDir home;
  ASSERT_TRUE(QDir(home.path()).mkdir("photos"));
  const QString folder = home.path() + "/photos";
  auto share = std::make_shared<FileDirectory>();
  share->path = "/srv/share";
  files->ffi()->fileModel().remoteController().directory().set(share);
  fake::reset();
  files->sendDropped({folder + "/", folder + "//"});
  fake::settle();
  const std::vector<fake::Call> sends = fake::callsOf("wire_session_send_files");
  ASSERT_EQ(sends.size(), 2u);
  for (const fake::Call& send : sends) {
    EXPECT_EQ(send.args.at(2), folder.toStdString());
    EXPECT_EQ(send.args.at(3), "/srv/share/photos");
  }
}

TEST_F(FileManagerTabPageTest, JobListShowsTheEmptyStateThenCardsAndDeletesARowAtOnce) {
  FileTransferJobList list(context);
  FileTransferJobList* jobs = &list;
  EXPECT_TRUE(jobs->showsEmptyState());
  QLabel* empty = jobs->findChild<QLabel*>("job_list_empty_text");
  ASSERT_NE(empty, nullptr);
  EXPECT_EQ(empty->text(), "No transfers in progress");

  std::vector<int64_t> deleted, resumed;
  jobs->onDelete = [&](int64_t id) {
    ASSERT_EQ(jobs->model().rowCount(), 1) << "the row is gone before the job is cancelled";
    deleted.push_back(id);
  };
  jobs->onResume = [&](int64_t id) { resumed.push_back(id); };
  jobs->setRows({{.id = 1, .kind = JobRowView::Kind::kToPeer, .name = "/home/u/big.iso", .status = "Paused",
                  .paused = true},
                 {.id = 2, .kind = JobRowView::Kind::kToLocal, .name = "/srv/data", .status = "Transferring",
                  .showProgress = true, .fraction = 0.4, .progressLabel = "40% 1.00 MB/s"}});
  EXPECT_FALSE(jobs->showsEmptyState());
  list.resize(320, 400);
  list.show();
  QCoreApplication::processEvents();

  QListView* view = jobs->listView();
  const QRect second = view->visualRect(view->model()->index(1, 0));
  const QRect first = view->visualRect(view->model()->index(0, 0));
  ASSERT_FALSE(first.isEmpty());
  // The running job has no Resume button: a click there does nothing.
  click(view->viewport(), JobRowDelegate::resumeRect(second).center());
  EXPECT_TRUE(resumed.empty());
  click(view->viewport(), JobRowDelegate::resumeRect(first).center());
  EXPECT_EQ(resumed, std::vector<int64_t>{1});
  click(view->viewport(), JobRowDelegate::deleteRect(second).center());
  EXPECT_EQ(deleted, std::vector<int64_t>{2});
  ASSERT_EQ(jobs->model().rowCount(), 1);

  // By keyboard: Delete on the current row.
  jobs->onDelete = [&](int64_t id) { deleted.push_back(id); };
  view->setCurrentIndex(view->model()->index(0, 0));
  keyClick(view, Qt::Key_Delete);
  EXPECT_EQ(deleted, (std::vector<int64_t>{2, 1}));
  EXPECT_TRUE(jobs->showsEmptyState());
}

// Progress refreshes the whole list many times a second, and jobs come and go meanwhile: the
// list stays where the user scrolled it.
TEST_F(FileManagerTabPageTest, TheJobListStaysWhereTheUserScrolledIt) {
  const auto job = [](int id) {
    return JobRowView{.id = id, .kind = JobRowView::Kind::kToPeer, .name = "/home/u/file" + QString::number(id),
                      .status = "Transferring", .showProgress = true, .fraction = 0.1, .progressLabel = "10%"};
  };
  const std::vector<std::pair<const char*, std::function<void(std::vector<JobRowView>&)>>> changes = {
      {"progress of a job", [](std::vector<JobRowView>& rows) { rows.back().fraction = 0.5; }},
      {"a job added", [&job](std::vector<JobRowView>& rows) { rows.push_back(job(99)); }},
      {"a job gone", [](std::vector<JobRowView>& rows) { rows.erase(rows.begin()); }},
  };
  for (const auto& [what, change] : changes) {
    SCOPED_TRACE(what);
    FileTransferJobList list(context);
    std::vector<JobRowView> rows;
    for (int id = 1; id <= 30; ++id) rows.push_back(job(id));
    list.setRows(rows);
    list.resize(320, 300);
    list.show();
    QCoreApplication::processEvents();
    QScrollBar* bar = list.listView()->verticalScrollBar();
    ASSERT_GT(bar->maximum(), 200);
    bar->setValue(bar->maximum() - 100);
    const int scrolled = bar->value();
    change(rows);
    list.setRows(rows);
    QCoreApplication::processEvents();
    EXPECT_EQ(bar->value(), scrolled);
  }
}

TEST_F(FileManagerTabPageTest, AJobsTooltipShowsThePeersFileNameAsItIs) {
  FileTransferJobList list(context);
  const QString name = "/srv/<img src=\"x.png\"><b>report</b>";
  list.setRows({{.id = 1, .kind = JobRowView::Kind::kToLocal, .name = name, .status = "Transferring"}});
  list.resize(320, 400);
  list.show();
  QCoreApplication::processEvents();
  QListView* view = list.listView();
  const QModelIndex row = view->model()->index(0, 0);
  EXPECT_EQ(testkit::shownText(row.data(Qt::ToolTipRole).toString()).toStdString(), name.toStdString());
  const QPoint onName = view->visualRect(row).topLeft() + QPoint(60, 20);
  QHelpEvent help(QEvent::ToolTip, onName, view->viewport()->mapToGlobal(onName));
  QCoreApplication::sendEvent(view->viewport(), &help);
  EXPECT_EQ(testkit::shownText(QToolTip::text()).toStdString(), (name + "\nTransferring").toStdString());
  QToolTip::hideText();
}

TEST_F(FileManagerTabPageTest, JobListFollowsTheSessionsJobTable) {
  FileManagerTabPage& tabs = makePage();
  FileManagerPage* files = tabs.page("peer-1");
  FileTransferJobList* jobs = files->jobList();
  JobTable& table = files->ffi()->jobController().jobTable();
  table.rows().push_back({.type = JobType::transfer, .state = JobState::paused, .id = 7, .totalSize = 100,
                          .jobName = "/home/u/restored.bin"});
  table.rows().push_back({.type = JobType::transfer, .state = JobState::inProgress, .reported = true, .id = 8,
                          .speed = 2048, .finishedSize = 25, .totalSize = 100, .isRemote = true,
                          .jobName = "/srv/fetching.bin"});
  table.rows().push_back({.type = JobType::deleteDir, .state = JobState::inProgress, .id = 9, .jobName = "/srv/old"});
  table.refresh();
  ASSERT_EQ(jobs->model().rowCount(), 3);
  const JobRowView restored = jobs->model().rows().at(0);
  EXPECT_TRUE(restored.paused) << "a restored paused job offers Resume";
  EXPECT_FALSE(restored.showProgress) << "and no progress bar";
  const JobRowView fetching = jobs->model().rows().at(1);
  EXPECT_EQ(fetching.kind, JobRowView::Kind::kToLocal);
  EXPECT_TRUE(fetching.showProgress);
  EXPECT_DOUBLE_EQ(fetching.fraction, 0.25);
  EXPECT_TRUE(fetching.progressLabel.startsWith("25% ")) << fetching.progressLabel.toStdString();
  EXPECT_TRUE(fetching.progressLabel.endsWith("/s")) << fetching.progressLabel.toStdString();
  EXPECT_EQ(jobs->model().rows().at(2).kind, JobRowView::Kind::kDelete);
  EXPECT_FALSE(jobs->model().rows().at(2).showProgress) << "deletes have no bar";

  // Deleting a running job's row: gone from the table at once, then cancelled in the core.
  showWindow(1000, 600);
  QListView* list = jobs->listView();
  click(list->viewport(), JobRowDelegate::deleteRect(list->visualRect(list->model()->index(1, 0))).center());
  EXPECT_EQ(files->ffi()->jobController().getJob(8), -1);
  EXPECT_EQ(jobs->model().rowCount(), 2);
  fake::settle();
  const std::vector<fake::Call> cancels = fake::callsOf("wire_session_cancel_job");
  ASSERT_EQ(cancels.size(), 1u);
  EXPECT_EQ(cancels[0].args.at(1), "8");
}

// Both panes with a listing, a selection on each side and two job cards.
void fillWindow(FileManagerPage& files) {
  const auto listing = [](const QString& path, const QStringList& dirs, const QStringList& plain) {
    auto directory = std::make_shared<FileDirectory>();
    directory->path = path;
    for (const QString& name : dirs) {
      directory->entries.push_back(std::make_shared<Entry>(Entry{0, 1700000000, name, path + "/" + name, 0}));
    }
    for (const QString& name : plain) {
      directory->entries.push_back(std::make_shared<Entry>(Entry{4, 1700000000, name, path + "/" + name, 123456}));
    }
    return directory;
  };
  FileModel& model = files.ffi()->fileModel();
  model.localController().directory().set(listing("/home/me", {"Documents", "Music"}, {"notes.txt", "photo.jpg"}));
  model.remoteController().directory().set(listing("/srv/share", {"backup"}, {"big.iso", "readme.md"}));
  model.localController().selectedItems().add(model.localController().directory().value()->entries.at(2));
  model.remoteController().selectedItems().add(model.remoteController().directory().value()->entries.at(1));
  JobTable& table = files.ffi()->jobController().jobTable();
  table.rows().push_back({.type = JobType::transfer, .state = JobState::inProgress, .reported = true, .id = 1,
                          .speed = 2097152, .finishedSize = 60, .totalSize = 100, .jobName = "/home/me/photo.jpg"});
  table.rows().push_back({.type = JobType::transfer, .state = JobState::paused, .id = 2, .totalSize = 100,
                          .isRemote = true, .jobName = "/srv/share/big.iso"});
  table.refresh();
}

TEST_F(FileManagerTabPageTest, WindowWithBothPanesAndJobsIsNamedAndReachableByKeyboard) {
  FileManagerTabPage& tabs = makePage();
  FileManagerPage* files = tabs.page("peer-1");
  fillWindow(*files);
  showWindow(1280, 720);
  EXPECT_TRUE(testkit::saveScreenshot(tabs.grab().toImage(), "file_transfer_window"));

  EXPECT_EQ(testkit::unnamedInteractiveWidgets(files), QStringList{});

  QStringList reached;
  QWidget* at = files;
  for (int step = 0; step < 500; ++step) {
    at = at->nextInFocusChain();
    if (at == files) break;
    if ((at->focusPolicy() & Qt::TabFocus) && at->isEnabled() && at->isVisibleTo(files)) {
      reached << at->objectName();
    }
  }
  for (const char* name : {"local_entries", "remote_entries", "job_list_view", "transfer"}) {
    EXPECT_TRUE(reached.contains(name)) << name << " not in " << reached.join(",").toStdString();
  }
  EXPECT_EQ(reached.count("transfer"), 2) << "Send and Receive";
}

}  // namespace
}  // namespace vantor::ui
