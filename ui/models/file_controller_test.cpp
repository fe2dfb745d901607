// test-label: ui
// The pane controller on the stand-in core with the manual clock: ".", "..", stale answers, the
// history walk, drive-list parents on a Windows peer, the peer's home learnt once, the folder
// and hidden-files setting kept per peer, and a saved folder that no longer exists.
#include "ui/models/file_test_fixture.h"

#include <gtest/gtest.h>

#include <limits>

namespace vantor::ui {
namespace {

namespace fake = testing::fake_core;

constexpr char kLocalRead[] = "wire_session_read_local_dir_sync";
constexpr char kRemoteRead[] = "wire_session_read_remote_dir";

class FileControllerTest : public FileSessionTest {
 protected:
  FileController& local() { return model().localController(); }
  FileController& peer() { return model().remoteController(); }

  // Every later local read of `path` answers this listing (or fails when `exists` is false).
  void localFolder(const QString& path, bool hidden = false, bool exists = true,
                   const std::vector<std::pair<QString, int>>& entries = {{"f.txt", 4}}) {
    fake::scriptRepliesFor(kLocalRead, {id, path.toStdString(), hidden ? "true" : "false"},
                           {exists ? fake::ok({listingText(path, entries).toStdString()})
                                   : fake::error("RESULT_ERROR", "No such file or directory")});
  }
  bool open(FileController& pane, const QString& path, bool isBack = false) {
    QCoro::Task<bool> opening = pane.openDirectory(path, isBack);
    fake::settle();
    return opening.isReady() && fake::waitFor(std::move(opening));
  }
  std::vector<std::string> lastArgs(const char* exportName) {
    std::vector<fake::Call> calls = fake::callsOf(exportName);
    return calls.empty() ? std::vector<std::string>{} : calls.back().args;
  }
  QString shown(FileController& pane) { return pane.directory().value()->path; }
};

TEST_F(FileControllerTest, DotRefreshesDotDotGoesUpAndTheBackFlagTakesThemLiterally) {
  for (const char* path : {"/a/b", "/a", "."}) localFolder(path);
  ASSERT_TRUE(open(local(), "/a/b"));
  EXPECT_EQ(local().history().value(), QStringList({""}));
  ASSERT_TRUE(open(local(), "."));
  EXPECT_EQ(lastArgs(kLocalRead)[1], "/a/b");
  EXPECT_EQ(local().history().value(), QStringList({""}));
  open(local(), "..");
  EXPECT_EQ(shown(local()), "/a");
  EXPECT_EQ(local().history().value(), QStringList({"", "/a/b"}));
  ASSERT_TRUE(open(local(), ".", true));
  EXPECT_EQ(lastArgs(kLocalRead)[1], ".");
}

TEST_F(FileControllerTest, OnlyTheNewestLoadChangesThePane) {
  QCoro::Task<bool> a = peer().openDirectory("/A");
  QCoro::Task<bool> b = peer().openDirectory("/B");
  fake::settle();
  model().receiveFileDir(fileDirEvent(listingText("/B")));
  model().receiveFileDir(fileDirEvent(listingText("/A")));
  EXPECT_TRUE(fake::waitFor(std::move(a)));
  EXPECT_TRUE(fake::waitFor(std::move(b)));
  EXPECT_EQ(shown(peer()), "/B");
}

TEST_F(FileControllerTest, GoBackWalksTheHistorySkippingTheCurrentPathAndStopsAtAnEmptyEntry) {
  for (const char* path : {"/A", "/B", "/C"}) localFolder(path);
  for (const char* path : {"/A", "/B", "/C"}) ASSERT_TRUE(open(local(), path));
  EXPECT_EQ(local().history().value(), QStringList({"", "/A", "/B"}));
  local().goBack();
  fake::settle();
  EXPECT_EQ(shown(local()), "/B");
  local().goBack();
  fake::settle();
  EXPECT_EQ(shown(local()), "/A");
  const size_t reads = fake::callsOf(kLocalRead).size();
  local().goBack();  // the empty entry ends the walk
  fake::settle();
  EXPECT_EQ(fake::callsOf(kLocalRead).size(), reads);
  EXPECT_TRUE(local().history().value().isEmpty());
}

TEST_F(FileControllerTest, WindowsPeerDrivesAndPosixRoot) {
  peer().options().isWindows = true;
  QCoro::Task<bool> drive = peer().openDirectory("/D:");
  fake::settle();
  EXPECT_EQ(lastArgs(kRemoteRead)[1], "D:\\");
  model().receiveFileDir(fileDirEvent(listingText("C:\\")));  // not the pending path: dropped
  fetcher().beginRemoteSession();
  fake::waitFor(std::move(drive));

  QCoro::Task<bool> root = peer().openDirectory("C:\\");
  fake::settle();
  model().receiveFileDir(fileDirEvent(listingText("C:\\", {{"Windows", 0}})));
  ASSERT_TRUE(fake::waitFor(std::move(root)));
  peer().goToParentDirectory();
  fake::settle();
  EXPECT_EQ(lastArgs(kRemoteRead)[1], "/");
  fetcher().beginRemoteSession();

  localFolder("/");
  ASSERT_TRUE(open(local(), "/"));
  local().goToParentDirectory();
  fake::settle();
  EXPECT_EQ(lastArgs(kLocalRead)[1], "/");
  EXPECT_EQ(fake::callsOf(kLocalRead).size(), 2u);
}

class WindowsDriveListTest : public FileControllerTest {
 protected:
  // The peer's pane shows its drive list: "/" with the drives under bare names ("C:").
  void showDrives() {
    peer().options().isWindows = true;
    QCoro::Task<bool> drives = peer().openDirectory("/");
    fake::settle();
    model().receiveFileDir(fileDirEvent(listingText("/", {{"C:", 3}, {"D:", 3}})));
    ASSERT_TRUE(fake::waitFor(std::move(drives)));
  }
};

// "C:" alone is the drive's current folder on Windows: the pane opens the drive's root.
TEST_F(WindowsDriveListTest, ADriveOpensAtItsRoot) {
  showDrives();
  QCoro::Task<bool> drive = peer().openDirectory(peer().directory().value()->entries[0]->path);
  fake::settle();
  EXPECT_EQ(lastArgs(kRemoteRead)[1], "C:\\");
  fetcher().beginRemoteSession();
  fake::waitFor(std::move(drive));
}

// Up at the drive list stays there: it is the top of a Windows peer's folders.
TEST_F(WindowsDriveListTest, TheDriveListIsItsOwnParent) {
  showDrives();
  peer().goToParentDirectory();
  fake::settle();
  EXPECT_EQ(lastArgs(kRemoteRead)[1], "/");
  fetcher().beginRemoteSession();
}

TEST_F(FileControllerTest, ThePeersHomeIsLearntOnceFromTheHomeAnswer) {
  QCoro::Task<bool> home = peer().openDirectory("");
  fake::settle();
  model().receiveFileDir(fileDirEvent(listingText("/home/ann", {{"docs", 0}})));
  ASSERT_TRUE(fake::waitFor(std::move(home)));
  EXPECT_EQ(peer().homePath(), "/home/ann");
  EXPECT_EQ(shown(peer()), "/home/ann");
  EXPECT_EQ(peer().directory().value()->entries[0]->path, "/home/ann/docs");
  model().receiveFileDir(fileDirEvent(listingText("/elsewhere")));
  EXPECT_EQ(peer().homePath(), "/home/ann");
}

TEST_F(FileControllerTest, AJobListingUpdatesTheJobAndLeavesThePaneAlone) {
  JobController& jobs = remote->jobController();
  const int64_t job = jobs.addTransferJob("/src", 0, true);
  int refreshed = 0;
  Subscription listening = jobs.jobTable().listen([&refreshed] { ++refreshed; });
  model().receiveFileDir(fileDirEvent(listingText("/src", {{"a", 4}, {"b", 4}}, job)));
  const JobProgress& row = jobs.jobTable().rows()[jobs.getJob(job)];
  EXPECT_EQ(row.totalSize, 20);
  EXPECT_EQ(row.fileCount, 2);
  EXPECT_EQ(refreshed, 1);
  EXPECT_EQ(shown(peer()), "");
  EXPECT_EQ(peer().homePath(), "");
}

// The peer's sizes can be anything a size can hold; their sum for the job stays at the limit.
TEST_F(FileControllerTest, AJobListingWhoseSizesAddUpBeyondTheLimitHoldsTheTotalAtTheLimit) {
  JobController& jobs = remote->jobController();
  const int64_t job = jobs.addTransferJob("/src", 0, true);
  const QString huge = QString::number(std::numeric_limits<int64_t>::max());
  const QString listing = QString(R"({"id":%1,"path":"/src","entries":[)"
                                  R"({"entry_type":4,"modified_time":0,"name":"a","size":%2},)"
                                  R"({"entry_type":4,"modified_time":0,"name":"b","size":%2}]})")
                              .arg(job)
                              .arg(huge);
  model().receiveFileDir(fileDirEvent(listing));
  const JobProgress& row = jobs.jobTable().rows()[jobs.getJob(job)];
  EXPECT_EQ(row.fileCount, 2);
  EXPECT_EQ(row.totalSize, std::numeric_limits<int64_t>::max());
}

TEST_F(FileControllerTest, TheSortColumnAndDirectionOutliveARefresh) {
  localFolder("/s", false, true, {{"small", 4}, {"dir", 0}, {"big", 4}});
  ASSERT_TRUE(open(local(), "/s"));
  int heard = 0;
  Subscription listening = local().directory().listen([&heard](const DirectoryPtr&) { ++heard; });
  local().changeSortStyle(SortBy::size, false);
  EXPECT_EQ(heard, 1);
  ASSERT_TRUE(open(local(), "."));
  EXPECT_EQ(local().sortBy().value(), SortBy::size);
  EXPECT_FALSE(local().sortAscending());
  EXPECT_EQ(local().directory().value()->entries[0]->name, "dir");
}

class PaneSettingsTest : public FileControllerTest {
 protected:
  void peerOption(const std::string& key, const std::string& value) {
    fake::scriptRepliesFor("wire_session_get_peer_option", {id, key}, {fake::ok({value})});
  }
  void runReady() {
    // The peer's pane asks for its home, which nobody answers here: its reads time out.
    QCoro::Task<> ready = model().onReadyTask();
    for (int i = 0; i < 1000 && !ready.isReady(); ++i) {
      fake::settle();
      clock.advance(std::chrono::milliseconds(100));
    }
    ASSERT_TRUE(ready.isReady());
    fake::waitFor(std::move(ready));
  }
};

TEST_F(PaneSettingsTest, CloseKeepsFolderAndHiddenFlagThatTheNextSessionStartsWith) {
  localFolder("/work");
  ASSERT_TRUE(open(local(), "/work"));
  local().options().showHidden = true;
  fake::waitFor(local().close());
  fake::settle();
  std::vector<fake::Call> saved = fake::callsOf("wire_session_peer_option");
  ASSERT_EQ(saved.size(), 2u);
  EXPECT_EQ(saved[0].args, (std::vector<std::string>{id, "local_dir", "/work"}));
  EXPECT_EQ(saved[1].args, (std::vector<std::string>{id, "local_show_hidden", "Y"}));
  EXPECT_EQ(shown(local()), "");

  peerOption("local_dir", "/work");
  peerOption("local_show_hidden", "Y");
  fake::scriptReplies("wire_main_get_home_dir", {fake::ok({std::string("/home/me")})});
  localFolder("/work", true);
  peer().options().home = "/r";  // the peer side is not under test here
  runReady();
  EXPECT_TRUE(local().options().showHidden);
  EXPECT_EQ(local().homePath(), "/home/me");
  EXPECT_EQ(shown(local()), "/work");
}

// A reconnection reads the saved settings again; the hidden-files choice made in this session is
// not saved yet and stays as the user left it.
TEST_F(PaneSettingsTest, AReconnectionKeepsTheHiddenFilesChoiceOfThisSession) {
  fake::scriptReplies("wire_main_get_home_dir", {fake::ok({std::string("/home/me")})});
  localFolder("/home/me");
  localFolder("/home/me", true);
  peer().options().home = "/r";
  runReady();
  ASSERT_FALSE(local().options().showHidden);
  local().toggleShowHidden();
  fake::settle();
  ASSERT_TRUE(local().options().showHidden);

  fake::scriptReplies("wire_main_get_home_dir", {fake::ok({std::string("/home/me")})});
  runReady();
  EXPECT_TRUE(local().options().showHidden) << "the choice outlives the reconnection";
  ASSERT_GE(lastArgs(kLocalRead).size(), 3u);
  EXPECT_EQ(lastArgs(kLocalRead)[1], "/home/me");
  EXPECT_EQ(lastArgs(kLocalRead)[2], "true") << "the reload lists the hidden files";
  EXPECT_EQ(shown(local()), "/home/me");
}

TEST_F(PaneSettingsTest, APaneThatNeverLoadedKeepsTheSavedFolder) {
  fake::waitFor(model().close());
  fake::settle();
  EXPECT_TRUE(fake::callsOf("wire_session_peer_option").empty());
}

// The peer never answered: the pane listed nothing, and the folder an earlier session saved
// stays for the next one. The hidden-files choice is still kept.
TEST_F(PaneSettingsTest, APaneWhoseLoadsAllFailedKeepsTheSavedFolder) {
  QCoro::Task<bool> opening = peer().openDirectory("/work");
  fake::settle();
  clock.advance(std::chrono::seconds(30));
  fake::settle();
  EXPECT_FALSE(fake::waitFor(std::move(opening)));
  peer().options().showHidden = true;
  fake::waitFor(peer().close());
  fake::settle();
  std::vector<fake::Call> saved = fake::callsOf("wire_session_peer_option");
  ASSERT_EQ(saved.size(), 1u);
  EXPECT_EQ(saved[0].args, (std::vector<std::string>{id, "remote_show_hidden", "Y"}));
}

TEST_F(PaneSettingsTest, AMissingSavedFolderFallsBackToHome) {
  peerOption("local_dir", "/gone");
  fake::scriptReplies("wire_main_get_home_dir", {fake::ok({std::string("/home/me")})});
  localFolder("/gone", false, false);
  localFolder("/home/me");
  runReady();
  EXPECT_EQ(shown(local()), "/home/me");
  std::vector<fake::Call> reads = fake::callsOf(kLocalRead);
  ASSERT_GE(reads.size(), 2u);
  EXPECT_EQ(reads[0].args[1], "/gone");
  EXPECT_EQ(reads[1].args[1], "/home/me");
}

TEST_F(PaneSettingsTest, AWindowsPeerPaneUsesWindowsRulesAndAsksForItsHome) {
  remote->ffiModel().pi().platform = "Windows";
  QCoro::Task<> ready = model().onReadyTask();
  for (int i = 0; i < 100 && !fetcher().hasPendingRemoteRead(""); ++i) {
    fake::settle();
    clock.advance(std::chrono::milliseconds(100));
  }
  EXPECT_TRUE(peer().options().isWindows);
  EXPECT_FALSE(local().options().isWindows);
  EXPECT_TRUE(fetcher().hasPendingRemoteRead(""));
  model().receiveFileDir(fileDirEvent(listingText("C:\\Users\\ann", {{"x", 4}})));
  EXPECT_EQ(peer().homePath(), "C:\\Users\\ann");
  EXPECT_EQ(peer().directory().value()->entries[0]->path, "C:\\Users\\ann\\x");
  for (int i = 0; i < 100 && !ready.isReady(); ++i) {
    fake::settle();
    clock.advance(std::chrono::milliseconds(100));
  }
  fake::waitFor(std::move(ready));
}

}  // namespace
}  // namespace vantor::ui
