// test-label: server
// End to end through a scripted peer and a fake connection manager: file-transfer sessions
// (listings, relayed downloads, one-way transfer, the remove log), the file clipboard and
// terminal sessions.

#include "libs/base/src/wire/codec.h"
#include "src/server/connection/file_clipboard.h"
#include "src/server/connection/file_traffic.h"
#include "src/server/connection/terminal_link.h"
#include "tests/fixtures/fake_manager.h"
#include "tests/fixtures/eventually.h"
#include "tests/fixtures/fake_read_job.h"

#include <nlohmann/json.hpp>

#include <filesystem>

namespace vantor::server {
namespace {

using testing::ManagerLink;
using testing::ServerTestPeer;
using testkit::eventually;
using zqh_common::Task;
namespace cfg = zqh_common::config;
using namespace std::chrono_literals;

class FileSession : public ManagerLink {
 protected:
  void TearDown() override {
    ManagerLink::TearDown();
    cfg::BUILTIN_SETTINGS.set("one-way-file-transfer", "");
  }
  std::unique_ptr<ServerTestPeer> file_session(const std::string& dir) {
    return session([dir](zqh::LoginRequest& lr) { lr.mutable_file_transfer()->set_dir(dir); });
  }
  void send(ServerTestPeer& peer, const zqh::Message& msg) {
    auto r = run(peer.send(msg));
    ASSERT_TRUE(r) << r.error().message;
  }
  void send_action(ServerTestPeer& peer, const zqh::FileAction& action) {
    zqh::Message msg;
    *msg.mutable_file_action() = action;
    send(peer, msg);
  }
  ConnId conn_id() {
    std::lock_guard lock(manager.mutex);
    return manager.senders.begin()->first;
  }
  std::filesystem::path dir = home.root() / "shared";
};

TEST_F(FileSession, LoginListsTheFolderAndADownloadIsRelayedUntilDone) {
  std::filesystem::create_directories(dir);
  auto peer = file_session(dir.string());
  ASSERT_TRUE(peer);
  ASSERT_TRUE(eventually([&] { return !manager.fs_requests<FsReadDir>().empty(); }));
  EXPECT_EQ(manager.fs_requests<FsReadDir>()[0].dir, dir.string());

  zqh::FileAction action;
  action.mutable_send()->set_id(9);
  action.mutable_send()->set_path((dir / "a.bin").string());
  send_action(*peer, action);
  ASSERT_TRUE(eventually([&] { return !manager.fs_requests<FsReadFile>().empty(); }));
  const auto id = conn_id();
  EXPECT_EQ(manager.fs_requests<FsReadFile>()[0].conn_id, id);

  zqh::FileDirectory files;
  files.set_id(9);
  files.set_path((dir / "a.bin").string());
  files.add_entries()->set_size(3);
  manager.send_all(CmReadJobInitResult{9, 0, false, id, EncodedDirectory{base::encode(files)}});
  manager.send_all(CmFileBlock{9, 0, "abc", false, id});
  manager.send_all(CmFileReadDone{9, 0, id});
  manager.send_all(CmFileBlock{9, 0, "late", false, id});  // after the end: dropped
  manager.send_all(CmAllFilesResult{10, id, "/nope", std::string("No such file or directory")});
  ASSERT_TRUE(wait_for(*peer, [](const zqh::Message& m) { return m.file_response().has_error(); }));

  std::vector<std::string> kinds;
  for (const auto& m : peer->seen) {
    if (!m.has_file_response()) continue;
    const auto& r = m.file_response();
    if (r.has_dir()) kinds.push_back("dir");
    if (r.has_block()) kinds.push_back("block:" + r.block().data());
    if (r.has_done()) kinds.push_back("done");
    if (r.has_error()) kinds.push_back("error:" + std::to_string(r.error().file_num()));
  }
  EXPECT_EQ(kinds, (std::vector<std::string>{"dir", "block:abc", "done", "error:-1"}));
}

// The local user switches file transfer off mid-session: the download in flight stops, and an
// upload that goes on fails at the peer and at the manager instead of looking finished at the
// peer while its file stays incomplete here; a new transfer is refused at once.
TEST_F(FileSession, TransfersStopWhenTheFilePermissionIsSwitchedOff) {
  auto peer = file_session("");
  ASSERT_TRUE(peer);
  zqh::FileAction download;
  download.mutable_send()->set_id(31);
  download.mutable_send()->set_path("/srv/a.bin");
  send_action(*peer, download);
  zqh::FileAction upload;
  upload.mutable_receive()->set_id(32);
  upload.mutable_receive()->set_path("/srv/in");
  upload.mutable_receive()->add_files()->set_name("b.bin");
  send_action(*peer, upload);
  ASSERT_TRUE(eventually([&] { return !manager.fs_requests<FsNewWrite>().empty(); }));
  const auto id = conn_id();
  zqh::FileDirectory files;
  files.set_id(31);
  files.add_entries()->set_size(6);
  manager.send_all(CmReadJobInitResult{31, 0, false, id, EncodedDirectory{base::encode(files)}});
  manager.send_all(CmFileBlock{31, 0, "abc", false, id});
  ASSERT_TRUE(wait_for(*peer, [](const zqh::Message& m) { return m.file_response().has_block(); }));

  manager.send_all(CmSwitchPermission{"file", false});
  ASSERT_TRUE(wait_for(*peer, [](const zqh::Message& m) {
    return m.misc().permission_info().permission() == zqh::PermissionInfo::File;
  }));
  manager.send_all(CmFileBlock{31, 0, "def", false, id});
  for (int i = 0; i < 2; ++i) {
    zqh::Message block;
    block.mutable_file_response()->mutable_block()->set_id(32);
    block.mutable_file_response()->mutable_block()->set_data("xyz");
    send(*peer, block);
  }
  zqh::Message done;
  done.mutable_file_response()->mutable_done()->set_id(32);
  send(*peer, done);
  download.mutable_send()->set_id(33);
  send_action(*peer, download);
  ASSERT_TRUE(send_and_sync(*peer, std::vector<zqh::Message>{}));

  std::vector<std::string> seen;  // after the first block
  bool after_block = false;
  for (const auto& m : peer->seen) {
    const auto& r = m.file_response();
    if (r.has_block()) seen.push_back(std::string(after_block ? "late " : "") + "block " + r.block().data());
    if (r.has_error()) seen.push_back("error " + std::to_string(r.error().id()) + ": " + r.error().error());
    after_block |= r.has_block();
  }
  const std::string refused = ": No permission of file transfer";
  EXPECT_EQ(seen, (std::vector<std::string>{"block abc", "error 31" + refused, "error 32" + refused, "error 33" + refused}));
  auto cancels = manager.fs_requests<FsCancelRead>();
  ASSERT_EQ(cancels.size(), 1u);
  EXPECT_EQ(cancels[0].id, 31);
  auto write_errors = manager.fs_requests<FsWriteError>();
  ASSERT_EQ(write_errors.size(), 1u) << "the upload fails once";
  EXPECT_EQ(write_errors[0].id, 32);
  EXPECT_TRUE(manager.fs_requests<FsWriteBlock>().empty());
  EXPECT_TRUE(manager.fs_requests<FsWriteDone>().empty()) << "an incomplete upload is never reported done";
  EXPECT_EQ(manager.fs_requests<FsReadFile>().size(), 1u) << "the new download was not started";
}

// The manager's window goes away mid-session: a download it was reading and every later request
// are answered with an error instead of leaving the peer's transfer waiting.
TEST_F(FileSession, RequestsFailAtThePeerOnceTheManagerIsGone) {
  auto peer = file_session("");
  ASSERT_TRUE(peer);
  zqh::FileAction download;
  download.mutable_send()->set_id(21);
  download.mutable_send()->set_path("/srv/a.bin");
  send_action(*peer, download);
  ASSERT_TRUE(eventually([&] { return !manager.fs_requests<FsReadFile>().empty(); }));
  {
    std::lock_guard lock(manager.mutex);
    manager.senders.clear();  // the link ends
  }
  ASSERT_TRUE(wait_for(*peer, [](const zqh::Message& m) { return m.file_response().has_error(); }));
  EXPECT_EQ(peer->seen.back().file_response().error().id(), 21);
  EXPECT_EQ(peer->seen.back().file_response().error().error(), kNoFileManager);

  zqh::FileAction list;
  list.mutable_read_dir()->set_path("/srv");
  send_action(*peer, list);
  zqh::FileAction create;
  create.mutable_create()->set_id(22);
  create.mutable_create()->set_path("/srv/new");
  send_action(*peer, create);
  ASSERT_TRUE(wait_for(*peer, [](const zqh::Message& m) { return m.file_response().error().id() == 22; }));
  std::vector<std::pair<int32_t, int32_t>> errors;  // (id, file number) after the download's
  for (size_t i = 0; i < peer->seen.size(); ++i) {
    const auto& r = peer->seen[i].file_response();
    if (r.has_error() && r.error().id() != 21) errors.emplace_back(r.error().id(), r.error().file_num());
  }
  EXPECT_EQ(errors, (std::vector<std::pair<int32_t, int32_t>>{{0, -1}, {22, 0}}));
}

TEST_F(FileSession, OneWayTransferRefusesChangesHereButStillLists) {
  cfg::BUILTIN_SETTINGS.set("one-way-file-transfer", "Y");
  auto peer = file_session("");
  ASSERT_TRUE(peer);
  zqh::FileAction create;
  create.mutable_create()->set_id(4);
  create.mutable_create()->set_path("/tmp/new");
  send_action(*peer, create);
  ASSERT_TRUE(wait_for(*peer, [](const zqh::Message& m) { return m.file_response().has_error(); }));
  EXPECT_EQ(peer->seen.back().file_response().error().error(), "one-way-file-transfer-tip");
  EXPECT_EQ(peer->seen.back().file_response().error().id(), 4);

  zqh::FileAction list;
  list.mutable_read_dir()->set_path("/tmp");
  send_action(*peer, list);
  ASSERT_TRUE(eventually([&] { return manager.fs_requests<FsReadDir>().size() == 2; }));
  EXPECT_TRUE(manager.fs_requests<FsCreateDir>().empty());
}

TEST_F(FileSession, RemovalsReachTheTransferLogAsOneDirectoryRecord) {
  auto peer = file_session("");
  ASSERT_TRUE(peer);
  zqh::FileAction remove_file;
  remove_file.mutable_remove_file()->set_id(5);
  remove_file.mutable_remove_file()->set_path("/srv/a/x.txt");
  send_action(*peer, remove_file);
  zqh::FileAction remove_dir;
  remove_dir.mutable_remove_dir()->set_id(5);
  remove_dir.mutable_remove_dir()->set_path("/srv/a");
  remove_dir.mutable_remove_dir()->set_recursive(true);
  send_action(*peer, remove_dir);
  ASSERT_TRUE(eventually([&] { return manager.fs_requests<FsRemoveDir>().size() == 1; }));
  EXPECT_EQ(manager.fs_requests<FsRemoveFile>().size(), 1u);
  ASSERT_TRUE(eventually([&] { return !manager.notices_of<CmFileTransferLog>().empty(); }));
  std::this_thread::sleep_for(1100ms);  // a later tick adds nothing
  auto logs = manager.notices_of<CmFileTransferLog>();
  ASSERT_EQ(logs.size(), 1u);
  EXPECT_EQ(logs[0].action, "remove");
  auto json = nlohmann::json::parse(logs[0].log);
  EXPECT_EQ(json["path"], "/srv/a");
  EXPECT_EQ(json["dir"], true);
  EXPECT_EQ(json["connId"], conn_id());
}

TEST_F(FileSession, APrintJobIsServedFromARemoteSessionOnTheFileTimer) {
  auto saved = file_job_services();
  file_job_services().take_print_job = [](const std::string& path) {
    return path == "job-1" ? std::optional<std::string>("%PDF-1.7") : std::nullopt;
  };
  file_job_services().new_read = [](const ReadJobRequest& r) -> zqh_common::Result<std::shared_ptr<ReadJob>> {
    zqh::FileDirectory files;
    files.set_id(r.request.id());
    files.add_entries()->set_size(r.data->size());
    return std::make_shared<testing::FakeReadJob>(files);
  };
  file_job_services().handle_read_jobs = [](ReadJobs& jobs, const std::function<void(zqh::Message)>& send) {
    zqh::Message block;
    block.mutable_file_response()->mutable_block()->set_id(jobs.front()->id());
    block.mutable_file_response()->mutable_block()->set_data("%PDF-1.7");
    send(block);
    jobs.clear();
    return zqh_common::Result<std::string>(std::string("{\"done\":true}"));
  };
  auto peer = session();
  ASSERT_TRUE(peer);
  zqh::FileAction print;
  print.mutable_send()->set_id(77);
  print.mutable_send()->set_path("job-1");
  print.mutable_send()->set_file_type(zqh::FileTransferSendRequest::Printer);
  send_action(*peer, print);
  const bool served = wait_for(*peer, [](const zqh::Message& m) { return m.file_response().has_block(); });
  file_job_services() = saved;
  ASSERT_TRUE(served);
  auto dir = std::find_if(peer->seen.begin(), peer->seen.end(), [](auto& m) { return m.file_response().has_dir(); });
  ASSERT_NE(dir, peer->seen.end()) << "the job's file list comes first";
  EXPECT_EQ(dir->file_response().dir().id(), 77);
  EXPECT_EQ(peer->seen.back().file_response().block().data(), "%PDF-1.7");
  ASSERT_TRUE(eventually([&] { return manager.notices_of<CmFileTransferLog>().size() >= 2; }));
  EXPECT_EQ(manager.notices_of<CmFileTransferLog>().back().log, "{\"done\":true}");
}

// The file clipboard of this machine, faked: what the peer sends is recorded; what the local
// clipboard produces is pushed into each connection's channel.
class FileClipboard : public FileSession {
 protected:
  void SetUp() override {
    FileSession::SetUp();
    saved_ = file_clipboard_service();
    file_clipboard_service().serve = [this](ConnId, const zqh::Cliprdr& c) {
      std::lock_guard lock(mutex);
      served.push_back(c.union_case());
      return zqh_common::Result<void>();
    };
    file_clipboard_service().open_channel = [this](ConnId) {
      auto [tx, rx] = make_channel<ClipboardFile>();
      std::lock_guard lock(mutex);
      local.emplace(std::move(tx));
      return std::optional<ChannelReceiver<ClipboardFile>>(std::move(rx));
    };
  }
  void TearDown() override {
    FileSession::TearDown();
    file_clipboard_service() = saved_;
  }
  std::unique_ptr<ServerTestPeer> remote_session() {
    return session([](zqh::LoginRequest& lr) {
      lr.set_version("1.4.0");
      lr.mutable_option()->set_enable_file_transfer(zqh::OptionMessage::Yes);
    });
  }
  void push_local(ClipboardFile::Kind kind, const zqh::Cliprdr& cliprdr) {
    std::lock_guard lock(mutex);
    local->send(ClipboardFile{kind, cliprdr, {}, {}, {}});
  }
  std::mutex mutex;
  std::vector<zqh::Cliprdr::UnionCase> served;
  std::optional<ChannelSender<ClipboardFile>> local;

