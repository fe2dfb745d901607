// test-label: server
// File-transfer traffic of a connection: relayed read jobs and their stale traffic, the
// one-way rule, local read jobs, and the batched remove log.

#include "src/server/connection/file_traffic.h"

#include "libs/base/src/wire/codec.h"
#include "libs/zqh_common/src/config/options.h"
#include "tests/fixtures/fake_read_job.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace vantor::server {
namespace {

namespace cfg = zqh_common::config;
using testing::FakeReadJob;
using namespace std::chrono_literals;

zqh::FileDirectory directory(int32_t id, const std::string& path, std::vector<std::pair<std::string, uint64_t>> entries) {
  zqh::FileDirectory dir;
  dir.set_id(id);
  dir.set_path(path);
  for (auto& [name, size] : entries) {
    auto* e = dir.add_entries();
    e->set_name(name);
    e->set_size(size);
    e->set_entry_type(zqh::File);
  }
  return dir;
}

zqh::FileAction send_action(int32_t id, const std::string& path,
                            zqh::FileTransferSendRequest::FileType type = zqh::FileTransferSendRequest::Generic) {
  zqh::FileAction a;
  a.mutable_send()->set_id(id);
  a.mutable_send()->set_path(path);
  a.mutable_send()->set_file_type(type);
  return a;
}

class FileTrafficTest : public ::testing::Test {
 protected:
  static constexpr ConnId kConn = 7;

  void SetUp() override {
    saved_ = file_job_services();
    FileTrafficLinks links;
    links.conn_id = kConn;
    links.send = [this](zqh::Message m) { sent.push_back(std::move(m)); };
    links.to_cm = [this](ToCm item) { to_cm.push_back(std::move(item)); };
    links.audit = [this](FileAuditType type, const zqh::FileDirectory& dir) { audits.emplace_back(type, dir.path()); };
    links.manager_gone = [this] { return manager_gone; };
    traffic.emplace(std::move(links));
  }
  void TearDown() override {
    file_job_services() = saved_;
    cfg::BUILTIN_SETTINGS.set("one-way-file-transfer", "");
  }

  // Hands a read job to the manager, as the peer's `send` does.
  void start_relayed(int32_t id) {
    traffic->on_file_action(send_action(id, "/home/u/docs"), 1'003'000);
    ASSERT_TRUE(traffic->is_pending(id));
  }
  template <class T>
  std::vector<T> fs_requests() {
    std::vector<T> out;
    for (auto& item : to_cm) {
      if (auto* fs = std::get_if<CmFs>(&item)) {
        if (auto* r = std::get_if<T>(&fs->request)) out.push_back(*r);
      }
    }
    return out;
  }
  std::vector<CmFileTransferLog> logs() {
    std::vector<CmFileTransferLog> out;
    for (auto& item : to_cm) {
      if (auto* log = std::get_if<CmFileTransferLog>(&item)) out.push_back(*log);
    }
    return out;
  }

  std::vector<zqh::Message> sent;
  std::vector<ToCm> to_cm;
  std::vector<std::pair<FileAuditType, std::string>> audits;
  bool manager_gone = false;
  std::optional<FileTraffic> traffic;

 private:
  FileJobServices saved_;
};

TEST_F(FileTrafficTest, RelayedReadJobReachesThePeerUntilItEnds) {
  start_relayed(3);
  auto read = fs_requests<FsReadFile>();
  ASSERT_EQ(read.size(), 1u);
  EXPECT_EQ(read[0].path, "/home/u/docs");
  EXPECT_EQ(read[0].conn_id, kConn);
  EXPECT_TRUE(read[0].overwrite_detection) << "peers from 1.1.10 on get overwrite detection";

  auto dir = directory(3, "/home/u/docs", {{"a.txt", 5}});
  EXPECT_TRUE(traffic->relay(CmReadJobInitResult{3, 0, false, kConn, EncodedDirectory{base::encode(dir)}}));
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].file_response().dir().entries(0).name(), "a.txt");
  EXPECT_EQ(audits, (std::vector<std::pair<FileAuditType, std::string>>{{FileAuditType::Send, "/home/u/docs"}}));
  EXPECT_TRUE(traffic->file_transferred());

  // A digest keeps the job: blocks still pass afterwards.
  traffic->relay(CmFileDigest{3, 0, 1700, 5, true, kConn});
  traffic->relay(CmFileBlock{3, 0, "hello", false, kConn});
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_EQ(sent[1].file_response().digest().file_size(), 5u);
  EXPECT_TRUE(sent[1].file_response().digest().is_resume());
  EXPECT_EQ(sent[2].file_response().block().data(), "hello");

  traffic->relay(CmFileReadDone{3, 0, kConn});
  ASSERT_EQ(sent.size(), 4u);
  EXPECT_EQ(sent[3].file_response().done().id(), 3);
  // After the end, stale traffic of the job is dropped.
  traffic->relay(CmFileBlock{3, 0, "late", false, kConn});
  traffic->relay(CmFileReadDone{3, 0, kConn});
  traffic->relay(CmFileDigest{3, 0, 1, 1, false, kConn});
  traffic->relay(CmReadJobInitResult{3, 0, false, kConn, EncodedDirectory{base::encode(dir)}});
  EXPECT_EQ(sent.size(), 4u);
}

