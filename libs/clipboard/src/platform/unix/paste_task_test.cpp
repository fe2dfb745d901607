// test-label: clipboard tsan
// Pasting the peer's files: the descriptor list, ranged downloads into staging files, names
// that collide, a silent or failing peer. The peer is this library's own copying side.

#include "libs/clipboard/src/platform/unix/paste_task.h"

#include "libs/clipboard/src/platform/unix/serv_files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <condition_variable>
#include <deque>

#include "tests/fixtures/clipboard_paste.h"
#include "tests/fixtures/config_home.h"
#include "tests/fixtures/file_size_limit.h"

namespace clipboard::platform::unix {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using vantor::testkit::eventually;
using vantor::testkit::no_staging_left;
using vantor::testkit::random_bytes;
using vantor::testkit::read_file;
using vantor::testkit::write_file;

// The requests the paste sends, as the peer's connection would get them.
class Peer {
 public:
  Peer() {
    set_clip_sender([this](int32_t conn_id, ClipboardFile msg) -> std::optional<CliprdrError> {
      std::lock_guard lock(mu_);
      sent_.emplace_back(conn_id, std::move(msg));
      cv_.notify_all();
      return std::nullopt;
    });
  }
  ~Peer() { set_clip_sender({}); }

  std::optional<std::pair<int32_t, ClipboardFile>> next(std::chrono::milliseconds wait = 10s) {
    std::unique_lock lock(mu_);
    if (!cv_.wait_for(lock, wait, [&] { return !sent_.empty(); })) return std::nullopt;
    auto item = std::move(sent_.front());
    sent_.pop_front();
    return item;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::pair<int32_t, ClipboardFile>> sent_;
};

ContentsResponse response_to(FileLists& lists, int32_t conn_id, const ClipboardFile& request) {
  const auto& q = request.cliprdr.file_contents_request();
  FileContentsRequest r{conn_id,          q.stream_id(),         q.list_index(),  q.dw_flags(), q.n_position_low(),
                        q.n_position_high(), q.cb_requested(), q.have_clip_data_id(), q.clip_data_id()};
  auto items = serve_file_contents(lists, r);
  if (auto* reply = std::get_if<ClipboardFile>(&items.back())) {
    const auto& c = reply->cliprdr.file_contents_response();
    return ContentsResponse{c.requested_data(), conn_id, c.msg_flags(), c.stream_id()};
  }
  return ContentsResponse{{}, conn_id, kMsgFlagsFail, q.stream_id()};
}

class PasteTest : public ::testing::Test {
 protected:
  vantor::testkit::TempConfigHome home;
  fs::path src = home.root() / "src";
  fs::path dest = home.root() / "dest";
  FileLists lists;  // the copying side
  Peer peer;
  static constexpr int32_t kConn = 6;

