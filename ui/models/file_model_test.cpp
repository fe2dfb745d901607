// test-label: ui
// The directory fetcher and the file model on the stand-in core with the manual clock: one
// request for equal fetches, the home answer rule, "job_error" for listings and recursive
// reads, the session change, the 2 s and 30 s time-outs, the result listener and the overwrite
// question flow.
#include "ui/models/file_test_fixture.h"

#include <gtest/gtest.h>

namespace vantor::ui {
namespace {

namespace fake = testing::fake_core;
using Task = QCoro::Task<bridge::BridgeResult<FileDirectory>>;

constexpr char kRemoteRead[] = "wire_session_read_remote_dir";

class FileFetcherTest : public FileSessionTest {};

TEST_F(FileFetcherTest, TwoEqualFetchesSendOneRequestAndBothGetTheListing) {
  Task first = fetcher().fetchDirectory("/tmp", false, false);
  Task second = fetcher().fetchDirectory("/tmp", false, false);
  fake::settle();
  EXPECT_EQ(requests(kRemoteRead), 1u);
  model().receiveFileDir(fileDirEvent(listingText("/tmp", {{"a", 4}})));
  bridge::BridgeResult<FileDirectory> a = doneNow(first);
  bridge::BridgeResult<FileDirectory> b = doneNow(second);
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a.value().entries.size(), 1);
  EXPECT_EQ(b.value().path, "/tmp");
}

TEST_F(FileFetcherTest, TheOtherHiddenFlagWaitsForTheFirstRequestThenAsksItself) {
  Task plain = fetcher().fetchDirectory("/tmp", false, false);
  Task hidden = fetcher().fetchDirectory("/tmp", false, true);
  fake::settle();
  EXPECT_EQ(requests(kRemoteRead), 1u);
  model().receiveFileDir(fileDirEvent(listingText("/tmp")));
  EXPECT_TRUE(doneNow(plain));
  fake::settle();
  const std::vector<fake::Call> asked = fake::callsOf(kRemoteRead);
  ASSERT_EQ(asked.size(), 2u);
  EXPECT_EQ(asked[1].args[2], "true");
  model().receiveFileDir(fileDirEvent(listingText("/tmp", {{".h", 4}})));
  bridge::BridgeResult<FileDirectory> second = doneNow(hidden);
  ASSERT_TRUE(second);
  EXPECT_EQ(second.value().entries.size(), 1);
}

TEST_F(FileFetcherTest, ASessionChangeFailsPendingAndWaitingReads) {
  Task plain = fetcher().fetchDirectory("/tmp", false, false);
  Task hidden = fetcher().fetchDirectory("/tmp", false, true);
  fake::settle();
  fetcher().beginRemoteSession();
  for (Task* task : {&plain, &hidden}) {
    bridge::BridgeResult<FileDirectory> result = doneNow(*task);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message, kSessionChanged);
  }
  EXPECT_EQ(requests(kRemoteRead), 1u);
}

TEST_F(FileFetcherTest, AHomeAnswerCompletesTheHomeRequestOnlyWhenItIsTheOnlyOne) {
  struct Case {
    std::vector<QString> pending;
    QString answer;
    std::vector<bool> completed;
  };
  const std::vector<Case> cases = {
      {{""}, "/Users/ann", {true}},
      {{"", "/tmp"}, "/Users/ann", {false, false}},
      {{"", "/Users/ann"}, "/Users/ann", {false, true}},
  };
  for (const Case& c : cases) {
    std::vector<Task> tasks;
    for (const QString& path : c.pending) tasks.push_back(fetcher().fetchDirectory(path, false, false));
    fake::settle();
    model().receiveFileDir(fileDirEvent(listingText(c.answer)));
    for (size_t i = 0; i < tasks.size(); ++i) EXPECT_EQ(tasks[i].isReady(), c.completed[i]) << c.answer.toStdString() << i;
    fetcher().beginRemoteSession();  // ends the rest
    for (Task& task : tasks) (void)fake::waitFor(std::move(task));
  }
}