TEST_F(FileTrafficTest, FailedReadJobAnswersAnErrorAndDropsTheRest) {
  struct Case {
    const char* name;
    DirectoryResult result;
    std::string expected_error;
  };
  const Case cases[] = {
      {"manager error", std::string("validation failed: no such file"), "validation failed: no such file"},
      {"bytes that are no FileDirectory", EncodedDirectory{std::string("\x0a\xff", 2)}, "internal error"},
  };
  int32_t id = 10;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    sent.clear();
    start_relayed(++id);
    traffic->relay(CmReadJobInitResult{id, 0, false, kConn, c.result});
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].file_response().error().error(), c.expected_error);
    EXPECT_EQ(sent[0].file_response().error().file_num(), 0);
    EXPECT_FALSE(traffic->is_pending(id));
    traffic->relay(CmFileBlock{id, 0, "x", false, kConn});
    EXPECT_EQ(sent.size(), 1u);
  }

  sent.clear();
  start_relayed(20);
  traffic->relay(CmFileReadError{20, 4, "permission denied", kConn});
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].file_response().error().file_num(), 4);
  traffic->relay(CmFileReadError{20, 4, "again", kConn});
  EXPECT_EQ(sent.size(), 1u) << "a second error for an ended job is dropped";
}

TEST_F(FileTrafficTest, ResultsForUnknownJobsOrOtherConnectionsAreDropped) {
  auto dir = directory(5, "/x", {});
  EXPECT_TRUE(traffic->relay(CmReadJobInitResult{5, 0, false, kConn, EncodedDirectory{base::encode(dir)}}));
  start_relayed(6);
  EXPECT_TRUE(traffic->relay(CmFileBlock{6, 0, "other's", false, kConn + 1}));
  EXPECT_TRUE(sent.empty());
  EXPECT_FALSE(traffic->relay(CmChatMessage{"hi"}));
}

TEST_F(FileTrafficTest, AllFilesFailuresCarryFileNumMinusOne) {
  traffic->relay(CmAllFilesResult{8, kConn, "/srv", std::string("too many files")});
  traffic->relay(CmAllFilesResult{8, kConn, "/srv", EncodedDirectory{std::string("\x0a\xff", 2)}});
  traffic->relay(CmAllFilesResult{8, kConn, "/srv", EncodedDirectory{base::encode(directory(8, "/srv", {{"a", 1}}))}});
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_EQ(sent[0].file_response().error().error(), "too many files");
  EXPECT_EQ(sent[0].file_response().error().file_num(), -1);
  EXPECT_TRUE(sent[1].file_response().error().error().starts_with("deserialize failed for /srv: "))
      << sent[1].file_response().error().error();
  EXPECT_EQ(sent[1].file_response().error().file_num(), -1);
  EXPECT_EQ(sent[2].file_response().dir().entries_size(), 1);
}

TEST_F(FileTrafficTest, CancelStopsTheRelayAndConfirmsGoToTheRightJob) {
  start_relayed(30);
  zqh::FileAction confirm;
  confirm.mutable_send_confirm()->set_id(30);
  confirm.mutable_send_confirm()->set_offset_blk(4);
  traffic->on_file_action(confirm, 1'003'000);
  ASSERT_EQ(fs_requests<FsSendConfirmForRead>().size(), 1u);
  EXPECT_EQ(fs_requests<FsSendConfirmForRead>()[0].offset_blk, 4u);

  zqh::FileAction cancel;
  cancel.mutable_cancel()->set_id(30);
  traffic->on_file_action(cancel, 1'003'000);
  EXPECT_EQ(fs_requests<FsCancelRead>().size(), 1u);
  traffic->relay(CmFileBlock{30, 0, "late", false, kConn});
  EXPECT_TRUE(sent.empty());

  // An id this side does not read is an upload: the manager's write job gets it.
  confirm.mutable_send_confirm()->set_id(31);
  traffic->on_file_action(confirm, 1'003'000);
  auto forwarded = fs_requests<FsSendConfirm>();
  ASSERT_EQ(forwarded.size(), 1u);
  auto msg = base::parse<zqh::Message>(forwarded[0].message);
  ASSERT_TRUE(msg);
  EXPECT_EQ(msg.value->file_action().send_confirm().id(), 31);
  cancel.mutable_cancel()->set_id(31);
  traffic->on_file_action(cancel, 1'003'000);
  EXPECT_EQ(fs_requests<FsCancelWrite>().size(), 1u);
}

