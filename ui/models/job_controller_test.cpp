// test-label: ui
// The jobs of a file transfer session on the stand-in core: ids, progress, done and error by
// kind, conflict batches and their cancel, the one-way tip, restored jobs and the row texts.
#include "ui/models/job_controller.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

#include <limits>

#include "tests/fixtures/ui_session_fixture.h"

namespace vantor::ui {
namespace {

namespace fake = testing::fake_core;
using testkit::SessionOnFakeCore;

struct Box {
  QString type, title, text;
};

class RecordingDialogs final : public JobDialogs {
 public:
  void showMsgBox(const QString& type, const QString& title, const QString& text, const QString&) override {
    boxes.push_back({type, title, text});
  }
  std::vector<Box> boxes;
};

class Waiter final : public JobResultWaiter {
 public:
  bool isWaiting() const override { return waiting; }
  void complete(const QVariantMap& result) override {
    waiting = false;
    results.push_back(result);
  }
  bool waiting = true;
  std::vector<QVariantMap> results;
};

QString json(const QJsonObject& object) {
  return QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact));
}

class JobControllerTest : public SessionOnFakeCore {
 protected:
  void SetUp() override {
    SessionOnFakeCore::SetUp();
    jobs.setTranslate([](const QString& key) { return "t:" + key; });
  }
  JobProgress& row(int64_t id) { return jobs.jobTable().rows().at(jobs.getJob(id)); }
  bool done(QVariantMap event) { return fake::waitFor(jobs.jobDone(std::move(event))); }

  RecordingDialogs dialogs;
  bool sessionAlive = true;
  JobController jobs{context, [this] { return session; },
                     [this]() -> JobDialogs* { return sessionAlive ? &dialogs : nullptr; }};
};

TEST_F(JobControllerTest, IdsComeFromTheCoreAndFallBackToTheLocalCounter) {
  EXPECT_EQ(jobs.addTransferJob("/a", 1, false), 1);  // the core answers nothing usable
  EXPECT_EQ(jobs.addTransferJob("/b", 1, false), 2);
  fake::scriptSyncFor("wire_main_get_common_sync", {"transfer-job-id"}, fake::syncText("41"));
  EXPECT_EQ(jobs.addDeleteFileJob("/c", 1, true), 41);
  // The counter is the window's: another session's controller shares it.
  fake::scriptSyncFor("wire_main_get_common_sync", {"transfer-job-id"}, fake::syncText("x"));
  JobController other{context, [this] { return session; }, [] { return nullptr; }};
  EXPECT_EQ(other.addTransferJob("/d", 1, false), 3);
  EXPECT_EQ(row(41).type, JobType::deleteFile);
  EXPECT_EQ(row(41).state, JobState::none);
  EXPECT_EQ(row(1).state, JobState::inProgress);
}

TEST_F(JobControllerTest, ProgressUpdatesTheRowAndMalformedEventsKeepWhatWasRead) {
  const int64_t id = jobs.addTransferJob("/src/big", 1000, false);
  int refreshed = 0;
  Subscription heard = jobs.jobTable().listen([&refreshed] { ++refreshed; });
  const QString text = QString::number(id);
  jobs.tryUpdateJobProgress({{"id", text}, {"file_num", "2"}, {"speed", "12.5"}, {"finished_size", "250"}});
  EXPECT_EQ(row(id).fileNum, 2);
  EXPECT_DOUBLE_EQ(row(id).speed, 12.5);
  EXPECT_EQ(row(id).finishedSize, 250);
  EXPECT_TRUE(row(id).reported);
  EXPECT_EQ(row(id).percentText(), "25%");
  EXPECT_EQ(refreshed, 1);

  testkit::QtLogLines log;
  jobs.tryUpdateJobProgress({{"id", text}, {"file_num", "3"}, {"speed", "fast"}, {"finished_size", "900"}});
  EXPECT_EQ(row(id).fileNum, 3);
  EXPECT_DOUBLE_EQ(row(id).speed, 12.5);
  EXPECT_EQ(row(id).finishedSize, 250);
  jobs.tryUpdateJobProgress({{"file_num", "3"}});
  EXPECT_EQ(log.startingWith("Failed to tryUpdateJobProgress, evt: ").size(), 2u);
}

