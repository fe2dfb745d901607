// test-label: ui
// The connection manager's transfer log on the manual clock: transfer records (sizes above the
// total, skipped, errors, arrays), the one-second speed sample, folding removed files into their
// folder's line, the unread count of logs the user is not looking at, and malformed events.
#include "ui/models/cm_file_model.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

#include "tests/fixtures/ui_testkit.h"

namespace vantor::ui {
namespace {

QString json(const QJsonValue& value) {
  return QString::fromUtf8(value.isArray() ? QJsonDocument(value.toArray()).toJson(QJsonDocument::Compact)
                                           : QJsonDocument(value.toObject()).toJson(QJsonDocument::Compact));
}

QJsonObject transfer(int id, QJsonObject more = {}) {
  QJsonObject record{{"connId", 7}, {"id", id}, {"dataSource", "/home/me/file" + QString::number(id)},
                     {"isRemote", true}, {"totalSize", 300}};
  for (auto it = more.begin(); it != more.end(); ++it) record.insert(it.key(), it.value());
  return record;
}

const TranslateFn kTr = [](const QString& key) { return key; };

class CmFileModelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    log.updateCurrentClientId(7);
    clock.advance(Millis(0));
  }
  void send(const char* key, const QJsonValue& value) { log.onFileTransferLog({{"name", "cm_file_transfer_log"}, {key, json(value)}}); }
  const std::vector<CmFileLog>& lines() { return log.logOf(7)->rows(); }

  testkit::ManualUiClock clock;
  std::map<int64_t, int> unread{{7, 0}, {8, 0}};
  bool viewing7 = false;
  CmFileModel log{clock, {.viewing = [this](int64_t id) { return id == 7 && viewing7; },
                          .unreadCount = [this](int64_t id) -> std::optional<int> {
                            auto it = unread.find(id);
                            if (it == unread.end()) return std::nullopt;
                            return it->second;
                          },
                          .setUnreadCount = [this](int64_t id, int count) { unread[id] = count; }}};
};

TEST_F(CmFileModelTest, TransferRecordsBecomeLinesWithTheirState) {
  struct Case {
    QJsonObject more;
    JobState state;
    int64_t finished;
    QString shown;
  };
  const std::vector<Case> cases = {
      {{{"finishedSize", 500}}, JobState::done, 300, "Finished"},  // above the total
      {{{"finishedSize", 100}}, JobState::inProgress, 100, "Transfer file"},
      {{{"finishedSize", 0}}, JobState::none, 0, "Waiting"},
      {{{"done", false}, {"cancel", true}}, JobState::done, 0, "Skipped"},
      {{{"done", false}, {"error", "skipped"}}, JobState::done, 0, "Skipped"},
      {{{"error", "disk full"}, {"finishedSize", 20}}, JobState::error, 20, "Error"},
      {{{"done", true}, {"finishedSize", 300}}, JobState::done, 300, "Finished"},
  };
  for (size_t i = 0; i < cases.size(); ++i) send("transfer", transfer(static_cast<int>(i) + 1, cases[i].more));
  ASSERT_EQ(lines().size(), cases.size());
  for (size_t i = 0; i < cases.size(); ++i) {
    const CmFileLog& line = lines()[i];
    EXPECT_EQ(line.state, cases[i].state) << i;
    EXPECT_EQ(line.finishedSize, cases[i].finished) << i;
    EXPECT_EQ(line.display(kTr), cases[i].shown) << i;
    EXPECT_EQ(line.action, CmFileAction::remoteToLocal);
  }
  EXPECT_EQ(lines()[3].err, "skipped");
  EXPECT_EQ(lines()[5].err, "disk full");
  EXPECT_EQ(unread[7], static_cast<int>(cases.size()));

  // The same job again updates its line; an array carries several; "id" may be a numeric text.
  send("transfer", QJsonArray{transfer(1, {{"isRemote", false}, {"totalSize", 900}, {"finishedSize", 450}}),
                              transfer(0, {{"id", "42"}})});
  ASSERT_EQ(lines().size(), cases.size() + 1);
  EXPECT_EQ(lines()[0].action, CmFileAction::localToRemote);
  EXPECT_EQ(lines()[0].finishedSize, 450);
  EXPECT_EQ(lines()[0].state, JobState::inProgress);
  EXPECT_EQ(lines().back().id, 42);
  EXPECT_EQ(toString(lines()[0].action), "CmFileAction.localToRemote");
}