TEST_F(FileTrafficTest, OneWayTransferRefusesWhatWouldLeaveOrChangeThisDevice) {
  struct Case {
    const char* name;
    zqh::FileAction action;
    bool refused;
  };
  auto make = [](auto fill) {
    zqh::FileAction a;
    fill(a);
    return a;
  };
  const Case cases[] = {
      {"send", send_action(1, "/f"), true},
      {"create", make([](auto& a) { a.mutable_create()->set_id(2); }), true},
      {"remove_dir", make([](auto& a) { a.mutable_remove_dir()->set_id(3); }), true},
      {"remove_file", make([](auto& a) { a.mutable_remove_file()->set_id(4); }), true},
      {"rename", make([](auto& a) { a.mutable_rename()->set_id(5); }), true},
      {"read_dir", make([](auto& a) { a.mutable_read_dir()->set_path("/"); }), false},
      {"receive", make([](auto& a) { a.mutable_receive()->set_id(6); }), false},
      {"all_files", make([](auto& a) { a.mutable_all_files()->set_id(7); }), false},
      {"cancel", make([](auto& a) { a.mutable_cancel()->set_id(8); }), false},
      {"send_confirm", make([](auto& a) { a.mutable_send_confirm()->set_id(9); }), false},
      {"read_empty_dirs", make([](auto& a) { a.mutable_read_empty_dirs()->set_path("/"); }), false},
  };
  for (const char* setting : {"Y", ""}) {
    cfg::BUILTIN_SETTINGS.set("one-way-file-transfer", setting);
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.name) + " one-way=" + setting);
      sent.clear();
      to_cm.clear();
      traffic->on_file_action(c.action, 1'003'000);
      const bool refused = c.refused && std::string(setting) == "Y";
      if (refused) {
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(sent[0].file_response().error().error(), "one-way-file-transfer-tip");
        EXPECT_EQ(sent[0].file_response().error().file_num(), 0);
        EXPECT_NE(sent[0].file_response().error().id(), 0);
        EXPECT_TRUE(to_cm.empty()) << "nothing reaches the manager";
      } else {
        EXPECT_TRUE(sent.empty());
        EXPECT_FALSE(to_cm.empty()) << "the manager carries it out";
      }
    }
  }
}

TEST_F(FileTrafficTest, ReceiveIsRefusedPastTheFileLimit) {
  file_job_services().check_file_transfer_max_files = [](uint64_t n) -> std::optional<std::string> {
    if (n > 2) return "too many";
    return std::nullopt;
  };
  zqh::FileAction receive;
  receive.mutable_receive()->set_id(40);
  receive.mutable_receive()->set_path("/tmp/in");
  for (int i = 0; i < 3; ++i) receive.mutable_receive()->add_files()->set_name("f" + std::to_string(i));
  traffic->on_file_action(receive, 1'003'000);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].file_response().error().error(), "too many");
  EXPECT_TRUE(fs_requests<FsNewWrite>().empty());
  EXPECT_FALSE(traffic->file_transferred());

  receive.mutable_receive()->mutable_files()->RemoveLast();
  traffic->on_file_action(receive, 1'003'000);
  auto writes = fs_requests<FsNewWrite>();
  ASSERT_EQ(writes.size(), 1u);
  auto files = base::parse<zqh::FileDirectory>(writes[0].files);
  ASSERT_TRUE(files);
  EXPECT_EQ(files.value->entries_size(), 2);
  EXPECT_TRUE(traffic->file_transferred());
  EXPECT_EQ(audits.back().first, FileAuditType::Receive);
}