TEST_F(JobControllerTest, JobDoneByKind) {
  const int64_t transfer = jobs.addTransferJob("/t", 500, false);
  const int64_t dir = jobs.addDeleteDirJob("/d", 0, true, 3);
  const int64_t file = jobs.addDeleteFileJob("/f", 5, true);
  jobs.registerTransferConflictBatch({transfer});

  // No row: refresh, and the id leaves its batch.
  jobs.registerTransferConflictBatch({77});
  EXPECT_TRUE(done({{"id", "77"}}));
  EXPECT_FALSE(jobs.hasTransferConflictJob(77));
  EXPECT_TRUE(done({{"id", "nope"}}));

  EXPECT_TRUE(done({{"id", QString::number(transfer)}, {"file_num", "4"}, {"speed", "9"}}));
  EXPECT_EQ(row(transfer).state, JobState::done);
  EXPECT_EQ(row(transfer).fileNum, 4);
  EXPECT_FALSE(jobs.hasTransferConflictJob(transfer));

  EXPECT_FALSE(done({{"id", QString::number(dir)}, {"file_num", "1"}}));
  EXPECT_EQ(row(dir).fileNum, 1);
  EXPECT_TRUE(done({{"id", QString::number(dir)}, {"file_num", "0"}}));  // stale
  EXPECT_EQ(row(dir).fileNum, 1);
  EXPECT_EQ(row(dir).state, JobState::none);
  EXPECT_TRUE(done({{"id", QString::number(dir)}, {"file_num", "2"}}));
  EXPECT_EQ(row(dir).state, JobState::done);

  // A delete the flow waits on answers through the listener and asks for no refresh.
  auto waiter = std::make_shared<Waiter>();
  jobs.setResultListener(waiter);
  EXPECT_FALSE(done({{"id", QString::number(file)}}));
  EXPECT_EQ(waiter->results.size(), 1u);
  EXPECT_EQ(row(file).state, JobState::done);
  EXPECT_TRUE(done({{"id", QString::number(file)}}));
}

TEST_F(JobControllerTest, AFetchAlreadyFailedStaysFailed) {
  const int64_t id = jobs.addTransferJob("/peer/x", 10, true);
  jobs.jobError({{"id", QString::number(id)}, {"err", "denied"}});
  EXPECT_TRUE(done({{"id", QString::number(id)}}));
  EXPECT_EQ(row(id).state, JobState::error);
  EXPECT_EQ(row(id).display(jobs.translate()), "t:Error");
}

TEST_F(JobControllerTest, ASkippedTransferIsDoneWithItsWholeSize) {
  const int64_t id = jobs.addTransferJob("/src/a", 300, false);
  jobs.registerTransferConflictBatch({id});
  jobs.jobError({{"id", QString::number(id)}, {"err", "skipped"}, {"file_num", "0"}});
  const JobProgress& skipped = row(id);
  EXPECT_EQ(skipped.state, JobState::done);
  EXPECT_EQ(skipped.err, "skipped");
  EXPECT_EQ(skipped.finishedSize, 300);
  EXPECT_EQ(skipped.display(jobs.translate()), "t:Skipped");
  EXPECT_FALSE(jobs.hasTransferConflictJob(id));
}

TEST_F(JobControllerTest, ACancelledBatchShowsCancelOnEveryRowAndCancelsEachJob) {
  const int64_t a = jobs.addTransferJob("/a", 10, false);
  const int64_t b = jobs.addTransferJob("/b", 10, false);
  const int64_t c = jobs.addTransferJob("/c", 10, false);
  const int64_t other = jobs.addTransferJob("/o", 10, false);
  jobs.registerTransferConflictBatch({a, b, c});
  jobs.registerTransferConflictBatch({other});
  jobs.rememberTransferConflictBatch(b, true);
  int refreshed = 0;
  Subscription heard = jobs.jobTable().listen([&refreshed] { ++refreshed; });

  fake::waitFor(jobs.cancelTransferConflictBatch(a));
  EXPECT_EQ(refreshed, 1);
  for (int64_t id : {a, b, c}) {
    EXPECT_EQ(row(id).display(jobs.translate()), "t:Cancel") << id;
    EXPECT_FALSE(jobs.hasTransferConflictJob(id));
  }
  EXPECT_EQ(jobs.rememberedBatchId(), std::nullopt);  // the batch has no jobs left
  EXPECT_TRUE(jobs.hasTransferConflictJob(other));
  EXPECT_EQ(row(other).state, JobState::inProgress);
  const std::vector<fake::Call> cancels = fake::callsOf("wire_session_cancel_job");
  ASSERT_EQ(cancels.size(), 3u);
  for (size_t i = 0; i < 3; ++i) EXPECT_EQ(cancels[i].args.at(1), QString::number(std::vector{a, b, c}[i]).toStdString());

  // The core's late error for a cancelled job changes nothing.
  jobs.jobError({{"id", QString::number(b)}, {"err", "cancelled by peer"}});
  EXPECT_EQ(row(b).display(jobs.translate()), "t:Cancel");
  EXPECT_EQ(row(b).state, JobState::done);
}