  void SetUp() override {
    fs::create_directories(src);
    fs::create_directories(dest);
  }
  // Offers `paths`, pastes the placeholder into `dest`, and hands the paste its descriptors.
  void paste(PasteTaskRunner& runner, const std::vector<fs::path>& paths) {
    ASSERT_EQ(lists.sync(paths), std::nullopt);
    const fs::path placeholder = home.root() / ".vantor_placeholder";
    write_file(placeholder, "");
    write_file(dest / ".vantor_placeholder", "");
    runner.on_file_pasted({placeholder.string(), (dest / ".vantor_placeholder").string(), 49334, kConn});
    EXPECT_FALSE(fs::exists(placeholder));
    EXPECT_FALSE(fs::exists(dest / ".vantor_placeholder"));
    auto ask = peer.next();
    ASSERT_TRUE(ask);
    EXPECT_EQ(ask->first, kConn);
    ASSERT_EQ(ask->second.kind, ClipboardFile::Kind::FormatDataRequest);
    EXPECT_EQ(ask->second.cliprdr.format_data_request().requested_format_id(), 49334);
    EXPECT_EQ(runner.handle_format_data_response(kConn, kMsgFlagsOk, lists.descriptor_data(kConn)), std::nullopt);
  }
};

TEST_F(PasteTest, ATreeArrivesInRangesWithItsTimesBesideWhatIsThere) {
  fs::create_directories(src / "docs" / "sub");
  const std::string big = random_bytes(4 * 1024 * 1024 + 1, 1);
  const std::string mid = random_bytes(300'000, 2);
  write_file(src / "docs" / "Makefile", big);
  write_file(src / "docs" / "a.txt", mid);
  write_file(src / "docs" / "empty", "");
  write_file(src / "report.pdf", "pdf");
  struct timespec old_times[2] = {{1'600'000'000, 0}, {1'600'000'000, 123'456'700}};
  ::utimensat(AT_FDCWD, (src / "docs" / "a.txt").c_str(), old_times, 0);
  // Already at the destination: the folder is reused, the files get free names.
  fs::create_directories(dest / "docs");
  write_file(dest / "docs" / "Makefile", "mine");
  write_file(dest / "report.pdf", "mine");
  write_file(dest / "report-1.pdf", "mine");
  write_file(dest / "report.pdf.lmdownload", "a stale one");

  PasteTaskRunner runner;
  paste(runner, {src / "docs", src / "report.pdf"});
  std::vector<std::pair<int32_t, uint64_t>> asked;  // list index, offset
  for (;;) {
    auto request = peer.next(2s);
    if (!request) break;
    const auto& q = request->second.cliprdr.file_contents_request();
    asked.emplace_back(q.list_index(), (static_cast<uint64_t>(static_cast<uint32_t>(q.n_position_high())) << 32) |
                                           static_cast<uint32_t>(q.n_position_low()));
    EXPECT_LE(q.cb_requested(), static_cast<int32_t>(kPasteRange));
    runner.forward_file_contents_response(response_to(lists, kConn, request->second));
  }
  ASSERT_TRUE(eventually([&] { return !runner.has_active_task(); }));
  auto progress = runner.progress();
  ASSERT_TRUE(progress);
  EXPECT_FALSE(progress->failed);
  EXPECT_DOUBLE_EQ(progress->fraction, 1.0);

  EXPECT_EQ(read_file(dest / "docs" / "Makefile (1)"), big);
  EXPECT_EQ(read_file(dest / "docs" / "Makefile"), "mine");
  EXPECT_EQ(read_file(dest / "docs" / "a.txt"), mid);
  EXPECT_TRUE(fs::is_regular_file(dest / "docs" / "empty"));
  EXPECT_TRUE(fs::is_directory(dest / "docs" / "sub"));
  EXPECT_EQ(read_file(dest / "report-2.pdf"), "pdf");
  EXPECT_EQ(read_file(dest / "report.pdf.lmdownload"), "a stale one");
  fs::remove(dest / "report.pdf.lmdownload");
  EXPECT_TRUE(no_staging_left(dest));
  struct stat st {};
  ASSERT_EQ(::stat((dest / "docs" / "a.txt").c_str(), &st), 0);
  EXPECT_EQ(st.st_mtim.tv_sec, 1'600'000'000);
  EXPECT_EQ(st.st_mtim.tv_nsec, 123'456'700);

  // The 4 MiB + 1 file took two ranges: 4 MiB, then the last byte.
  size_t makefile = 0;
  for (size_t i = 0; i < lists.current.files.size(); ++i) {
    if (lists.current.files[i].name == "docs/Makefile") makefile = i;
  }
  std::vector<uint64_t> offsets;
  for (auto [index, offset] : asked) {
    if (index == static_cast<int32_t>(makefile)) offsets.push_back(offset);
  }
  EXPECT_EQ(offsets, (std::vector<uint64_t>{0, kPasteRange}));
}

TEST_F(PasteTest, ASilentPeerFailsTheTaskAfterFiveSecondsOfClockTime) {
  zqh_common::ManualClock clock;
  zqh_common::ScopedClock use(clock);
  write_file(src / "f.bin", random_bytes(10, 3));
  PasteTaskRunner runner;
  paste(runner, {src / "f.bin"});
  ASSERT_TRUE(peer.next());  // the first range, never answered
  EXPECT_TRUE(fs::exists(dest / "f.bin.lmdownload"));
  clock.advance(5s);  // exactly 5 s is not yet too long
  std::this_thread::sleep_for(700ms);
  EXPECT_TRUE(runner.has_active_task());
  clock.advance(1ms);
  ASSERT_TRUE(eventually([&] { return !runner.has_active_task(); }));
  EXPECT_TRUE(runner.progress()->failed);
  EXPECT_FALSE(fs::exists(dest / "f.bin.lmdownload"));
  EXPECT_FALSE(fs::exists(dest / "f.bin"));
}

using vantor::testkit::FileSizeLimit;

TEST_F(PasteTest, AFileTheDiskDidNotTakeWholeFailsAndLeavesNothing) {
  const std::string content = random_bytes(1000, 7);
  write_file(src / "f.bin", content);
  PasteTaskRunner runner;
  paste(runner, {src / "f.bin"});
  auto request = peer.next();
  ASSERT_TRUE(request);
  const ContentsResponse response = response_to(lists, kConn, request->second);
  ASSERT_EQ(response.data, content);
  {
    // The whole file arrives in one answer; writing it out at the end stops after 100 bytes.
    FileSizeLimit limit(100);
    runner.forward_file_contents_response(response);
    ASSERT_TRUE(eventually([&] { return !runner.has_active_task(); }));
  }
  EXPECT_TRUE(runner.progress()->failed);
  EXPECT_FALSE(fs::exists(dest / "f.bin"));
  EXPECT_TRUE(no_staging_left(dest));
}

TEST_F(PasteTest, AnswersNobodyAskedForDoNotHoldOffTheTimeOut) {
  zqh_common::ManualClock clock;
  zqh_common::ScopedClock use(clock);
  write_file(src / "f.bin", random_bytes(10, 8));
  PasteTaskRunner runner;
  paste(runner, {src / "f.bin"});
  ASSERT_TRUE(peer.next());  // the first range, never answered
  clock.advance(6s);
  // Answers for another stream and from another connection keep coming, never 300 ms apart.
  const ContentsResponse stale[] = {{"0123456789", kConn, kMsgFlagsOk, 5}, {"0123456789", kConn + 1, kMsgFlagsOk, 0}};
  for (int i = 0; i < 40 && runner.has_active_task(); ++i) {
    runner.forward_file_contents_response(stale[i % 2]);
    std::this_thread::sleep_for(50ms);
  }
  EXPECT_FALSE(runner.has_active_task());
  EXPECT_TRUE(runner.progress()->failed);
  EXPECT_FALSE(fs::exists(dest / "f.bin.lmdownload"));
  EXPECT_FALSE(fs::exists(dest / "f.bin"));
}

TEST_F(PasteTest, FailedAnswersAreAskedAgainThreeTimes) {
  write_file(src / "f.bin", random_bytes(10, 4));
  struct Case {
    const char* name;
    ContentsResponse bad;
  };
  const Case cases[] = {
      {"the peer reports a failure", {"", kConn, kMsgFlagsFail, 0}},
      {"success without data", {"", kConn, kMsgFlagsOk, 0}},
      {"more data than asked", {std::string(11, 'x'), kConn, kMsgFlagsOk, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(dest);
    fs::create_directories(dest);
    PasteTaskRunner runner;
    paste(runner, {src / "f.bin"});
    auto first = peer.next();
    ASSERT_TRUE(first);
    for (int i = 0; i < 3; ++i) {
      runner.forward_file_contents_response(c.bad);
      auto again = peer.next();
      ASSERT_TRUE(again);
      EXPECT_EQ(again->second.cliprdr.file_contents_request().n_position_low(), 0);
    }
    // Answers for another stream or from another connection change nothing.
    runner.forward_file_contents_response({"0123456789", kConn, kMsgFlagsOk, 5});
    runner.forward_file_contents_response({"0123456789", kConn + 1, kMsgFlagsOk, 0});
    runner.forward_file_contents_response(c.bad);
    ASSERT_TRUE(eventually([&] { return !runner.has_active_task(); }));
    EXPECT_TRUE(runner.progress()->failed);
    EXPECT_FALSE(peer.next(300ms));
    EXPECT_TRUE(fs::is_empty(dest));
  }
}

TEST_F(PasteTest, RefusedListsSecondPastesAndCancel) {
  write_file(src / "a", random_bytes(10, 5));
  write_file(src / "b", random_bytes(10, 6));
  PasteTaskRunner runner;
  // Before any paste was seen there is nowhere to put the files.
  EXPECT_EQ(runner.handle_format_data_response(kConn, 1, "")->to_string(), "common request: failed to get parent path");
  paste(runner, {src / "a", src / "b"});
  auto first = peer.next();
  ASSERT_TRUE(first);
  // A second paste while the first runs is ignored.
  paste(runner, {src / "a", src / "b"});
  EXPECT_FALSE(peer.next(300ms));
  runner.forward_file_contents_response(response_to(lists, kConn, first->second));
  auto second = peer.next();
  ASSERT_TRUE(second);
  EXPECT_EQ(second->second.cliprdr.file_contents_request().list_index(), 1);
  EXPECT_TRUE(fs::exists(dest / "b.lmdownload"));
  runner.cancel();
  EXPECT_FALSE(fs::exists(dest / "b.lmdownload"));
  EXPECT_TRUE(fs::exists(dest / "a"));
  runner.forward_file_contents_response(response_to(lists, kConn, second->second));
  EXPECT_FALSE(peer.next(400ms));
  EXPECT_FALSE(fs::exists(dest / "b"));

  // A list naming ".." is refused before anything is made.
  std::string bad = lists.descriptor_data(kConn);
  const size_t name_at = 4 + 72;
  std::u16string evil = u"../x";
  for (size_t i = 0; i < evil.size() + 1; ++i) {
    char16_t unit = i < evil.size() ? evil[i] : 0;
    bad[name_at + 2 * i] = static_cast<char>(unit & 0xFF);
    bad[name_at + 2 * i + 1] = static_cast<char>(unit >> 8);
  }
  fs::remove_all(dest);
  fs::create_directories(dest);
  write_file(dest / "p", "");
  runner.on_file_pasted({(home.root() / "none").string(), (dest / "p").string(), 49334, kConn});
  ASSERT_TRUE(peer.next());
  auto refused = runner.handle_format_data_response(kConn, 1, bad);
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->kind, CliprdrError::Kind::InvalidRequest);
  EXPECT_TRUE(fs::is_empty(dest));
  EXPECT_FALSE(fs::exists(home.root() / "x"));
}

// A connection that stopped file transfer ends its own paste, running or still waiting for its
// list, and no other.
TEST_F(PasteTest, StoppingAConnectionEndsOnlyItsPaste) {
  write_file(src / "a", random_bytes(10, 7));
  PasteTaskRunner runner;
  paste(runner, {src / "a"});
  ASSERT_TRUE(peer.next());
  EXPECT_TRUE(fs::exists(dest / "a.lmdownload"));
  runner.cancel_for(kConn + 1);
  EXPECT_TRUE(runner.has_active_task());
  runner.cancel_for(kConn);
  EXPECT_FALSE(runner.has_active_task());
  EXPECT_FALSE(fs::exists(dest / "a.lmdownload"));

  write_file(dest / "p", "");
  runner.on_file_pasted({(home.root() / "none").string(), (dest / "p").string(), 49334, kConn});
  ASSERT_TRUE(peer.next());  // the request for the list
  runner.cancel_for(kConn);
  EXPECT_TRUE(runner.handle_format_data_response(kConn, kMsgFlagsOk, lists.descriptor_data(kConn)));
  EXPECT_FALSE(runner.has_active_task());
  EXPECT_FALSE(peer.next(300ms));
}

TEST_F(PasteTest, OnlyTheAskedConnectionAnswersAPasteAndOnlyOnce) {
  write_file(src / "a", random_bytes(10, 9));
  ASSERT_EQ(lists.sync({src / "a"}), std::nullopt);
  const std::string list = lists.descriptor_data(kConn);
  PasteTaskRunner runner;
  write_file(dest / ".vantor_placeholder", "");
  runner.on_file_pasted({(home.root() / "none").string(), (dest / ".vantor_placeholder").string(), 49334, kConn});
  ASSERT_TRUE(peer.next());  // the request for the list
  // Another connection's list is no answer to this paste.
  auto other = runner.handle_format_data_response(kConn + 1, kMsgFlagsOk, list);
  ASSERT_TRUE(other);
  EXPECT_EQ(other->to_string(), "common request: failed to get parent path");
  EXPECT_FALSE(runner.has_active_task());
  EXPECT_FALSE(peer.next(300ms));

  ASSERT_EQ(runner.handle_format_data_response(kConn, kMsgFlagsOk, list), std::nullopt);
  auto request = peer.next();
  ASSERT_TRUE(request);
  runner.forward_file_contents_response(response_to(lists, kConn, request->second));
  ASSERT_TRUE(eventually([&] { return !runner.has_active_task(); }));
  EXPECT_FALSE(runner.progress()->failed);
  EXPECT_EQ(read_file(dest / "a"), read_file(src / "a"));

  // Lists that come later, asked for by no paste, put nothing in the folder pasted into.
  for (int32_t conn : {kConn, kConn + 1}) {
    SCOPED_TRACE(conn);
    EXPECT_TRUE(runner.handle_format_data_response(conn, kMsgFlagsOk, list));
    EXPECT_FALSE(runner.has_active_task());
    EXPECT_FALSE(peer.next(300ms));
  }
  EXPECT_EQ(std::distance(fs::directory_iterator(dest), fs::directory_iterator()), 1);
}

TEST_F(PasteTest, AListOfOnlyAnEmptyFileEndsAtOnce) {
  write_file(src / "empty", "");
  PasteTaskRunner runner;
  paste(runner, {src / "empty"});
  EXPECT_FALSE(runner.has_active_task());
  EXPECT_FALSE(runner.progress()->failed);
  EXPECT_TRUE(fs::is_regular_file(dest / "empty"));
  EXPECT_FALSE(peer.next(300ms));  // no range was asked for
}

TEST(PasteRequests, OffsetsPastFourGiBUseTheHighHalf) {
  Peer peer;
  PasteTask task;
  FileDescription big;
  big.name = "big";
  big.size = 5ULL << 30;
  big.conn_id = 2;
  big.clip_data_id = 0x89ABCDEF;
  task.files = {big};
  task.current_index = 0;
  const std::pair<uint64_t, std::tuple<int32_t, int32_t, int32_t>> cases[] = {
      {0, {0, 0, 4 << 20}},
      {(4ULL << 30) - 1, {-1, 0, 4 << 20}},
      {4ULL << 30, {0, 1, 4 << 20}},
      {(5ULL << 30) - 10, {static_cast<int32_t>((1U << 30) - 10), 1, 10}},
  };
  for (const auto& [offset, expected] : cases) {
    task.offset = offset;
    ASSERT_EQ(task.send_next_request(), std::nullopt);
    auto sent = peer.next();
    ASSERT_TRUE(sent);
    EXPECT_EQ(sent->first, 2);
    const auto& q = sent->second.cliprdr.file_contents_request();
    EXPECT_EQ(std::tuple(q.n_position_low(), q.n_position_high(), q.cb_requested()), expected) << offset;
    EXPECT_EQ(q.dw_flags(), kContentsRange);
    EXPECT_TRUE(q.have_clip_data_id());
    EXPECT_EQ(static_cast<uint32_t>(q.clip_data_id()), 0x89ABCDEFu);
  }
}

TEST(PasteNames, FreeNames) {
  vantor::testkit::TempConfigHome home;
  const fs::path d = home.root();
  for (const char* taken : {"report.pdf", "Makefile", "a.txt.lmdownload", "dir"}) write_file(d / taken, "");
  write_file(d / "report-1.pdf", "");
  struct Case {
    const char* path;
    bool is_dir;
    const char* free;
  };
  const Case cases[] = {
      {"new.pdf", false, "new.pdf"},
      {"report.pdf", false, "report-2.pdf"},
      {"Makefile", false, "Makefile (1)"},
      {"a.txt.lmdownload", false, "a.txt-1.lmdownload"},
      {"dir", true, "dir (1)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    auto free = free_file_name(d / c.path, c.is_dir);
    ASSERT_TRUE(free);
    EXPECT_EQ(*free, d / c.free);
  }
  EXPECT_EQ(std::get<CliprdrError>(join_paste_path(d, "a/../../b")).kind, CliprdrError::Kind::InvalidRequest);
  EXPECT_EQ(std::get<CliprdrError>(join_paste_path(d, "\xff")).to_string(),
            "invalid request: clipboard file name is not valid UTF-8");
}

}  // namespace
}  // namespace clipboard::platform::unix
