// test-label: ui
// The connection manager's transfer log page offscreen on the stand-in core: the empty card,
// what each kind of line shows (totals, speed and progress while running, the state once not),
// following the current connection and the log's changes, and a picture of a full log.
#include "ui/desktop/pages/file_transfer_log_page.h"

#include <QCoreApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QProgressBar>

#include <gtest/gtest.h>

#include "tests/fixtures/ui_fake_core_loop.h"
#include "tests/fixtures/ui_shell_fixtures.h"
#include "tests/fixtures/ui_shortcut_option.h"
#include "tests/fixtures/ui_testkit.h"
#include "ui/common/theme.h"
#include "ui/models/cm_file_model.h"
#include "ui/models/native_model/window_context.h"

namespace vantor::ui {
namespace {

namespace fake = testing::fake_core;

QString json(const QJsonObject& object) { return QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact)); }

class FileTransferLogPageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testkit::freshBridge(window);
    log.updateCurrentClientId(3);
    clock.advance(Millis(0));
    MyTheme::of(window).setWindowWidget(&page);
    page.resize(360, 640);
    page.show();
  }
  void TearDown() override { fake::settle(); }
  void send(const char* key, const QJsonObject& value) { log.onFileTransferLog({{key, json(value)}}); }
  void transfer(int id, QJsonObject more) {
    QJsonObject record{{"connId", 3}, {"id", id}, {"isRemote", true}};
    for (auto it = more.begin(); it != more.end(); ++it) record.insert(it.key(), it.value());
    send("transfer", record);
  }
  std::vector<QWidget*> cards() {
    // New cards show from the event loop, old ones go from it.
    QCoreApplication::sendPostedEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    std::vector<QWidget*> found;
    for (QWidget* frame : page.findChildren<QWidget*>("logCardFrame")) found.push_back(frame);
    return found;
  }
  static QString textOf(QWidget* card, const char* name) {
    QLabel* label = card->findChild<QLabel*>(name);
    return label ? label->text() : QString("<none>");
  }

  QApplication& app = testkit::qt_application();
  testkit::ManualUiClock clock;
  WindowContext window{4, AppType::kCm, {}, bridge::processSymbols(), &clock};
  CmFileModel log{clock};
  FileTransferLogPage page{window, log};
};

TEST_F(FileTransferLogPageTest, AnEmptyLogSaysNothingIsTransferred) {
  const std::vector<QWidget*> shown = cards();
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(textOf(shown[0], "logEmptyText"), "No transfers in progress");
  EXPECT_FALSE(shown[0]->findChild<QLabel*>("logEmptyPicture")->pixmap().isNull());
}

TEST_F(FileTransferLogPageTest, EachLineShowsWhatItsKindAndStateAsk) {
  transfer(1, {{"dataSource", "/home/me/video.mkv"}, {"totalSize", 4096}, {"finishedSize", 2048}});
  transfer(2, {{"dataSource", "/home/me/done.txt"}, {"totalSize", 1024}, {"done", true}, {"isRemote", false}});
  transfer(3, {{"dataSource", "/home/me/skip.txt"}, {"totalSize", 10}, {"cancel", true}});
  send("remove", {{"id", 4}, {"connId", 3}, {"path", "/home/me/old"}, {"dir", true}});
  send("rename", {{"connId", 3}, {"path", "/home/me/a"}, {"newName", "b"}});
  send("create_dir", {{"id", 5}, {"connId", 3}, {"path", "/home/me/new"}});
  const std::vector<QWidget*> shown = cards();
  ASSERT_EQ(shown.size(), 6u);
  struct Case {
    QString action, name, total, speed, state, progress;
  };
  const std::vector<Case> cases = {
      {"Send", "/home/me/video.mkv", "Total 4.00 KB", "Speed 0.00 B/s", "<none>", "50%"},
      {"Receive", "/home/me/done.txt", "Total 1.00 KB", "<none>", "Finished", ""},
      {"Send", "/home/me/skip.txt", "Total 10.00 B", "<none>", "Skipped", ""},
      {"Delete", "/home/me/old", "<none>", "<none>", "<none>", ""},
      {"Rename", "/home/me/a -> b", "<none>", "<none>", "<none>", ""},
      {"Create Folder", "/home/me/new", "<none>", "<none>", "<none>", ""},
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    EXPECT_EQ(textOf(shown[i], "logAction"), cases[i].action) << i;
    EXPECT_EQ(textOf(shown[i], "logFileName"), cases[i].name) << i;
    EXPECT_EQ(textOf(shown[i], "logTotal"), cases[i].total) << i;
    EXPECT_EQ(textOf(shown[i], "logSpeed"), cases[i].speed) << i;
    EXPECT_EQ(textOf(shown[i], "logState"), cases[i].state) << i;
    QProgressBar* bar = shown[i]->findChild<QProgressBar*>("logProgress");
    EXPECT_EQ(bar ? bar->text() : QString(), cases[i].progress) << i;
  }
  for (QWidget* shownCard : shown) EXPECT_TRUE(shownCard->isVisible());
  testkit::saveScreenshot(page, "cm_file_transfer_log");
}

TEST_F(FileTransferLogPageTest, FollowsTheCurrentConnectionAndItsChanges) {
  transfer(1, {{"dataSource", "/a"}, {"totalSize", 100}, {"finishedSize", 10}});
  ASSERT_EQ(cards().size(), 1u);
  EXPECT_EQ(textOf(cards()[0], "logFileName"), "/a");
  transfer(1, {{"dataSource", "/a"}, {"totalSize", 100}, {"finishedSize", 100}});
  EXPECT_EQ(textOf(cards()[0], "logState"), "Finished");

  log.updateCurrentClientId(9);
  clock.advance(Millis(0));
  ASSERT_EQ(cards().size(), 1u);
  EXPECT_EQ(textOf(cards()[0], "logEmptyText"), "No transfers in progress");
  send("create_dir", {{"id", 2}, {"connId", 9}, {"path", "/z"}});
  ASSERT_EQ(cards().size(), 1u);
  EXPECT_EQ(textOf(cards()[0], "logFileName"), "/z");
  transfer(7, {{"dataSource", "/other"}});  // connection 3's log, not on the page
  EXPECT_EQ(cards().size(), 1u);
}

}  // namespace
}  // namespace vantor::ui
