// test-label: clipboard platform
// Files copied on one display pasted on another: the offer on CLIPBOARD, the placeholder a
// client converts, `cp` of it as the file manager's paste, and the tree fetched from the peer
// (this library's own copying side, in process).

#include "libs/clipboard/src/platform/unix/x11/file_offer.h"

#include "libs/clipboard/src/platform/unix/local_file.h"
#include "libs/clipboard/src/platform/unix/serv_files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <fstream>
#include <thread>

#include "tests/fixtures/clipboard_paste.h"
#include "tests/fixtures/config_home.h"
#include "tests/fixtures/xvfb.h"

namespace clipboard::platform::unix::x11 {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using vantor::testkit::eventually;
using vantor::testkit::no_staging_left;
using vantor::testkit::random_bytes;
using vantor::testkit::read_file;
using vantor::testkit::write_file;

// Turns "a%20b" into "a b". An escape cut off at the end, such as "%2", is kept as it stands, and
// "+" is not a space here. The two characters after a percent sign must be hex digits, or
// std::stoi throws.
std::string url_decode(std::string_view s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size()) {
      out += static_cast<char>(std::stoi(std::string(s.substr(i + 1, 2)), nullptr, 16));
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

// The file paths of a text/uri-list.
std::vector<fs::path> uri_paths(const std::string& list) {
  std::vector<fs::path> out;
  size_t at = 0;
  while (at < list.size()) {
    // The last line may lack a line end; then the rest of the text is the line and the loop stops
    // after it.
    size_t end = list.find('\n', at);
    std::string line = list.substr(at, end == std::string::npos ? std::string::npos : end - at);
    at = end == std::string::npos ? list.size() : end + 1;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.starts_with("file://")) out.push_back(url_decode(line.substr(7)));
  }
  return out;
}

// The copying peer: answers what the pasting context sends it.
class CopyingPeer {
 public:
  // The sender only queues the message and returns. Replies are given on the peer's own thread, so
  // the context is never entered again from within its own call to send, as with a real
  // connection.
  CopyingPeer(FileLists& lists, int32_t conn) : lists_(lists), conn_(conn) {
    set_clip_sender([this](int32_t, ClipboardFile msg) -> std::optional<CliprdrError> {
      std::lock_guard lock(mu_);
      inbox_.push_back(std::move(msg));
      cv_.notify_all();
      return std::nullopt;
    });
  }
  // The thread is joined before the sender is cleared; after that no callback with this object's
  // address is left behind.
  ~CopyingPeer() {
    stop();
    set_clip_sender({});
  }
  // Keeps the plain pointer for the life of the thread, so the tests call stop() before they
  // destroy the context.
  void serve(FileClipboardContext* ctx) {
    thread_ = std::thread([this, ctx] {
      for (;;) {
        ClipboardFile msg;
        {
          std::unique_lock lock(mu_);
          cv_.wait(lock, [&] { return done_ || !inbox_.empty(); });
          // Stopping wins over messages that are still queued; those are dropped unanswered.
          if (done_) return;
          msg = std::move(inbox_.front());
          inbox_.pop_front();
        }
        if (msg.kind == ClipboardFile::Kind::FormatDataRequest) {
          ++descriptor_requests;
          // descriptor_data also records the connection as having fetched the list, without which
          // the contents requests that follow would be refused.
          ctx->handle_clip_file_message(conn_, ClipboardFile::format_data_response(1, lists_.descriptor_data(conn_)));
        } else if (msg.kind == ClipboardFile::Kind::FileContentsRequest) {
          ++range_requests;
          // The request is counted but gets no answer, which is how a peer that has stopped
          // responding looks to the pasting side.
          if (silent) continue;
          const auto& q = msg.cliprdr.file_contents_request();
          auto items = serve_file_contents(lists_, {conn_, q.stream_id(), q.list_index(), q.dw_flags(),
                                                    q.n_position_low(), q.n_position_high(), q.cb_requested(),
                                                    q.have_clip_data_id(), q.clip_data_id()});
          // Only the last item is the answer; a list of files in front of it isn't passed on. An
          // error is not sent back either.
          if (auto* reply = std::get_if<ClipboardFile>(&items.back())) {
            ctx->handle_clip_file_message(conn_, std::move(*reply));
          }
        }
      }
    });
  }
  // May be called twice, by the test and again by the destructor: the second call finds the thread
  // not joinable.
  void stop() {
    {
      std::lock_guard lock(mu_);
      done_ = true;
    }
    cv_.notify_all();
    if (thread_.joinable()) thread_.join();
  }
  // Atomic because the peer's thread changes them while the test reads or sets them.
  std::atomic<int> descriptor_requests{0}, range_requests{0};
  std::atomic<bool> silent{false};