TEST_F(JobControllerTest, RememberedAnswerBelongsToItsBatchUntilTheBatchEmpties) {
  jobs.registerTransferConflictBatch({1, 2});
  jobs.registerTransferConflictBatch({3});
  jobs.rememberTransferConflictBatch(1, true);
  EXPECT_EQ(jobs.transferConflictRememberOverrideConfirm(jobs.transferConflictBatchId(2)), true);
  EXPECT_EQ(jobs.transferConflictRememberOverrideConfirm(jobs.transferConflictBatchId(3)), std::nullopt);
  jobs.unregisterTransferConflictJob(1);
  EXPECT_EQ(jobs.rememberedBatchId(), jobs.transferConflictBatchId(2));
  jobs.unregisterTransferConflictJob(2);
  EXPECT_EQ(jobs.rememberedBatchId(), std::nullopt);
  jobs.registerTransferConflictBatch({});
  jobs.registerTransferConflictBatch({3});  // a later batch takes the job over
  EXPECT_EQ(jobs.transferConflictBatchId(3), 3);  // the empty list took no number
}

TEST_F(JobControllerTest, OneWayTipAtMostOncePerThreeSecondsAndNotRightAfterOpening) {
  const QVariantMap tip{{"id", "5"}, {"err", "one-way-file-transfer-tip"}};
  jobs.jobError(tip);
  EXPECT_TRUE(dialogs.boxes.empty());
  clock.advance(Millis(3001));
  jobs.jobError(tip);
  ASSERT_EQ(dialogs.boxes.size(), 1u);
  EXPECT_EQ(dialogs.boxes[0].type, "custom-nocancel");
  EXPECT_EQ(dialogs.boxes[0].title, "Error");
  EXPECT_EQ(dialogs.boxes[0].text, "one-way-file-transfer-tip");
  clock.advance(Millis(2000));
  jobs.jobError(tip);
  EXPECT_EQ(dialogs.boxes.size(), 1u);
  clock.advance(Millis(1500));
  jobs.jobError(tip);
  EXPECT_EQ(dialogs.boxes.size(), 2u);
  clock.advance(Millis(5000));
  sessionAlive = false;  // no dialog manager once the session is gone
  jobs.jobError(tip);
  EXPECT_EQ(dialogs.boxes.size(), 2u);
  testkit::QtLogLines log;
  jobs.jobError({{"id", "x"}, {"err", "one-way-file-transfer-tip"}});
  EXPECT_EQ(log.startingWith("Ignore job error with invalid id: ").size(), 1u);
}

TEST_F(JobControllerTest, ARestoredJobIsPausedUntilResumedAndCountsItsFilesLater) {
  const QJsonObject saved{{"remote", "/peer/dir"}, {"to", "/home/me/dir"}, {"show_hidden", true},
                          {"file_num", 2},        {"is_remote", true},     {"id", 900}};
  fake::waitFor(jobs.restoreLastJob({{"value", json(saved)}}));
  ASSERT_EQ(jobs.jobTable().rows().size(), 1u);
  JobProgress& restored = jobs.jobTable().rows()[0];
  EXPECT_NE(restored.id, 900);  // not auto-started: a fresh id
  EXPECT_EQ(restored.state, JobState::paused);
  EXPECT_EQ(restored.jobName, "/peer/dir");
  EXPECT_EQ(restored.fileNum, 2);
  EXPECT_EQ(restored.display(jobs.translate()), "");
  EXPECT_EQ(restored.getStatus(jobs.translate()), "0/0 files");
  EXPECT_TRUE(jobs.hasTransferConflictJob(restored.id));
  const std::vector<fake::Call> added = fake::callsOf("wire_session_add_job");
  ASSERT_EQ(added.size(), 1u);
  EXPECT_EQ(added[0].args, (std::vector<std::string>{id, std::to_string(restored.id), "/peer/dir", "/home/me/dir",
                                                     "2", "true", "true"}));
  EXPECT_TRUE(fake::callsOf("wire_session_resume_job").empty());

  jobs.updateFolderFiles(
      {{"info", json({{"id", static_cast<qint64>(restored.id)}, {"num_entries", 5}, {"total_size", 4096.7}})}});
  EXPECT_EQ(restored.fileCount, 5);
  EXPECT_EQ(restored.totalSize, 4096);
  EXPECT_EQ(restored.getStatus(jobs.translate()), "2/5 files, 4.00 KB");

  jobs.resumeJob(restored.id);
  fake::settle();
  EXPECT_EQ(restored.state, JobState::inProgress);
  ASSERT_EQ(fake::callsOf("wire_session_resume_job").size(), 1u);
  testkit::QtLogLines log;
  jobs.resumeJob(12345);
  EXPECT_EQ(log.startingWith("jobId 12345 is not exists").size(), 1u);
}