TEST_F(FileTrafficTest, PrintJobsRunHereAndAreDrivenByTheTimer) {
  std::shared_ptr<FakeReadJob> made;
  file_job_services().take_print_job = [](const std::string& path) -> std::optional<std::string> {
    if (path == "printer://1") return "%PDF";
    return std::nullopt;
  };
  file_job_services().new_read = [&](const ReadJobRequest& r) -> zqh_common::Result<std::shared_ptr<ReadJob>> {
    if (!r.data) return zqh_common::Error::other("no data");
    made = std::make_shared<FakeReadJob>(directory(r.request.id(), r.request.path(), {{"", r.data->size()}}));
    return made;
  };
  int steps = 0;
  file_job_services().handle_read_jobs = [&](ReadJobs& jobs, const std::function<void(zqh::Message)>& send) {
    zqh::Message block;
    block.mutable_file_response()->mutable_block()->set_id(jobs.front()->id());
    send(block);
    if (++steps == 2) jobs.clear();
    return zqh_common::Result<std::string>(steps == 2 ? std::string("{\"done\":true}") : std::string());
  };

  traffic->on_file_action(send_action(50, "printer://2", zqh::FileTransferSendRequest::Printer), 1'003'000);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_FALSE(sent[0].file_response().error().error().empty()) << "no print job kept for that path";
  EXPECT_FALSE(traffic->has_read_jobs());

  sent.clear();
  traffic->on_file_action(send_action(51, "printer://1", zqh::FileTransferSendRequest::Printer), 1'003'000);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].file_response().dir().id(), 51);
  EXPECT_TRUE(traffic->has_read_jobs());
  EXPECT_FALSE(traffic->is_pending(51)) << "a local job is not relayed";

  zqh::FileAction confirm;
  confirm.mutable_send_confirm()->set_id(51);
  confirm.mutable_send_confirm()->set_file_num(0);
  confirm.mutable_send_confirm()->set_skip(false);
  traffic->on_file_action(confirm, 1'003'000);
  EXPECT_EQ(made->confirmed.size(), 1u);

  ASSERT_TRUE(traffic->step_read_jobs());
  ASSERT_TRUE(traffic->step_read_jobs());
  EXPECT_FALSE(traffic->has_read_jobs());
  EXPECT_EQ(sent.size(), 3u);
  auto transfer_logs = logs();
  ASSERT_EQ(transfer_logs.size(), 3u) << "the jobs' state before each step, and the step's own log";
  EXPECT_EQ(transfer_logs.back().log, "{\"done\":true}");

  // A job past the file limit is refused and dropped.
  file_job_services().check_file_transfer_max_files = [](uint64_t) { return std::optional<std::string>("limit"); };
  sent.clear();
  traffic->on_file_action(send_action(52, "printer://1", zqh::FileTransferSendRequest::Printer), 1'003'000);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].file_response().error().error(), "limit");
  EXPECT_FALSE(traffic->has_read_jobs());
}

TEST_F(FileTrafficTest, RemoveLogIsBatchedAndCollapsesDirectories) {
  const auto t0 = zqh_common::Clock::TimePoint{} + 100s;
  auto item = traffic->log_file_removed(1, "/d/sub/f.txt", t0);
  EXPECT_EQ(item.action, "remove");
  auto json = nlohmann::json::parse(item.log);
  EXPECT_EQ(json, (nlohmann::json{{"id", 1}, {"connId", kConn}, {"path", "/d/sub/f.txt"}, {"dir", false}}));
  traffic->log_file_removed(1, "/d/keep.txt", t0);
  EXPECT_TRUE(nlohmann::json::parse(traffic->log_dir_removed(1, "/d/sub/deep", t0).log)["dir"]);
  traffic->log_dir_removed(1, "/d/sub", t0);       // drops "/d/sub/deep" and the file directly in it
  traffic->log_dir_removed(1, "/d/sub/other", t0);  // its parent is recorded: no record
  traffic->log_dir_removed(1, "/e", t0);

  EXPECT_TRUE(traffic->flush_remove_log(t0 + 999ms).empty()) << "not a whole second since the last removal";
  auto items = traffic->flush_remove_log(t0 + 1s);
  std::vector<std::pair<std::string, bool>> paths;
  for (auto& i : items) {
    auto j = nlohmann::json::parse(i.log);
    paths.emplace_back(j["path"], j["dir"]);
  }
  EXPECT_EQ(paths, (std::vector<std::pair<std::string, bool>>{{"/d/keep.txt", false}, {"/d/sub", true}, {"/e", true}}));
  EXPECT_TRUE(traffic->flush_remove_log(t0 + 5s).empty()) << "flushed records are gone";
}

