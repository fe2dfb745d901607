// test-label: ui
// The pane's file operations on the stand-in core: sending with refused names and the
// empty-folder passes both ways, renaming, and the delete flow's questions, counters, tick-all,
// Cancel, empty folders and skipped drives.
#include "ui/models/file_test_fixture.h"

#include <gtest/gtest.h>

namespace vantor::ui {
namespace {

namespace fake = testing::fake_core;

EntryPtr entry(const QString& path, const QString& name, int type) {
  auto made = std::make_shared<Entry>();
  made->path = path;
  made->name = name;
  made->entryType = type;
  return made;
}

std::vector<std::string> argsOf(const fake::Call& call, std::initializer_list<size_t> picked) {
  std::vector<std::string> out;
  for (size_t i : picked) out.push_back(call.args.at(i));
  return out;
}

class FileOperationsTest : public FileSessionTest {
 protected:
  FileController& local() { return model().localController(); }
  FileController& peer() { return model().remoteController(); }
  JobController& jobs() { return remote->jobController(); }
  const JobProgress& row(int64_t id) { return jobs().jobTable().rows().at(jobs().getJob(id)); }

  void showLocal(const QString& path, const std::vector<std::pair<QString, int>>& entries = {}) {
    fake::scriptRepliesFor("wire_session_read_local_dir_sync", {id, path.toStdString(), "false"},
                           {fake::ok({listingText(path, entries).toStdString()})});
    QCoro::Task<bool> opening = local().openDirectory(path);
    fake::settle();
    ASSERT_TRUE(fake::waitFor(std::move(opening)));
  }
  void showPeer(const QString& path, const std::vector<std::pair<QString, int>>& entries = {}) {
    QCoro::Task<bool> opening = peer().openDirectory(path);
    fake::settle();
    model().receiveFileDir(fileDirEvent(listingText(path, entries)));
    ASSERT_TRUE(fake::waitFor(std::move(opening)));
  }
  std::shared_ptr<SelectedItems> selection(bool isLocal, const EntryList& entries) {
    auto made = std::make_shared<SelectedItems>(isLocal);
    made->selectAll(entries);
    return made;
  }
};

TEST_F(FileOperationsTest, ARefusedDownloadNameBecomesAJobErrorAndTheRestIsSent) {
  showLocal("/dl");
  local().options().isWindows = true;  // a Windows download target refuses ":"
  EntryList picked = {entry("/r/a:b", "a:b", 4), entry("/r/ok.txt", "ok.txt", 4)};
  fake::waitFor(peer().sendFiles(*selection(false, picked), local().directoryData()));
  fake::settle();
  ASSERT_EQ(jobs().jobTable().rows().size(), 2u);
  const JobProgress& refused = jobs().jobTable().rows()[0];
  EXPECT_EQ(refused.state, JobState::error);
  EXPECT_EQ(refused.err, "Invalid file name: a:b");
  std::vector<fake::Call> sent = fake::callsOf("wire_session_send_files");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(argsOf(sent[0], {2, 3, 4, 6, 7}), (std::vector<std::string>{"/r/ok.txt", "/dl\\ok.txt", "0", "true", "false"}));
  EXPECT_TRUE(jobs().hasTransferConflictJob(jobs().jobTable().rows()[1].id));
  EXPECT_FALSE(jobs().hasTransferConflictJob(refused.id));

  // A selection of the other pane sends nothing.
  fake::waitFor(peer().sendFiles(*selection(true, picked), local().directoryData()));
  fake::settle();
  EXPECT_EQ(fake::callsOf("wire_session_send_files").size(), 1u);
}

// The other pane shows no folder yet (the peer never answered, or every load failed): there is
// nowhere to send to. Nothing goes to the core with a bare name, which it would take as relative
// to its own working folder; each entry ends as a failed job instead.
TEST_F(FileOperationsTest, NothingIsSentToAPaneThatShowsNoFolder) {
  struct Case {
    const char* name;
    bool fromPeer;
  };
  for (const Case& c : {Case{"download", true}, Case{"upload", false}}) {
    SCOPED_TRACE(c.name);
    const size_t before = jobs().jobTable().rows().size();
    FileController& from = c.fromPeer ? peer() : local();
    FileController& to = c.fromPeer ? local() : peer();
    ASSERT_TRUE(to.directory().value()->path.isEmpty());
    EntryList picked = {entry("/s/a.txt", "a.txt", 4), entry("/s/tree", "tree", 0)};
    QCoro::Task<> sending = from.sendFiles(*selection(!c.fromPeer, picked), to.directoryData());
    for (int i = 0; i < 20 && !sending.isReady(); ++i) fake::settle();
    EXPECT_TRUE(sending.isReady());
    EXPECT_TRUE(fake::callsOf("wire_session_send_files").empty());
    EXPECT_TRUE(fake::callsOf("wire_session_create_dir").empty());
    ASSERT_EQ(jobs().jobTable().rows().size(), before + 2);
    for (size_t i = before; i < before + 2; ++i) {
      EXPECT_EQ(jobs().jobTable().rows()[i].state, JobState::error);
      EXPECT_FALSE(jobs().jobTable().rows()[i].err.isEmpty());
    }
  }
}

TEST_F(FileOperationsTest, EmptyFoldersOfADownloadAreMadeOnlyFromPeerVersion133) {
  fake::scriptVersionNumbers({"1.3.2", "1.3.3"});
  showLocal("/tmp/vantor-dl-none");
  EntryList picked = {entry("/r/tree", "tree", 0)};
  remote->ffiModel().pi().version = "1.3.2";
  fake::waitFor(peer().sendFiles(*selection(false, picked), local().directoryData()));
  fake::settle();
  EXPECT_TRUE(fake::callsOf("wire_session_read_remote_empty_dirs_recursive_sync").empty());

  remote->ffiModel().pi().version = "1.3.3";
  QCoro::Task<> sending = peer().sendFiles(*selection(false, picked), local().directoryData());
  fake::settle();
  ASSERT_EQ(fake::callsOf("wire_session_read_remote_empty_dirs_recursive_sync").size(), 1u);
  model().receiveEmptyDirs({{"value", QString(R"({"path":"/r/tree","empty_dirs":[)") + listingText("/r/tree/e1") +
                                          "," + listingText("/r/tree/x/e2") + "]}"},
                            {"is_local", "false"}});
  for (int i = 0; i < 20 && !sending.isReady(); ++i) fake::settle();
  fake::waitFor(std::move(sending));
  fake::settle();
  std::vector<fake::Call> made = fake::callsOf("wire_session_create_dir");
  ASSERT_EQ(made.size(), 2u);
  EXPECT_EQ(argsOf(made[0], {2, 3}), (std::vector<std::string>{"/tmp/vantor-dl-none/tree/e1", "false"}));
  EXPECT_EQ(argsOf(made[1], {2, 3}), (std::vector<std::string>{"/tmp/vantor-dl-none/tree/x/e2", "false"}));
}

TEST_F(FileOperationsTest, AnUploadMakesTheFoldersEmptyFoldersOnThePeer) {
  showLocal("/src", {{"d", 0}});
  peer().options().isWindows = true;
  showPeer("C:\\dst");
  fake::scriptReplies("wire_session_read_local_empty_dirs_recursive_sync",
                      {fake::ok({("[" + listingText("/src/d/e") + "]").toStdString()})});
  EntryList picked = {local().directory().value()->entries[0]};
  fake::waitFor(local().sendFiles(*selection(true, picked), peer().directoryData()));
  fake::settle();
  std::vector<fake::Call> sent = fake::callsOf("wire_session_send_files");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(argsOf(sent[0], {2, 3, 6, 7}), (std::vector<std::string>{"/src/d", "C:\\dst\\d", "false", "true"}));
  std::vector<fake::Call> made = fake::callsOf("wire_session_create_dir");
  ASSERT_EQ(made.size(), 1u);
  EXPECT_EQ(argsOf(made[0], {2, 3}), (std::vector<std::string>{"C:\\dst\\d\\e", "true"}));
}

// Reading a large tree's empty folders takes a while; the user may open another folder (here the
// one being sent) meanwhile. The folders still go below the sent folder's copy on the peer.
TEST_F(FileOperationsTest, AnUploadsEmptyFoldersKeepTheirPlaceWhenThePaneMovesDuringTheRead) {
  showLocal("/src", {{"d", 0}});
  showPeer("/dst");
  fake::scriptReplies("wire_session_read_local_empty_dirs_recursive_sync", {});  // held until posted
  EntryList picked = {local().directory().value()->entries[0]};
  QCoro::Task<> sending = local().sendFiles(*selection(true, picked), peer().directoryData());
  fake::settle();
  std::vector<fake::Call> reads = fake::callsOf("wire_session_read_local_empty_dirs_recursive_sync");
  ASSERT_EQ(reads.size(), 1u);
  showLocal("/src/d", {{"e", 0}});
  const QString found = "[" + listingText("/src/d/e") + "," + listingText("/src/d/x/y") + "]";
  fake::post(reads[0].port, fake::ok({found.toStdString()}));
  for (int i = 0; i < 20 && !sending.isReady(); ++i) fake::settle();
  fake::waitFor(std::move(sending));
  fake::settle();
  std::vector<std::string> made;
  for (const fake::Call& call : fake::callsOf("wire_session_create_dir")) made.push_back(call.args[2]);
  EXPECT_EQ(made, (std::vector<std::string>{"/dst/d/e", "/dst/d/x/y"}));
}

TEST_F(FileOperationsTest, RenameRefusesTakenAndInvalidNamesAndClosesOnTheSameOrEmptyName) {
  showLocal("/w", {{"a.txt", 4}, {"b.txt", 4}});
  EntryPtr a = local().directory().value()->entries[0];
  struct Case {
    std::deque<QString> typed;
    QStringList errors;
    std::vector<std::string> renamedTo;
  };
  const std::vector<Case> cases = {
      {{""}, {}, {}},
      {{"a.txt"}, {}, {}},
      {{"b.txt", "a/b", "c.txt"}, {"Already exists", "Invalid file name"}, {"c.txt"}},
  };
  for (const Case& c : cases) {
    fake::reset();
    dialogs->renames = c.typed;
    dialogs->renameErrors.clear();
    fake::waitFor(local().renameAction(a, true));
    fake::settle();
    EXPECT_EQ(dialogs->renameErrors, c.errors);
    std::vector<std::string> renamed;
    for (const fake::Call& call : fake::callsOf("wire_session_rename_file")) {
      renamed.push_back(call.args[3]);
      EXPECT_EQ(argsOf(call, {2, 4}), (std::vector<std::string>{"/w/a.txt", "false"}));
    }
    EXPECT_EQ(renamed, c.renamedTo);
  }
  EXPECT_EQ(dialogs->asked.back(), "Rename a.txt");
}

class DeleteFlowTest : public FileOperationsTest {
 protected:
  // Runs the delete of `picked` on the peer's pane; `files` answers the recursive read of each
  // folder; each removal gets its result as the core would send it.
  void runDelete(const EntryList& picked, const std::vector<std::pair<QString, int>>& files) {
    QCoro::Task<> deleting = peer().removeAction(*selection(false, picked));
    for (int round = 0; round < 50 && !deleting.isReady(); ++round) {
      fake::settle();
      if (answerNextRead(files)) continue;
      std::vector<fake::Call> removes = fake::callsOf("wire_session_remove_file");
      if (removes.size() > answeredRemoves_ && model().jobResultListener().isWaiting()) {
        const fake::Call& removal = removes[answeredRemoves_++];
        model().jobResultListener().complete({{"id", QString::fromStdString(removal.args[1])},
                                              {"file_num", QString::fromStdString(removal.args[3])}});
      }
    }
    ASSERT_TRUE(deleting.isReady());
    fake::waitFor(std::move(deleting));
    fake::settle();
  }
  // Answers the next recursive read of a folder not yet answered with `files`; false when none waits.
  bool answerNextRead(const std::vector<std::pair<QString, int>>& files) {
    std::vector<fake::Call> reads = fake::callsOf("wire_session_read_dir_to_remove_recursive");
    if (reads.size() <= answeredReads_) return false;
    const fake::Call& read = reads[answeredReads_++];
    model().receiveFileDir(
        fileDirEvent(listingText(QString::fromStdString(read.args[2]), files, std::stoll(read.args[1])), "false"));
    return true;
  }
  std::vector<std::string> removedPaths() {
    std::vector<std::string> paths;
    for (const fake::Call& call : fake::callsOf("wire_session_remove_file")) paths.push_back(call.args[2] + "#" + call.args[3]);
    return paths;
  }
  size_t emptyDirRemovals() { return fake::callsOf("wire_session_remove_all_empty_dirs").size(); }

