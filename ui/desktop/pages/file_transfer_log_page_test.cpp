// test-label: ui
// The connection manager's transfer log page offscreen on the stand-in core: the empty card,
// what each kind of line shows (totals, speed and progress while running, the state once not),
// following the current connection and the log's changes, a change redrawing only its own line
// and matching what a fresh page shows, and a picture of a full log.
#include "ui/desktop/pages/file_transfer_log_page.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLayout>
#include <QPointer>
#include <QProgressBar>

#include <functional>
#include <string>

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

// The page's cards in the order the list shows them.
std::vector<QWidget*> cardsOf(QWidget& page) {
  // The log's changes are drawn on the event loop's next turn, the new cards show and the old
  // ones go on the turn after.
  QCoreApplication::sendPostedEvents();
  QCoreApplication::sendPostedEvents();
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  std::vector<QWidget*> found;
  QLayout* list = page.findChild<QWidget*>("logContent")->layout();
  for (int i = 0; i < list->count(); ++i) {
    if (QWidget* card = list->itemAt(i)->widget()) found.push_back(card);
  }
  return found;
}

// Everything a card shows: its colours, texts, pictures and progress.
std::string lookOf(QWidget* card) {
  QStringList parts{card->property("role").toString(), card->styleSheet()};
  for (QLabel* label : card->findChildren<QLabel*>()) {
    parts << label->objectName() + "=" + label->text() + " " + label->styleSheet();
    const QImage picture = label->pixmap().toImage();
    const QByteArray bits(reinterpret_cast<const char*>(picture.constBits()), picture.sizeInBytes());
    if (!picture.isNull()) parts << QCryptographicHash::hash(bits, QCryptographicHash::Md5).toHex();
  }
  for (QProgressBar* bar : card->findChildren<QProgressBar*>())
    parts << QString("%1 %2 %3").arg(bar->text()).arg(bar->value()).arg(bar->styleSheet());
  return parts.join(" | ").toStdString();
}

std::vector<std::string> looksOf(QWidget& page) {
  std::vector<std::string> looks;
  for (QWidget* card : cardsOf(page)) looks.push_back(lookOf(card));
  return looks;
}

// Counts the cards made in the list.
class CardsMade : public QObject {
 public:
  explicit CardsMade(QWidget& list) { list.installEventFilter(this); }
  int count = 0;

 protected:
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::ChildAdded && static_cast<QChildEvent*>(event)->child()->isWidgetType()) ++count;
    return false;
  }
};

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
  std::vector<QWidget*> cards() { return cardsOf(page); }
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

TEST_F(FileTransferLogPageTest, AProgressBurstRebuildsOnlyTheLineThatMoved) {
  transfer(1, {{"dataSource", "/done"}, {"totalSize", 100}, {"done", true}});
  transfer(2, {{"dataSource", "/running"}, {"totalSize", 1000}, {"finishedSize", 1}});
  send("create_dir", {{"id", 3}, {"connId", 3}, {"path", "/new"}});
  const std::vector<QWidget*> before = cards();
  ASSERT_EQ(before.size(), 3u);
  const std::vector<QPointer<QWidget>> kept(before.begin(), before.end());
  CardsMade made(*page.findChild<QWidget*>("logContent"));
  for (int finished = 10; finished <= 500; finished += 10)
    transfer(2, {{"dataSource", "/running"}, {"totalSize", 1000}, {"finishedSize", finished}});

  const std::vector<QWidget*> after = cards();
  ASSERT_EQ(after.size(), 3u);
  EXPECT_EQ(made.count, 1);
  EXPECT_EQ(after[0], kept[0].data());
  EXPECT_EQ(after[2], kept[2].data());
  QProgressBar* bar = after[1]->findChild<QProgressBar*>("logProgress");
  ASSERT_NE(bar, nullptr);
  EXPECT_EQ(bar->text(), "50%");
}

TEST_F(FileTransferLogPageTest, AfterEachChangeThePageShowsWhatAFreshPageShows) {
  const auto running = [this](int id, const char* path, int finished, QJsonObject more = {}) {
    more.insert("dataSource", path);
    more.insert("totalSize", 1000);
    more.insert("finishedSize", finished);
    transfer(id, more);
  };
  const auto removed = [this](int id, const char* path, bool dir) {
    send("remove", {{"id", id}, {"connId", 3}, {"path", path}, {"dir", dir}});
  };
  const auto choose = [this](int connId) {
    log.updateCurrentClientId(connId);
    clock.advance(Millis(0));
  };
  const std::vector<std::pair<const char*, std::function<void()>>> steps = {
      {"a transfer starts", [&] { running(1, "/a", 100); }},
      {"lines come",
       [&] {
         removed(2, "/d/x", false);
         removed(3, "/d/y", false);
         send("create_dir", {{"id", 4}, {"connId", 3}, {"path", "/e"}});
       }},
      {"progress and a new transfer in one turn",
       [&] {
         running(1, "/a", 600);
         running(5, "/b", 0, {{"isRemote", false}});
       }},
      {"a folder's removal folds lines in the middle", [&] { removed(6, "/d", true); }},
      {"transfers end",
       [&] {
         running(1, "/a", 1000);
         running(5, "/b", 0, {{"cancel", true}});
       }},
      {"the theme turns dark, then a line changes",
       [&] {
         ASSERT_TRUE(fake::waitFor(MyTheme::of(window).changeDarkMode(ThemeMode::kDark)));
         running(7, "/c", 1, {{"error", "disk full"}});
       }},
      {"another connection's empty log", [&] { choose(9); }},
      {"back to the first log", [&] { choose(3); }},
  };
  for (const auto& [name, step] : steps) {
    step();
    FileTransferLogPage fresh{window, log};
    EXPECT_EQ(looksOf(page), looksOf(fresh)) << name;
  }
  EXPECT_EQ(cards().size(), 5u);
}

}  // namespace
}  // namespace vantor::ui