// A peer that removes without a pause of a second would keep every record here, and make each
// directory removal look through all of them: once they are many they go out at the next look.
TEST_F(FileTrafficTest, RemoveLogGoesOutOnceItHoldsMany) {
  const auto t0 = zqh_common::Clock::TimePoint{} + 100s;
  auto t = t0;
  for (size_t i = 0; i + 1 < kRemoveLogHeld; ++i, t += 10ms) {
    traffic->log_file_removed(1, "/d/f" + std::to_string(i), t);
    if (i % 50 == 0) ASSERT_TRUE(traffic->flush_remove_log(t).empty()) << i;
  }
  traffic->log_dir_removed(1, "/e", t);
  auto items = traffic->flush_remove_log(t + 10ms);
  ASSERT_EQ(items.size(), kRemoveLogHeld) << "kept back while the removals go on";
  EXPECT_EQ(nlohmann::json::parse(items.back().log)["path"], "/e");
  EXPECT_TRUE(traffic->flush_remove_log(t + 20ms).empty());
}

// With no manager left, each request the peer waits on is answered with an error shaped like the
// manager's own failure for it; the rest expect no answer. Nothing is queued for the manager.
TEST_F(FileTrafficTest, WithoutAManagerTheRequestsThePeerWaitsOnFail) {
  start_relayed(3);
  manager_gone = true;
  to_cm.clear();
  traffic->on_manager_gone();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].file_response().error().id(), 3);
  EXPECT_EQ(sent[0].file_response().error().error(), kNoFileManager);
  EXPECT_FALSE(traffic->is_pending(3));

  struct Case {
    const char* name;
    std::function<void(FileTraffic&)> request;
    std::optional<std::pair<int32_t, int32_t>> error;  // (id, file number); none: no answer
  };
  auto action = [](std::function<void(zqh::FileAction&)> fill) {
    return [fill](FileTraffic& t) {
      zqh::FileAction a;
      fill(a);
      t.on_file_action(a, 1'003'000);
    };
  };
  auto response = [](std::function<void(zqh::FileResponse&)> fill) {
    return [fill](FileTraffic& t) {
      zqh::FileResponse r;
      fill(r);
      t.on_file_response(r);
    };
  };
  using P = std::pair<int32_t, int32_t>;
  const Case cases[] = {
      {"read_dir", action([](auto& a) { a.mutable_read_dir()->set_path("/"); }), P{0, -1}},
      {"send", [](FileTraffic& t) { t.on_file_action(send_action(11, "/f"), 1'003'000); }, P{11, 0}},
      {"receive", action([](auto& a) { a.mutable_receive()->set_id(12); a.mutable_receive()->set_file_num(2); }), P{12, 2}},
      {"create", action([](auto& a) { a.mutable_create()->set_id(13); }), P{13, 0}},
      {"remove_dir", action([](auto& a) { a.mutable_remove_dir()->set_id(14); }), P{14, 0}},
      {"remove_file", action([](auto& a) { a.mutable_remove_file()->set_id(15); a.mutable_remove_file()->set_file_num(4); }), P{15, 4}},
      {"rename", action([](auto& a) { a.mutable_rename()->set_id(16); }), P{16, 0}},
      {"all_files", action([](auto& a) { a.mutable_all_files()->set_id(17); }), P{17, -1}},
      {"upload digest", response([](auto& r) { r.mutable_digest()->set_id(18); r.mutable_digest()->set_file_num(1); }), P{18, 1}},
      {"upload done", response([](auto& r) { r.mutable_done()->set_id(19); r.mutable_done()->set_file_num(3); }), P{19, 3}},
      {"upload block", response([](auto& r) { r.mutable_block()->set_id(20); }), std::nullopt},
      {"cancel", action([](auto& a) { a.mutable_cancel()->set_id(21); }), std::nullopt},
      {"send_confirm", action([](auto& a) { a.mutable_send_confirm()->set_id(22); }), std::nullopt},
      {"read_empty_dirs", action([](auto& a) { a.mutable_read_empty_dirs()->set_path("/"); }), std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    sent.clear();
    c.request(*traffic);
    for (auto& item : to_cm) EXPECT_FALSE(std::holds_alternative<CmFs>(item)) << "queued for a manager";
    if (!c.error) {
      EXPECT_TRUE(sent.empty());
      continue;
    }
    ASSERT_EQ(sent.size(), 1u);
    const auto& e = sent[0].file_response().error();
    EXPECT_EQ(P(e.id(), e.file_num()), *c.error);
    EXPECT_EQ(e.error(), kNoFileManager);
  }
  EXPECT_FALSE(traffic->is_pending(11)) << "a download nobody reads is not kept";
}

}  // namespace
}  // namespace vantor::server