  size_t answeredReads_ = 0;
  size_t answeredRemoves_ = 0;
};

TEST_F(DeleteFlowTest, AFolderOfThreeFilesAsksThreeTimesThenRemovesItsFolders) {
  dialogs->answers = {{true, false}, {true, false}, {true, false}};
  runDelete({entry("/r/d", "d", 0)}, {{"a", 4}, {"b", 4}, {"c", 4}});
  EXPECT_EQ(dialogs->asked, QStringList({"Not an empty directory (1/3)", "Not an empty directory (2/3)",
                                         "Not an empty directory (3/3)"}));
  EXPECT_EQ(dialogs->contents[0], "Are you sure you want to delete the file of this directory?\n\n\n/r/d/a");
  EXPECT_EQ(removedPaths(), (std::vector<std::string>{"/r/d/a#0", "/r/d/b#1", "/r/d/c#2"}));
  ASSERT_EQ(emptyDirRemovals(), 1u);
  EXPECT_EQ(fake::callsOf("wire_session_remove_all_empty_dirs")[0].args[2], "/r/d");
  EXPECT_GE(dialogs->loading, 1);
}

TEST_F(DeleteFlowTest, TickAllWithOkDeletesTheRestUnaskedAndWithCancelEndsTheFolderDone) {
  struct Case {
    FileQuestionAnswer first;
    std::vector<std::string> removed;
    size_t emptyDirs;
  };
  const std::vector<Case> cases = {
      {{true, true}, {"/r/d/a#0", "/r/d/b#1", "/r/d/c#2"}, 1},
      {{false, true}, {}, 0},
  };
  for (const Case& c : cases) {
    fake::reset();
    answeredReads_ = answeredRemoves_ = 0;
    dialogs->asked.clear();
    dialogs->answers = {c.first};
    runDelete({entry("/r/d", "d", 0)}, {{"a", 4}, {"b", 4}, {"c", 4}});
    EXPECT_EQ(dialogs->asked.size(), 1);
    EXPECT_EQ(removedPaths(), c.removed);
    EXPECT_EQ(emptyDirRemovals(), c.emptyDirs);
    // Cancel ends the folder's job at once; after OK the core's results end it.
    if (c.first.decision == false) { EXPECT_EQ(jobs().jobTable().rows().back().state, JobState::done); }
  }
}

TEST_F(DeleteFlowTest, CancelSkipsOnlyThatFile) {
  dialogs->answers = {{false, false}, {true, false}, {false, false}};
  runDelete({entry("/r/d", "d", 0)}, {{"a", 4}, {"b", 4}, {"c", 4}});
  EXPECT_EQ(dialogs->asked.size(), 3);
  EXPECT_EQ(removedPaths(), (std::vector<std::string>{"/r/d/b#1"}));
  EXPECT_EQ(emptyDirRemovals(), 0u);
}

// A download that ends while the delete waits for a removal is no answer to that removal: the
// folder's empty folders go only after its last file's own result.
TEST_F(DeleteFlowTest, AnotherJobEndingDuringARemovalIsNotTakenForItsResult) {
  const int64_t download = jobs().addTransferJob("/r/big.iso", 10, true);
  dialogs->answers = {{true, false}, {true, false}};
  QCoro::Task<> deleting = peer().removeAction(*selection(false, {entry("/r/d", "d", 0)}));
  bool downloadEnded = false;
  for (int round = 0; round < 50 && !deleting.isReady(); ++round) {
    fake::settle();
    if (answerNextRead({{"a", 4}, {"b", 4}})) continue;
    std::vector<fake::Call> removes = fake::callsOf("wire_session_remove_file");
    if (removes.size() <= answeredRemoves_ || !model().jobResultListener().isWaiting()) continue;
    QVariantMap result;
    if (!downloadEnded) {
      downloadEnded = true;
      result = {{"id", QString::number(download)}, {"file_num", "1"}};
    } else {
      const fake::Call& removal = removes[answeredRemoves_++];
      result = {{"id", QString::fromStdString(removal.args[1])}, {"file_num", QString::fromStdString(removal.args[3])}};
    }
    fake::waitFor(jobs().jobDone(result));
  }
  ASSERT_TRUE(deleting.isReady());
  fake::waitFor(std::move(deleting));
  fake::settle();
  EXPECT_EQ(removedPaths(), (std::vector<std::string>{"/r/d/a#0", "/r/d/b#1"}));
  std::vector<std::string> order;
  for (const fake::Call& call : fake::journal()) {
    if (call.exportName == "wire_session_remove_file") order.push_back("remove " + call.args[2]);
    if (call.exportName == "wire_session_remove_all_empty_dirs") order.push_back("folders " + call.args[2]);
  }
  EXPECT_EQ(order, (std::vector<std::string>{"remove /r/d/a", "remove /r/d/b", "folders /r/d"}));
  EXPECT_EQ(row(download).state, JobState::done);
}

// A slow peer answers the first folder's last removal only after its wait ran out, while the
// second folder waits for its first file: that late result is no answer for the second folder,
// whose empty folders go only after its own last file.
TEST_F(DeleteFlowTest, ALateResultOfAnEarlierFolderDoesNotAnswerTheNextFolder) {
  dialogs->answers = std::deque<FileQuestionAnswer>(6, {true, false});
  QCoro::Task<> deleting =
      peer().removeAction(*selection(false, {entry("/r/A", "A", 0), entry("/r/B", "B", 0)}));
  std::optional<QVariantMap> late;
  for (int round = 0; round < 80 && !deleting.isReady(); ++round) {
    fake::settle();
    if (answerNextRead({{"a", 4}, {"b", 4}, {"c", 4}})) continue;
    std::vector<fake::Call> removes = fake::callsOf("wire_session_remove_file");
    if (removes.size() <= answeredRemoves_ || !model().jobResultListener().isWaiting()) continue;
    const fake::Call& removal = removes[answeredRemoves_];
    const QVariantMap result = {{"id", QString::fromStdString(removal.args[1])},
                                {"file_num", QString::fromStdString(removal.args[3])}};
    if (removal.args[2] == "/r/A/c" && !late) {
      late = result;
      ++answeredRemoves_;
      clock.advance(std::chrono::seconds(5));  // its wait runs out
    } else if (late && removal.args[2] == "/r/B/a") {
      fake::waitFor(jobs().jobDone(*std::exchange(late, std::nullopt)));
    } else {
      ++answeredRemoves_;
      fake::waitFor(jobs().jobDone(result));
    }
  }
  ASSERT_TRUE(deleting.isReady());
  fake::waitFor(std::move(deleting));
  fake::settle();
  std::vector<std::string> order;
  for (const fake::Call& call : fake::journal()) {
    if (call.exportName == "wire_session_remove_file") order.push_back("remove " + call.args[2]);
    if (call.exportName == "wire_session_remove_all_empty_dirs") order.push_back("folders " + call.args[2]);
  }
  EXPECT_EQ(order, (std::vector<std::string>{"remove /r/A/a", "remove /r/A/b", "remove /r/A/c", "remove /r/B/a",
                                             "remove /r/B/b", "remove /r/B/c", "folders /r/B"}));
}

TEST_F(DeleteFlowTest, AFolderOfEmptyFoldersIsAskedOnce) {
  dialogs->answers = {{true, false}};
  runDelete({entry("/r/hollow", "hollow", 0)}, {});
  EXPECT_EQ(dialogs->asked, QStringList({"Are you sure you want to delete this empty directory?"}));
  EXPECT_EQ(dialogs->contents, QStringList({"hollow"}));
  EXPECT_TRUE(removedPaths().empty());
  ASSERT_EQ(emptyDirRemovals(), 1u);
}

TEST_F(DeleteFlowTest, DrivesAreSkippedAndFilesAskedAlone) {
  dialogs->answers = {{true, false}};
  runDelete({entry("C:\\", "C:", 3), entry("/r/f.txt", "f.txt", 4)}, {});
  EXPECT_EQ(dialogs->asked, QStringList({"Are you sure you want to delete this file?"}));
  EXPECT_EQ(dialogs->contents, QStringList({"/r/f.txt"}));
  EXPECT_EQ(removedPaths(), (std::vector<std::string>{"/r/f.txt#0"}));
  EXPECT_TRUE(fake::callsOf("wire_session_read_dir_to_remove_recursive").empty());
}

TEST_F(DeleteFlowTest, AFailedFolderReadShowsTheErrorAndGoesOn) {
  dialogs->answers = {{true, false}};
  QCoro::Task<> deleting =
      peer().removeAction(*selection(false, {entry("/r/d", "d", 0), entry("/r/f.txt", "f.txt", 4)}));
  fake::settle();
  clock.advance(std::chrono::seconds(2));  // the folder read times out
  for (int i = 0; i < 20 && !deleting.isReady(); ++i) {
    fake::settle();
    if (model().jobResultListener().isWaiting()) model().jobResultListener().complete({{"file_num", "0"}});
  }
  ASSERT_TRUE(deleting.isReady());
  fake::waitFor(std::move(deleting));
  EXPECT_EQ(dialogs->errors, QStringList({"Failed to read dir, timeout"}));
  EXPECT_EQ(dialogs->asked, QStringList({"Are you sure you want to delete this file?"}));
}

}  // namespace
}  // namespace vantor::ui