 private:
  FileLists& lists_;
  int32_t conn_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<ClipboardFile> inbox_;
  bool done_ = false;
  std::thread thread_;
};

class FileOffer : public ::testing::Test {
 protected:
  vantor::testkit::TempConfigHome home;
  // Two X servers mean two separate clipboards, so nothing can reach the pasting side except
  // through the context.
  vantor::testkit::XvfbServer copying{320, 240}, pasting{320, 240};
  fs::path out = home.root() / "out";

  void SetUp() override {
    ASSERT_TRUE(copying.running());
    ASSERT_TRUE(pasting.running());
    fs::create_directories(out);
  }
  // Runs the line on the given display and returns its standard output. The old output file is
  // removed first, so a run that fails can't return the text of the one before. "<failed>" holds
  // no file URL, so uri_paths turns it into an empty list.
  std::string sh_out(const vantor::testkit::XvfbServer& x, const std::string& line) {
    const fs::path file = out / "sh.out";
    fs::remove(file);
    if (!x.run({"sh", "-c", line + " > " + file.string()})) return "<failed>";
    return read_file(file);
  }
};

TEST_F(FileOffer, FilesCopiedOnOneDisplayArePastedWithCpOnTheOther) {
  const fs::path src = home.root() / "src";
  fs::create_directories(src / "tree" / "inner");
  // The 100 bytes beyond 4 MiB make this file need a second range.
  const std::string big = random_bytes(4 * 1024 * 1024 + 100, 7);
  write_file(src / "tree" / "inner" / "big.bin", big);
  write_file(src / "tree" / "notes.txt", "notes");
  write_file(src / "tree" / "empty", "");
  write_file(src / "Makefile", "all:");
  // A time far in the past, so that the check at the end can tell a kept time from the time of the
  // paste.
  struct timespec old_times[2] = {{1'500'000'000, 0}, {1'500'000'000, 0}};
  ::utimensat(AT_FDCWD, (src / "tree" / "notes.txt").c_str(), old_times, 0);

  // Copied with an outside client on the copying display; its URL list is what is offered.
  write_file(out / "uris", "file://" + (src / "tree").string() + "\r\nfile://" + (src / "Makefile").string() + "\r\n");
  ASSERT_TRUE(copying.run({"sh", "-c", "xclip -selection clipboard -t text/uri-list -i " + (out / "uris").string()}));
  std::string error;
  auto reader = SelectionReader::open(copying.name(), error);
  ASSERT_TRUE(reader) << error;
  ReadResult read;
  // xclip takes the selection in a process of its own, so the URL list is polled for and not
  // expected on the first read.
  ASSERT_TRUE(eventually([&] {
    read = reader->read({"text/uri-list"}, 1000ms);
    return read.data.count("text/uri-list") > 0;
  }));
  const auto& bytes = read.data["text/uri-list"];
  FileLists lists;
  ASSERT_EQ(lists.sync(uri_paths(std::string(bytes.begin(), bytes.end()))), std::nullopt);
  // The folders "tree" and "inner", the three files below them, and "Makefile".
  ASSERT_EQ(lists.current.files.size(), 6u);

  CopyingPeer peer(lists, 4);
  auto made = PasteboardContext::create(pasting.name());
  ASSERT_TRUE(std::holds_alternative<std::unique_ptr<FileClipboardContext>>(made)) << std::get<CliprdrError>(made).to_string();
  auto ctx = std::move(std::get<std::unique_ptr<FileClipboardContext>>(made));
  peer.serve(ctx.get());

  zqh::Cliprdr list;
  auto* f = list.mutable_format_list()->add_formats();
  f->set_id(49334);
  f->set_format(kFileDescriptorFormatName);
  // With the descriptor format alone the offer is refused. The second format is then added to the
  // same message, and only the complete list is accepted.
  EXPECT_EQ(ctx->handle_clip_file_message(4, ClipboardFile::of(list, ClipboardFile::Kind::FormatList))->to_string(),
            "common request: no file contents format found");
  f = list.mutable_format_list()->add_formats();
  f->set_id(49267);
  f->set_format(kFileContentsFormatName);
  ASSERT_EQ(ctx->handle_clip_file_message(4, ClipboardFile::of(list, ClipboardFile::Kind::FormatList)), std::nullopt);

  // Asking for TARGETS lists the formats without converting one of the file targets, so no
  // placeholder is made yet.
  const std::string targets = sh_out(pasting, "xclip -selection clipboard -o -t TARGETS");
  EXPECT_NE(targets.find("text/uri-list"), std::string::npos) << targets;
  EXPECT_NE(targets.find("x-special/gnome-copied-files"), std::string::npos) << targets;
  EXPECT_EQ(peer.descriptor_requests, 0);  // nothing is asked before the paste

  // This conversion creates the placeholder, which the owner thread does before it answers, so the
  // file can be examined right away.
  const auto placeholders = uri_paths(sh_out(pasting, "xclip -selection clipboard -o -t text/uri-list"));
  ASSERT_EQ(placeholders.size(), 1u);
  const fs::path placeholder = placeholders[0];
  EXPECT_TRUE(is_own_temp_file_url("file://" + placeholder.string()));
  struct stat st {};
  ASSERT_EQ(::stat(placeholder.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat(placeholder.parent_path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  // Already at the destination: the pasted names step aside.
  const fs::path dest = home.root() / "dest";
  fs::create_directories(dest);
  write_file(dest / "Makefile", "mine");
  fs::create_directories(dest / "tree");
  write_file(dest / "tree" / "notes.txt", "mine");
  ASSERT_TRUE(eventually([&] { return pasting.run({"cp", placeholder.string(), dest.string() + "/"}); }, std::chrono::seconds(5)));

  // The paste runs on other threads. The progress alone is not enough here: the big file must also
  // have its final name.
  ASSERT_TRUE(eventually([&] {
    auto p = ctx->paste_task_progress();
    return p && p->fraction >= 1.0 && fs::exists(dest / "tree" / "inner" / "big.bin");
  }));
  auto progress = ctx->paste_task_progress();
  EXPECT_FALSE(progress->failed);
  EXPECT_EQ(read_file(dest / "tree" / "inner" / "big.bin"), big);
  // Names that are taken get out of the way in two styles: inside the pasted folder, which is
  // merged into the existing "tree", it is "notes-1.txt"; at the top level it is "Makefile (1)".
  EXPECT_EQ(read_file(dest / "tree" / "notes-1.txt"), "notes");
  EXPECT_EQ(read_file(dest / "tree" / "notes.txt"), "mine");
  EXPECT_TRUE(fs::is_regular_file(dest / "tree" / "empty"));
  EXPECT_EQ(read_file(dest / "Makefile (1)"), "all:");
  EXPECT_EQ(read_file(dest / "Makefile"), "mine");
  // Both empty files must be gone: the copy that cp made in the destination and the placeholder it
  // was copied from.
  EXPECT_FALSE(fs::exists(dest / placeholder.filename()));
  EXPECT_FALSE(fs::exists(placeholder));
  EXPECT_TRUE(no_staging_left(dest));
  ASSERT_EQ(::stat((dest / "tree" / "notes-1.txt").c_str(), &st), 0);
  EXPECT_EQ(st.st_mtim.tv_sec, 1'500'000'000);
  EXPECT_EQ(peer.descriptor_requests, 1);
  // The empty file needs no range at all, which leaves 2 + 1 + 1 = 4 requests.
  EXPECT_EQ(peer.range_requests, 4);  // big.bin in two ranges, notes and Makefile in one each

  // The pasted placeholder is used up: the offer is renewed, and the next paste gets its own.
  std::vector<fs::path> second;
  // The remover renews the offer on its own thread, so for a moment the old URL may still be
  // given; only a different path ends the wait.
  ASSERT_TRUE(eventually([&] {
    second = uri_paths(sh_out(pasting, "xclip -selection clipboard -o -t text/uri-list"));
    return second.size() == 1 && second[0] != placeholder;
  }));
  EXPECT_TRUE(fs::exists(second[0]));
  // A request to empty the clipboard deletes a placeholder that was handed out.
  zqh::Cliprdr empty;
  empty.mutable_try_empty();
  // Sent for connection 9 although connection 4 made the offer: a request to empty the clipboard
  // applies whoever sends it.
  EXPECT_EQ(ctx->handle_clip_file_message(9, ClipboardFile::of(empty, ClipboardFile::Kind::TryEmpty)), std::nullopt);
  EXPECT_TRUE(eventually([&] { return !fs::exists(second[0]); }));

  // Teardown ends every thread of the context.
  peer.stop();
  ctx.reset();
}

TEST_F(FileOffer, ASilentPeerFailsThePasteAndItsStagingFileGoes) {
  zqh_common::ManualClock clock;
  // Installed before the context is created, so that its threads see the manual clock and the
  // time-out passes only when the test moves it.
  zqh_common::ScopedClock use(clock);
  const fs::path src = home.root() / "src";
  fs::create_directories(src);
  write_file(src / "f.bin", random_bytes(1000, 9));
  FileLists lists;
  ASSERT_EQ(lists.sync({src / "f.bin"}), std::nullopt);
  CopyingPeer peer(lists, 4);
  // Set before serve() starts the thread, so not even the first range is answered; the descriptors
  // still are.
  peer.silent = true;
  auto made = PasteboardContext::create(pasting.name());
  ASSERT_TRUE(std::holds_alternative<std::unique_ptr<FileClipboardContext>>(made));
  auto ctx = std::move(std::get<std::unique_ptr<FileClipboardContext>>(made));
  peer.serve(ctx.get());
  zqh::Cliprdr list;
  for (auto [id, name] : {std::pair{49334, kFileDescriptorFormatName}, std::pair{49267, kFileContentsFormatName}}) {
    auto* f = list.mutable_format_list()->add_formats();
    f->set_id(id);
    f->set_format(name);
  }
  ASSERT_EQ(ctx->handle_clip_file_message(4, ClipboardFile::of(list, ClipboardFile::Kind::FormatList)), std::nullopt);
  const auto placeholders = uri_paths(sh_out(pasting, "xclip -selection clipboard -o -t text/uri-list"));
  ASSERT_EQ(placeholders.size(), 1u);
  const fs::path dest = home.root() / "dest";
  fs::create_directories(dest);
  ASSERT_TRUE(eventually([&] { return pasting.run({"cp", placeholders[0].string(), dest.string() + "/"}); }, std::chrono::seconds(5)));
  // Waits until the paste has asked for its first range and made its staging file. Moving the
  // clock sooner could pass the time-out before there was a request to wait for.
  ASSERT_TRUE(eventually([&] { return peer.range_requests >= 1 && fs::exists(dest / "f.bin.lmdownload"); }));
  // One millisecond over five seconds takes the waiting request past its time-out without any real
  // delay.
  clock.advance(std::chrono::seconds(5) + std::chrono::milliseconds(1));
  ASSERT_TRUE(eventually([&] {
    auto p = ctx->paste_task_progress();
    return p && p->failed;
  }));
  // A failed paste leaves neither the staging file nor a file under the final name that could be
  // taken for complete.
  EXPECT_FALSE(fs::exists(dest / "f.bin.lmdownload"));
  EXPECT_FALSE(fs::exists(dest / "f.bin"));
  // The unanswered range is not asked for again.
  EXPECT_EQ(peer.range_requests, 1);
  peer.stop();
  ctx.reset();
}

TEST_F(FileOffer, PlaceholdersAreBounded) {
  auto made = PasteboardContext::create(pasting.name());
  ASSERT_TRUE(std::holds_alternative<std::unique_ptr<FileClipboardContext>>(made));
  auto ctx = std::move(std::get<std::unique_ptr<FileClipboardContext>>(made));
  auto dir = placeholder_dir();
  ASSERT_TRUE(dir);
  write_file(*dir / ".vantor_left-1", "");
  write_file(*dir / ".vantor_left-2", "");
  // Has the prefix but is a folder, so it must not count toward the limit.
  fs::create_directories(*dir / ".vantor_a-folder");
  zqh::Cliprdr list = [] {
    zqh::Cliprdr c;
    for (auto [id, name] : {std::pair{49334, kFileDescriptorFormatName}, std::pair{49267, kFileContentsFormatName}}) {
      auto* f = c.mutable_format_list()->add_formats();
      f->set_id(id);
      f->set_format(name);
    }
    return c;
  }();
  // Two files are below the limit of three. Accepting the offer makes no file of its own, since no
  // client converts it, so the count stays at two.
  EXPECT_EQ(ctx->handle_clip_file_message(1, ClipboardFile::of(list, ClipboardFile::Kind::FormatList)), std::nullopt);
  // The third file reaches the limit, and the same message that was just accepted is now refused.
  write_file(*dir / ".vantor_left-3", "");
  EXPECT_EQ(ctx->handle_clip_file_message(1, ClipboardFile::of(list, ClipboardFile::Kind::FormatList))->to_string(),
            "common request: too many temp files, current: 3, limit: 3");
  ctx.reset();
}

}  // namespace
}  // namespace clipboard::platform::unix::x11