// A folder total beyond what a size can hold stays at the limit instead of turning into garbage.
TEST_F(JobControllerTest, AFolderTotalOutOfRangeIsHeldAtTheLimit) {
  struct Case {
    double totalSize;
    int64_t expected;
  };
  const Case cases[] = {
      {1e30, std::numeric_limits<int64_t>::max()},
      {-1e30, std::numeric_limits<int64_t>::min()},
      {9223372036854775807.0, std::numeric_limits<int64_t>::max()},
  };
  const int64_t id = jobs.addTransferJob("/peer/dir", 0, true);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.totalSize);
    jobs.updateFolderFiles(
        {{"info", json({{"id", static_cast<qint64>(id)}, {"num_entries", 1}, {"total_size", c.totalSize}})}});
    EXPECT_EQ(row(id).totalSize, c.expected);
  }
}

// The core's saved jobs come in its transfer-job form; a fetch and a send are restored from it.
TEST_F(JobControllerTest, ARestoredJobInTheCoresOwnFormKeepsItsPathsAndDirection) {
  struct Case {
    bool isRemote;
    const char* name;
    std::vector<std::string> addJob;  // from, to, file number, hidden, remote
  };
  const Case cases[] = {
      {true, "/peer/big.bin", {"/peer/big.bin", "/home/me/big.bin", "3", "true", "true"}},
      {false, "/home/me/big.bin", {"/home/me/big.bin", "/peer/big.bin", "3", "true", "false"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.isRemote ? "fetch" : "send");
    jobs.jobTable().rows().clear();
    const size_t before = fake::callsOf("wire_session_add_job").size();
    const QJsonObject saved{{"connId", 0},           {"id", 2},         {"remote", "/peer/big.bin"},
                            {"dataSource", "/home/me/big.bin"}, {"showHidden", true}, {"fileNum", 3},
                            {"isRemote", c.isRemote}, {"finishedSize", 272629760}, {"totalSize", 1073741824}};
    fake::waitFor(jobs.restoreLastJob({{"value", json(saved)}}));
    ASSERT_EQ(jobs.jobTable().rows().size(), 1u);
    const JobProgress& restored = jobs.jobTable().rows()[0];
    EXPECT_EQ(restored.state, JobState::paused);
    EXPECT_EQ(restored.isRemote, c.isRemote);
    EXPECT_EQ(restored.jobName, c.name);
    EXPECT_EQ(restored.fileNum, 3);
    const std::vector<fake::Call> added = fake::callsOf("wire_session_add_job");
    ASSERT_EQ(added.size(), before + 1);
    std::vector<std::string> want{id, std::to_string(restored.id)};
    want.insert(want.end(), c.addJob.begin(), c.addJob.end());
    EXPECT_EQ(added.back().args, want);
  }
}

TEST_F(JobControllerTest, AnAutoStartedJobKeepsItsIdAddsNoRowAndResumes) {
  const QJsonObject saved{{"remote", "/peer/f"}, {"to", "/home/me/f"}, {"file_num", 0},
                          {"is_remote", false},  {"id", 900},          {"auto_start", true}};
  fake::waitFor(jobs.restoreLastJob({{"value", json(saved)}}));
  EXPECT_TRUE(jobs.jobTable().rows().empty());
  EXPECT_TRUE(jobs.hasTransferConflictJob(900));
  const std::vector<fake::Call> added = fake::callsOf("wire_session_add_job");
  ASSERT_EQ(added.size(), 1u);
  EXPECT_EQ(added[0].args.at(2), "/home/me/f");  // a send: from here to the peer
  EXPECT_EQ(added[0].args.at(3), "/peer/f");
  const std::vector<fake::Call> resumed = fake::callsOf("wire_session_resume_job");
  ASSERT_EQ(resumed.size(), 1u);
  EXPECT_EQ(resumed[0].args.at(1), "900");
}

TEST_F(JobControllerTest, TextsOfARow) {
  const TranslateFn tr = jobs.translate();
  struct Case {
    JobProgress row;
    QString percent;
    QString status;
  };
  const std::vector<Case> cases = {
      {{.type = JobType::transfer, .state = JobState::inProgress, .totalSize = 0}, "0%", "0/0 files"},
      {{.type = JobType::transfer, .state = JobState::inProgress, .reported = true, .fileNum = 0,
        .finishedSize = 1024, .totalSize = 3072, .fileCount = 2},
       "33%",
       "1/2 files, 1.00 KB / 3.00 KB"},
      {{.type = JobType::transfer, .state = JobState::done, .finishedSize = 10, .totalSize = 2048, .fileCount = 3},
       "0%",
       "t:Finished, 3/3 files, 2.00 KB"},
      {{.type = JobType::transfer, .state = JobState::done, .totalSize = 1024, .fileCount = 1, .err = "cancel"},
       "0%",
       "t:Cancel, 1/1 files, 1.00 KB"},
      {{.type = JobType::transfer, .state = JobState::error, .reported = true, .fileNum = 5, .fileCount = 2},
       "0%",
       "t:Error, 2/2 files"},
      {{.type = JobType::transfer, .state = JobState::error, .reported = true,
        .fileNum = std::numeric_limits<int64_t>::max(), .fileCount = 2},
       "0%",
       "t:Error, 2/2 files"},
      {{.type = JobType::deleteFile, .state = JobState::error, .err = "cancel"}, "0%", "t:Cancel"},
      {{.type = JobType::deleteFile, .state = JobState::none}, "0%", "t:Waiting"},
      {{.type = JobType::deleteDir, .state = JobState::none, .reported = true, .fileNum = 0, .totalSize = 2048,
        .fileCount = 4},
       "0%",
       "1/4 files, 2.00 KB"},
      {{.type = JobType::deleteDir, .state = JobState::done, .totalSize = 0, .fileCount = 4}, "0%",
       "t:Finished 4/4 files"},
  };
  for (const Case& c : cases) {
    JobProgress row = c.row;
    EXPECT_EQ(row.percentText(), c.percent) << c.status.toStdString();
    EXPECT_EQ(row.getStatus(tr), c.status);
  }
  JobProgress half{.finishedSize = 1, .totalSize = 2};
  EXPECT_EQ(half.percentText(), "50%");
}

TEST_F(JobControllerTest, DeleteFlowEndsJobsThroughStatusUpdates) {
  const int64_t dir = jobs.addDeleteDirJob("/d", 0, false, 3);
  const int64_t file = jobs.addDeleteFileJob("/f", 1, false);
  jobs.updateJobStatus(dir, 1);
  EXPECT_EQ(row(dir).state, JobState::error);
  EXPECT_EQ(row(dir).err, "cancel");
  EXPECT_EQ(row(dir).fileNum, 1);
  jobs.updateJobStatus(file, std::nullopt, JobState::done);
  EXPECT_EQ(row(file).state, JobState::done);
  EXPECT_EQ(row(file).display(jobs.translate()), "t:Cancel");
  auto waiter = std::make_shared<Waiter>();
  jobs.setResultListener(waiter);
  jobs.jobError({{"id", QString::number(dir)}, {"err", "busy"}, {"file_num", "2"}});
  EXPECT_EQ(waiter->results.size(), 1u);
  EXPECT_EQ(row(dir).fileNum, 2);
  EXPECT_EQ(row(dir).err, "busy");
}

TEST(TransferJobSerdeData, ReadsTheSavedRecordLeniently) {
  const TransferJobSerdeData full = TransferJobSerdeData::fromJson(
      {{"connId", 3}, {"id", "17"}, {"dataSource", "/x"}, {"isRemote", true}, {"totalSize", 10}, {"finishedSize", 4},
       {"transferred", 6}, {"done", false}, {"cancel", true}, {"error", "e"}});
  EXPECT_EQ(full.connId, 3);
  EXPECT_EQ(full.id, 17);
  EXPECT_EQ(full.dataSource, "/x");
  EXPECT_TRUE(full.isRemote);
  EXPECT_EQ(full.totalSize, 10);
  EXPECT_EQ(full.finishedSize, 4);
  EXPECT_EQ(full.transferred, 6);
  EXPECT_TRUE(full.cancel);
  EXPECT_EQ(full.error, "e");
  EXPECT_EQ(TransferJobSerdeData::fromJson({{"id", 9}}).id, 9);
  const TransferJobSerdeData empty = TransferJobSerdeData::fromJson({{"id", "x"}});
  EXPECT_EQ(empty.id, 0);
  EXPECT_EQ(empty.connId, 0);
  EXPECT_FALSE(empty.done);
  EXPECT_TRUE(empty.dataSource.isEmpty());
}

}  // namespace
}  // namespace vantor::ui