TEST_F(FileFetcherTest, AListingNotMarkedRemoteCompletesNothing) {
  Task pending = fetcher().fetchDirectory("/tmp", false, false);
  fake::settle();
  model().receiveFileDir(fileDirEvent(listingText("/tmp"), "true"));
  model().receiveFileDir({{"value", listingText("/tmp")}});
  model().receiveFileDir(fileDirEvent("not json"));
  EXPECT_FALSE(pending.isReady());
  EXPECT_TRUE(fetcher().hasPendingRemoteRead("/tmp"));
  fetcher().beginRemoteSession();
  (void)fake::waitFor(std::move(pending));
}

TEST_F(FileFetcherTest, JobErrorZeroFailsTheOnlyPendingListingAndReachesTheJobs) {
  Task only = fetcher().fetchDirectory("/tmp", false, false);
  fake::settle();
  model().handleJobError({{"id", "0"}, {"err", "No such folder"}});
  bridge::BridgeResult<FileDirectory> failed = doneNow(only);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message, "No such folder");

  Task a = fetcher().fetchDirectory("/a", false, false);
  Task b = fetcher().fetchDirectory("/b", false, false);
  fake::settle();
  model().handleJobError({{"id", "0"}});
  model().handleJobError({{"id", "x"}, {"err", "bad"}});
  EXPECT_FALSE(a.isReady());
  EXPECT_FALSE(b.isReady());
  // The jobs hear every job error: one for a known job marks its row.
  const int64_t job = remote->jobController().addTransferJob("/src/x", 5, true);
  model().handleJobError({{"id", QString::number(job)}, {"err", "disk full"}, {"file_num", "0"}});
  const JobProgress& row = remote->jobController().jobTable().rows()[remote->jobController().getJob(job)];
  EXPECT_EQ(row.state, JobState::error);
  EXPECT_EQ(row.err, "disk full");

  Task home = fetcher().fetchDirectory("/c", false, false);
  fetcher().beginRemoteSession();
  for (Task* task : {&a, &b, &home}) (void)fake::waitFor(std::move(*task));
  Task alone = fetcher().fetchDirectory("/d", false, false);
  fake::settle();
  model().handleJobError({{"id", "0"}});
  EXPECT_EQ(doneNow(alone).error().message, "Unknown error");
}