 private:
  FileClipboardService saved_;
};

TEST_F(FileClipboard, OneWayTransferKeepsThisSidesFilesUnannounced) {
  cfg::BUILTIN_SETTINGS.set("one-way-file-transfer", "Y");
  auto peer = remote_session();
  ASSERT_TRUE(peer);
  zqh::Cliprdr list, request;
  list.mutable_format_list()->add_formats()->set_id(1);
  request.mutable_format_data_request()->set_requested_format_id(1);
  push_local(ClipboardFile::Kind::FormatList, list);
  push_local(ClipboardFile::Kind::FormatDataRequest, request);
  ASSERT_TRUE(wait_for(*peer, [](const zqh::Message& m) { return m.has_cliprdr(); }));
  EXPECT_TRUE(peer->seen.back().cliprdr().has_format_data_request()) << "the format list was dropped";

  // From the peer: its file list goes to the manager, requests for this side's data nowhere.
  zqh::Message files, asked, offered;
  auto* f = files.mutable_cliprdr()->mutable_files()->add_files();
  f->set_name("report.pdf");
  f->set_size(42);
  *asked.mutable_cliprdr() = request;
  *offered.mutable_cliprdr() = list;
  send(*peer, files);
  send(*peer, asked);
  send(*peer, offered);
  ASSERT_TRUE(eventually([&] {
    std::lock_guard lock(mutex);
    return !served.empty();
  }));
  {
    std::lock_guard lock(mutex);
    EXPECT_EQ(served, std::vector<zqh::Cliprdr::UnionCase>{zqh::Cliprdr::kFormatList});
  }
  auto announced = manager.notices_of<CmClipboardFiles>();
  ASSERT_EQ(announced.size(), 1u);
  EXPECT_EQ(announced[0].files, (std::vector<std::pair<std::string, uint64_t>>{{"report.pdf", 42}}));
}

TEST_F(FileClipboard, PeersBelowTheFileClipboardVersionAreNotRouted) {
  auto peer = session([](zqh::LoginRequest& lr) {
    lr.set_version("1.3.7");
    lr.mutable_option()->set_enable_file_transfer(zqh::OptionMessage::Yes);
  });
  ASSERT_TRUE(peer);
  zqh::Message offered, files;
  offered.mutable_cliprdr()->mutable_format_list()->add_formats()->set_id(1);
  auto* f = files.mutable_cliprdr()->mutable_files()->add_files();
  f->set_name("a");
  f->set_size(1);
  send(*peer, offered);
  send(*peer, files);  // handled after the offer: once it reached the manager, the offer was seen
  ASSERT_TRUE(eventually([&] { return !manager.notices_of<CmClipboardFiles>().empty(); }));
  std::lock_guard lock(mutex);
  EXPECT_TRUE(served.empty());
}

struct FakeTerminal : TerminalService {
  zqh_common::Result<std::optional<zqh::TerminalResponse>> handle_action(const zqh::TerminalAction& action) override {
    zqh::TerminalResponse r;
    r.mutable_opened()->set_terminal_id(action.open().terminal_id());
    r.mutable_opened()->set_success(true);
    return std::optional<zqh::TerminalResponse>(r);
  }
  void subscribe(const ConnHandle&) override {}
  void join() override { joined = true; }
  std::atomic<bool> joined = false;
};

class TerminalSessionTest : public ManagerLink {
 protected:
  void SetUp() override {
    ManagerLink::SetUp();
    saved_ = terminal_services();
    terminal_services().create_service = [this](const std::string&, bool, bool, const TerminalOwner&) {
      return zqh_common::Result<std::shared_ptr<TerminalService>>(std::shared_ptr<TerminalService>(terminal));
    };
  }
  void TearDown() override {
    ManagerLink::TearDown();
    terminal_services() = saved_;
  }
  std::shared_ptr<FakeTerminal> terminal = std::make_shared<FakeTerminal>();