TEST_F(CmFileModelTest, SpeedChangesOnlyOnSamplesASecondApart) {
  send("transfer", transfer(1, {{"transferred", 100}}));  // starts the clock; no sample yet
  EXPECT_EQ(lines()[0].speed, 0);
  clock.advance(Millis(1000));
  send("transfer", transfer(1, {{"transferred", 5000}}));
  EXPECT_EQ(lines()[0].speed, 5000);
  clock.advance(Millis(300));
  send("transfer", transfer(1, {{"transferred", 8000}}));
  EXPECT_EQ(lines()[0].speed, 5000);
  clock.advance(Millis(700));
  send("transfer", transfer(1, {{"transferred", 9000}}));
  EXPECT_EQ(lines()[0].speed, 4000);
  EXPECT_EQ(lines()[0].lastTransferredSize, 9000);
}

TEST_F(CmFileModelTest, RemovingAFolderFoldsTheLinesOfItsRemovedFiles) {
  const auto remove = [this](const QString& path, bool dir) {
    send("remove", QJsonObject{{"id", 1}, {"connId", 7}, {"path", path}, {"dir", dir}});
  };
  remove("/d/a", false);
  remove("/d\\b", false);
  remove("/dx", false);  // a sibling whose name starts with the folder's
  remove("/d", false);   // the folder's own path
  send("create_dir", QJsonObject{{"id", 2}, {"connId", 7}, {"path", "/d/new"}, {"dir", true}});
  EXPECT_EQ(unread[7], 5);
  remove("/d", true);
  std::vector<QString> names;
  for (const CmFileLog& line : lines()) names.push_back(line.fileName);
  EXPECT_EQ(names, (std::vector<QString>{"/dx", "/d", "/d/new", "/d"}));  // the new folder's line stays
  EXPECT_EQ(unread[7], 5 - 2 + 1);
  EXPECT_EQ(lines().back().action, CmFileAction::remove);
  EXPECT_EQ(lines().back().state, JobState::done);

  // A count below the number folded is not lowered.
  unread[7] = 0;
  remove("/e/1", false);
  remove("/e/2", false);
  unread[7] = 1;
  remove("/e", true);
  EXPECT_EQ(unread[7], 2);
}

TEST_F(CmFileModelTest, TheLogTheUserLooksAtCountsNothingUnread) {
  viewing7 = true;
  send("transfer", transfer(1));
  send("create_dir", QJsonObject{{"id", 2}, {"connId", 7}, {"path", "/n"}});
  send("rename", QJsonObject{{"connId", 7}, {"path", "/n"}, {"newName", "m"}});
  send("remove", QJsonObject{{"id", 3}, {"connId", 7}, {"path", "/n"}, {"dir", true}});
  EXPECT_EQ(unread[7], 0);
  EXPECT_EQ(lines().size(), 4u);
  EXPECT_EQ(lines()[2].fileName, "/n -> m");
  EXPECT_EQ(lines()[2].id, 0);
  EXPECT_EQ(lines()[2].action, CmFileAction::rename);
  viewing7 = false;
  send("rename", QJsonObject{{"connId", 7}, {"path", "/m"}, {"newName", "k"}});
  EXPECT_EQ(unread[7], 1);
}

TEST_F(CmFileModelTest, CurrentLogIsTheChosenConnectionsOwnListFromTheNextTurn) {
  int switched = 0;
  Subscription heard = log.listenCurrent([&switched] { ++switched; });
  EXPECT_EQ(log.currentLog(), log.logOf(7));
  log.updateCurrentClientId(8);
  EXPECT_NE(log.logOf(8), nullptr);
  EXPECT_EQ(log.currentLog(), log.logOf(7));
  clock.advance(Millis(0));
  EXPECT_EQ(log.currentLog(), log.logOf(8));
  EXPECT_EQ(switched, 1);
  int refreshed = 0;
  Subscription lines8 = log.currentLog()->listen([&refreshed] { ++refreshed; });
  send("transfer", transfer(1, {{"connId", 8}}));
  EXPECT_EQ(log.currentLog()->rows().size(), 1u);
  EXPECT_GE(refreshed, 1);
}

TEST_F(CmFileModelTest, MalformedEventsAndUnknownConnectionsAreDroppedWithALine) {
  testkit::QtLogLines printed;
  log.onFileTransferLog({{"transfer", "{not json"}});
  send("transfer", transfer(1, {{"totalSize", "big"}}));
  send("transfer", transfer(2, {{"connId", 99}}));
  send("remove", QJsonObject{{"connId", 99}, {"path", "/x"}});
  send("rename", QJsonObject{{"connId", 7}, {"path", 5}});
  log.onFileTransferLog({{"create_dir", "[]"}});
  log.onFileTransferLog({{"name", "cm_file_transfer_log"}});
  EXPECT_TRUE(lines().empty());
  EXPECT_EQ(printed.startingWith("onFileTransferLog: ").size(), 2u);
  EXPECT_EQ(printed.startingWith("jobTable should not be null").size(), 2u);
  EXPECT_EQ(unread[7], 0);
}

}  // namespace
}  // namespace vantor::ui