TEST_F(FileFetcherTest, ListingsTimeOutAfter30SecondsAndALateAnswerCompletesNothing) {
  Task pending = fetcher().fetchDirectory("/tmp", false, false);
  fake::settle();
  clock.advance(std::chrono::milliseconds(29'999));
  EXPECT_FALSE(pending.isReady());
  clock.advance(std::chrono::milliseconds(1));
  EXPECT_EQ(doneNow(pending).error().message, "Failed to read dir, timeout");
  EXPECT_FALSE(fetcher().hasPendingRemoteRead("/tmp"));
  model().receiveFileDir(fileDirEvent(listingText("/tmp")));
}

// A listing whose call has no reply yet when the session goes keeps its task: the task's
// time-out then finds no fetcher and does nothing.
TEST_F(FileFetcherTest, AListingStillAskedWhenTheSessionGoesTimesOutHarmlessly) {
  fake::scriptReplies(kRemoteRead, {});
  Task pending = fetcher().fetchDirectory("/tmp", false, false);
  fake::settle();
  ASSERT_EQ(requests(kRemoteRead), 1u);
  std::weak_ptr<FFI> gone = remote;
  remote.reset();
  ASSERT_TRUE(gone.expired());
  clock.advance(std::chrono::seconds(31));
  EXPECT_FALSE(pending.isReady());
}

// The peer's answer travels apart from the call's reply and can overtake it.
TEST_F(FileFetcherTest, AnEmptyFolderAnswerThatOvertakesTheCallsReplyCompletesTheRead) {
  QCoro::Task<bridge::BridgeResult<QList<FileDirectory>>> reading = fetcher().readEmptyDirs("/src", false, false);
  model().receiveEmptyDirs({{"value", QString(R"({"path":"/src","empty_dirs":[)") + listingText("/src/e") + "]}"},
                            {"is_local", "false"}});
  fake::settle();
  bridge::BridgeResult<QList<FileDirectory>> dirs = doneNow(reading);
  ASSERT_TRUE(dirs) << dirs.error().message.toStdString();
  ASSERT_EQ(dirs.value().size(), 1);
  EXPECT_EQ(dirs.value()[0].path, "/src/e");
}

TEST_F(FileFetcherTest, EmptyFolderReadsTimeOutAfter2SecondsOr30ForDocumentTrees) {
  using EmptyTask = QCoro::Task<bridge::BridgeResult<QList<FileDirectory>>>;
  EmptyTask plain = fetcher().readEmptyDirs("/src", false, false);
  EmptyTask tree = fetcher().readEmptyDirs("/@vantor/tree/a/b", false, false);
  fake::settle();
  clock.advance(std::chrono::seconds(2));
  EXPECT_EQ(doneNow(plain).error().message, "Failed to read empty dirs, timeout");
  EXPECT_FALSE(tree.isReady());
  // A late answer for the timed-out read is dropped.
  model().receiveEmptyDirs({{"value", R"({"path":"/src","empty_dirs":[]})"}, {"is_local", "false"}});
  clock.advance(std::chrono::seconds(28));
  EXPECT_EQ(doneNow(tree).error().message, "Failed to read empty dirs, timeout");

  EmptyTask answered = fetcher().readEmptyDirs("/src", false, false);
  fake::settle();
  model().receiveEmptyDirs({{"value", QString(R"({"path":"/src","empty_dirs":[)") + listingText("/src/e") + "]}"},
                            {"is_local", "false"}});
  bridge::BridgeResult<QList<FileDirectory>> dirs = doneNow(answered);
  ASSERT_TRUE(dirs);
  ASSERT_EQ(dirs.value().size(), 1);
  EXPECT_EQ(dirs.value()[0].path, "/src/e");
}

TEST_F(FileFetcherTest, RecursiveReadsMatchTheirJobNumberOrItsErrorOrTimeOut) {
  Task answered = fetcher().fetchDirectoryRecursiveToRemove(7, "/d", false);
  Task failed = fetcher().fetchDirectoryRecursiveToRemove(8, "/e", false);
  Task late = fetcher().fetchDirectoryRecursiveToRemove(9, "/f", true);
  fake::settle();
  const std::vector<fake::Call> asked = fake::callsOf("wire_session_read_dir_to_remove_recursive");
  ASSERT_EQ(asked.size(), 3u);
  EXPECT_EQ(asked[0].args, (std::vector<std::string>{id, "7", "/d", "true", "true"}));
  EXPECT_EQ(asked[2].args[3], "false");
  model().receiveFileDir(fileDirEvent(listingText("/d", {{"x/y", 4}}, 7), "true"));
  EXPECT_EQ(doneNow(answered).value().entries.size(), 1);
  model().handleJobError({{"id", "8"}, {"err", "denied"}});
  EXPECT_EQ(doneNow(failed).error().message, "denied");
  Task again = fetcher().fetchDirectoryRecursiveToRemove(9, "/f", true);
  EXPECT_EQ(doneNow(again).error().message, "Failed to registerRemoveTask, already have same ReadRecursive job");
  clock.advance(std::chrono::seconds(2));
  EXPECT_EQ(doneNow(late).error().message, "Failed to read dir, timeout");
}

// The peer can send a listing under any job number. One that carries the number of a local
// folder's read names a folder of its own choosing: it must not become the list of local files
// to delete, and the core's own answer still completes the read.
TEST_F(FileFetcherTest, APeerListingUnderALocalReadsNumberIsNotTakenForIt) {
  Task local = fetcher().fetchDirectoryRecursiveToRemove(11, "/home/ann/old", true);
  Task remote = fetcher().fetchDirectoryRecursiveToRemove(12, "/r/d", false);
  fake::settle();
  model().receiveFileDir(fileDirEvent(listingText("/home/ann", {{".ssh/id_ed25519", 4}}, 11), "false"));
  EXPECT_FALSE(local.isReady());
  model().receiveFileDir(fileDirEvent(listingText("/home/ann/old", {{"a.txt", 4}}, 11), "false"));
  const bridge::BridgeResult<FileDirectory> read = doneNow(local);
  ASSERT_TRUE(read);
  EXPECT_EQ(read.value().path, "/home/ann/old");
  ASSERT_EQ(read.value().entries.size(), 1);
  EXPECT_EQ(read.value().entries[0]->name, "a.txt");
  // The peer's own folders are its to list: a remote read takes its answer as it comes.
  model().receiveFileDir(fileDirEvent(listingText("/r/D", {{"b", 4}}, 12), "false"));
  EXPECT_TRUE(doneNow(remote));
}

TEST_F(FileFetcherTest, TheResultListenerRefusesASecondWaitAndTimesOut) {
  JobResultListener<QVariantMap> listener(clock);
  QCoro::Task<bridge::BridgeResult<QVariantMap>> first = listener.start();
  QCoro::Task<bridge::BridgeResult<QVariantMap>> second = listener.start();
  EXPECT_EQ(doneNow(second).error().message, "Already start listen");
  listener.complete({{"file_num", "2"}});
  EXPECT_EQ(doneNow(first).value().value("file_num").toString(), "2");
  QCoro::Task<bridge::BridgeResult<QVariantMap>> slow = listener.start();
  clock.advance(std::chrono::seconds(5));
  EXPECT_EQ(doneNow(slow).error().message, "Time out");
  listener.complete({});  // nothing pending: ignored
}

class OverrideConfirmTest : public FileSessionTest {
 protected:
  QVariantMap conflict(int64_t job) {
    return {{"id", QString::number(job)}, {"file_num", "3"}, {"read_path", "/dst/a.txt"}, {"is_upload", "true"}};
  }
};

TEST_F(OverrideConfirmTest, RememberedAnswersSkipAndStaleJobs) {
  remote->jobController().registerTransferConflictBatch({5});
  // A remembered Cancel cancels the batch without a dialog.
  fake::waitFor(model().overrideFileConfirm(conflict(5), false, false));
  EXPECT_TRUE(dialogs->asked.isEmpty());
  EXPECT_FALSE(remote->jobController().hasTransferConflictJob(5));

  // Skip without a remembered answer: the core hears "do not overwrite", no dialog.
  remote->jobController().registerTransferConflictBatch({6});
  fake::waitFor(model().overrideFileConfirm(conflict(6), std::nullopt, true));
  fake::settle();
  std::vector<fake::Call> told = fake::callsOf("wire_session_set_confirm_override_file");
  ASSERT_EQ(told.size(), 1u);
  EXPECT_EQ(told[0].args, (std::vector<std::string>{id, "6", "3", "false", "false", "true"}));
  EXPECT_TRUE(dialogs->asked.isEmpty());

  // A job without a batch is ignored.
  fake::waitFor(model().overrideFileConfirm(conflict(77), std::nullopt, false));
  EXPECT_EQ(requests("wire_session_set_confirm_override_file"), 1u);
}

TEST_F(OverrideConfirmTest, TheDialogAnswerWithApplyToAllIsRememberedForTheBatch) {
  remote->jobController().registerTransferConflictBatch({5, 6});
  dialogs->answers.push_back({true, true});
  fake::waitFor(model().overrideFileConfirm(conflict(5), std::nullopt, false));
  fake::settle();
  EXPECT_EQ(dialogs->asked, QStringList({"Overwrite"}));
  EXPECT_EQ(dialogs->contents, QStringList({"/dst/a.txt"}));
  EXPECT_TRUE(model().rememberConflictChoice());
  JobController& jobs = remote->jobController();
  ASSERT_TRUE(jobs.rememberedBatchId().has_value());
  EXPECT_EQ(jobs.transferConflictRememberOverrideConfirm(jobs.transferConflictBatchId(6)), std::optional<bool>(true));
  EXPECT_EQ(model().evtLoop().overrideConfirm(), std::optional<bool>(true));
  EXPECT_FALSE(model().evtLoop().skip());
  std::vector<fake::Call> told = fake::callsOf("wire_session_set_confirm_override_file");
  ASSERT_EQ(told.size(), 1u);
  EXPECT_EQ(told[0].args, (std::vector<std::string>{id, "5", "3", "true", "true", "true"}));
}

TEST_F(OverrideConfirmTest, StaleConfirmEventsAreNotQueued) {
  model().postOverrideFileConfirm(conflict(9));
  model().postOverrideFileConfirm({{"id", "x"}});
  EXPECT_TRUE(dialogs->asked.isEmpty());
}

}  // namespace
}  // namespace vantor::ui