 private:
  TerminalServices saved_;
};

TEST_F(TerminalSessionTest, ActionsAreAnsweredAndTheServiceStopsWithTheConnection) {
  auto peer = session([](zqh::LoginRequest& lr) { lr.mutable_terminal(); });
  ASSERT_TRUE(peer);
  zqh::Message open;
  open.mutable_terminal_action()->mutable_open()->set_terminal_id(1);
  ASSERT_TRUE(run(peer->send(open)));
  ASSERT_TRUE(wait_for(*peer, [](const zqh::Message& m) { return m.has_terminal_response(); }));
  EXPECT_TRUE(peer->seen.back().terminal_response().opened().success());
  peer.reset();
  EXPECT_TRUE(eventually([&] { return terminal->joined.load(); }));
}

// The local user switches the terminal off during the session: the peer's next actions are not
// run, and its terminal is told so instead of waiting for an answer.
TEST_F(TerminalSessionTest, ActionsAfterTheTerminalIsSwitchedOffAreRefusedToThePeer) {
  auto peer = session([](zqh::LoginRequest& lr) { lr.mutable_terminal(); });
  ASSERT_TRUE(peer);
  cfg::Config::set_option("enable-terminal", "N");
  zqh::Message open;
  open.mutable_terminal_action()->mutable_open()->set_terminal_id(3);
  ASSERT_TRUE(run(peer->send(open)));
  const bool answered = wait_for(*peer, [](const zqh::Message& m) { return m.has_terminal_response(); });
  cfg::Config::set_option("enable-terminal", "");
  ASSERT_TRUE(answered) << "the peer's terminal waits with no answer";
  const auto& error = peer->seen.back().terminal_response().error();
  EXPECT_EQ(error.terminal_id(), 3);
  EXPECT_EQ(error.message(), "No permission of terminal");
  EXPECT_FALSE(peer->seen.back().terminal_response().has_opened()) << "the service ran the action";
}

TEST_F(TerminalSessionTest, AUserModeServiceIsRefusedAtLogin) {
  auto saved = terminal_services().get_mode_flag;
  terminal_services().get_mode_flag = [](const std::string&) { return std::optional<bool>(true); };
  cfg::update_temporary_password();
  auto [peer, response] = login([](zqh::LoginRequest& lr) { lr.mutable_terminal()->set_service_id("ts_other"); },
                                cfg::get_temporary_password());
  terminal_services().get_mode_flag = saved;
  ASSERT_TRUE(response) << response.error().message;
  EXPECT_EQ(response->error(), "Terminal service user mismatch detected.");
  EXPECT_TRUE(run(peer->wait_closed()));
}

}  // namespace
}  // namespace vantor::server
