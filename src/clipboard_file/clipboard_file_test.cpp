// test-label: clipboard
// The core's side of file copy and paste: the peer form of each step, the answers to the
// peer's requests and the process's file-clipboard context.

#include "src/clipboard_file/clipboard_file.h"

#include "libs/clipboard/src/platform/unix/local_file.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>

#include <google/protobuf/util/message_differencer.h>

#include "tests/fixtures/config_home.h"

namespace vantor::clipboard_file {
namespace {

using K = ClipboardFile::Kind;
using google::protobuf::util::MessageDifferencer;
namespace fs = std::filesystem;

std::vector<ClipboardFile> two_way_steps() {
  std::vector<ClipboardFile> steps;
  zqh::Cliprdr c;
  c.mutable_ready();
  steps.push_back(ClipboardFile::of(c, K::MonitorReady));
  steps.push_back(new_file_format_list());
  c.mutable_format_list();  // an empty list stays empty
  steps.push_back(ClipboardFile::of(c, K::FormatList));
  c.mutable_format_list_response()->set_msg_flags(2);
  steps.push_back(ClipboardFile::of(c, K::FormatListResponse));
  steps.push_back(ClipboardFile::format_data_request(49334));
  steps.push_back(ClipboardFile::format_data_response(1, std::string("\0\1\2", 3)));
  auto* q = c.mutable_file_contents_request();
  q->set_stream_id(3), q->set_list_index(3), q->set_dw_flags(2), q->set_n_position_low(-1);
  q->set_n_position_high(1), q->set_cb_requested(4096), q->set_have_clip_data_id(false), q->set_clip_data_id(-7);
  steps.push_back(ClipboardFile::of(c, K::FileContentsRequest));
  steps.push_back(ClipboardFile::file_contents_response(2, 4, "data"));
  c.mutable_try_empty();
  steps.push_back(ClipboardFile::of(c, K::TryEmpty));
  return steps;
}

TEST(FileClipboardMessages, TwoWayStepsSurviveTheRoundTrip) {
  for (const auto& step : two_way_steps()) {
    SCOPED_TRACE(static_cast<int>(step.kind));
    zqh::Message msg = clip_to_msg(step);
    ASSERT_TRUE(msg.has_cliprdr());
    auto back = msg_to_clip(msg.cliprdr());
    ASSERT_TRUE(back);
    EXPECT_EQ(back->kind, step.kind);
    EXPECT_TRUE(MessageDifferencer::Equals(back->cliprdr, step.cliprdr));
  }
  auto list = new_file_format_list().cliprdr.format_list();
  ASSERT_EQ(list.formats_size(), 2);
  EXPECT_EQ(list.formats(0).id(), 49334);
  EXPECT_EQ(list.formats(0).format(), "FileGroupDescriptorW");
  EXPECT_EQ(list.formats(1).id(), 49267);
  EXPECT_EQ(list.formats(1).format(), "FileContents");
  EXPECT_EQ(lookup_clipboard_format_name(49158), std::nullopt);

  zqh::Cliprdr files;
  files.mutable_files();
  EXPECT_FALSE(msg_to_clip(files));
  EXPECT_FALSE(msg_to_clip(zqh::Cliprdr()));
}

TEST(FileClipboardMessages, NoticesAndFileLists) {
  auto box = clip_to_msg(ClipboardFile::notice("custom-nook-nocancel-hasclose", "Clipboard", "too many files"));
  ASSERT_TRUE(box.has_message_box());
  EXPECT_EQ(box.message_box().msgtype(), "custom-nook-nocancel-hasclose");
  EXPECT_EQ(box.message_box().title(), "Clipboard");
  EXPECT_EQ(box.message_box().text(), "too many files");
  EXPECT_EQ(box.message_box().link(), "");

  vantor::testkit::TempConfigHome home;
  vantor::testkit::write_file(home.root() / "ten", "0123456789");
  zqh::Cliprdr c;
  auto add = [&](std::string name, uint64_t size) {
    auto* f = c.mutable_files()->add_files();
    f->set_name(std::move(name));
    f->set_size(size);
  };
  add("first", 3);
  add((home.root() / "ten").string(), 0);
  add((home.root() / "missing").string(), 0);
  add("last", 5);
  auto msg = clip_to_msg(ClipboardFile::of(c, K::Files));
  const auto& out = msg.cliprdr().files();
  ASSERT_EQ(out.files_size(), 3);
  EXPECT_EQ(out.files(0).name(), "first");
  EXPECT_EQ(out.files(1).size(), 10u);
  EXPECT_EQ(out.files(2).name(), "last");
}

TEST(FileClipboardServe, AnswersComeFromTheOfferedList) {
  vantor::testkit::TempConfigHome home;
  vantor::testkit::LogCapture logs;
  vantor::testkit::write_file(home.root() / "a.txt", "hello");
  auto& lists = ::clipboard::platform::unix::file_lists();

  // Nothing offered yet: the descriptor request fails, whatever format it names.
  lists.sync({});
  auto none = serve_clip_file(ClipboardFile::format_data_request(49267), 4);
  if (lists.current.descriptor_data.empty()) {
    ASSERT_EQ(none.size(), 1u);
    EXPECT_EQ(none[0].cliprdr.format_data_response().msg_flags(), 2);
  }
  ASSERT_EQ(::clipboard::platform::unix::sync_local_clipboard_files({home.root() / "a.txt"}), std::nullopt);
  auto answer = serve_clip_file(ClipboardFile::format_data_request(49267), 4);
  ASSERT_EQ(answer.size(), 1u);
  EXPECT_EQ(answer[0].cliprdr.format_data_response().msg_flags(), 1);
  EXPECT_EQ(answer[0].cliprdr.format_data_response().format_data(), lists.current.descriptor_data);

  zqh::Cliprdr c;
  auto* q = c.mutable_file_contents_request();
  q->set_stream_id(9), q->set_list_index(0), q->set_dw_flags(2), q->set_cb_requested(5);
  auto contents = serve_clip_file(ClipboardFile::of(c, K::FileContentsRequest), 4);
  ASSERT_EQ(contents.size(), 2u);  // the file list, then the data
  EXPECT_EQ(contents[0].kind, K::Files);
  EXPECT_EQ(contents[1].cliprdr.file_contents_response().requested_data(), "hello");

  // Failed reads answer with a failure for the same stream and are logged at most every 5 s.
  q->set_dw_flags(3);
  for (int i = 0; i < 11; ++i) {
    auto failed = serve_clip_file(ClipboardFile::of(c, K::FileContentsRequest), 4);
    ASSERT_EQ(failed.size(), 1u);
    EXPECT_EQ(failed[0].cliprdr.file_contents_response().msg_flags(), 2);
    EXPECT_EQ(failed[0].cliprdr.file_contents_response().stream_id(), 9);
    EXPECT_TRUE(failed[0].cliprdr.file_contents_response().requested_data().empty());
  }
  EXPECT_LE(logs.count("failed to read file contents"), 1u);

  // Steps the peer has no business sending get no answer.
  EXPECT_TRUE(serve_clip_file(ClipboardFile::file_contents_response(1, 0, "x"), 4).empty());
  EXPECT_TRUE(serve_clip_file(ClipboardFile::of(zqh::Cliprdr(), K::MonitorReady), 4).empty());
}

// The list of files that comes with the first range reaches the peer whole, by display name:
// an empty file is listed with size 0.
TEST(FileClipboardServe, FileListSentToThePeerKeepsEmptyFiles) {
  vantor::testkit::TempConfigHome home;
  const fs::path folder = home.root() / "copied";
  vantor::testkit::write_file(folder / "a.txt", "hello");
  vantor::testkit::write_file(folder / "empty", "");
  ASSERT_EQ(::clipboard::platform::unix::sync_local_clipboard_files({folder}), std::nullopt);
  auto& lists = ::clipboard::platform::unix::file_lists();
  (void)serve_clip_file(ClipboardFile::format_data_request(49334), 6);

  zqh::Cliprdr c;
  auto* q = c.mutable_file_contents_request();
  q->set_stream_id(1), q->set_list_index(static_cast<int32_t>(lists.current.first_file_index));
  q->set_dw_flags(2), q->set_cb_requested(5);
  auto answers = serve_clip_file_message(ClipboardFile::of(c, K::FileContentsRequest), 6);
  ASSERT_EQ(answers.size(), 2u);
  ASSERT_TRUE(answers[0].cliprdr().has_files());
  std::map<std::string, uint64_t> listed;
  for (const auto& f : answers[0].cliprdr().files().files()) listed[f.name()] = f.size();
  auto display = [](const fs::path& p) {
    std::string text = p.string().substr(1);
    std::replace(text.begin(), text.end(), '/', '\\');
    return text;
  };
  EXPECT_EQ(listed, (std::map<std::string, uint64_t>{{display(folder / "a.txt"), 5}, {display(folder / "empty"), 0}}));
  EXPECT_TRUE(answers[1].cliprdr().has_file_contents_response());
}

TEST(FileClipboardServe, CopiedFilesAreAnnouncedToEveryConnection) {
  vantor::testkit::TempConfigHome home;
  vantor::testkit::LogCapture logs;
  std::vector<std::pair<int32_t, ClipboardFile>> sent;
  ::clipboard::set_clip_sender([&](int32_t id, ClipboardFile msg) -> std::optional<CliprdrError> {
    sent.emplace_back(id, std::move(msg));
    return std::nullopt;
  });
  vantor::testkit::write_file(home.root() / "copied.txt", "x");
  EXPECT_TRUE(offer_local_files({(home.root() / "copied.txt").string()}));
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].first, 0);
  EXPECT_EQ(sent[0].second.kind, K::FormatList);
  EXPECT_EQ(sent[0].second.cliprdr.format_list().formats_size(), 2);
  EXPECT_FALSE(offer_local_files({"/"}));
  EXPECT_EQ(sent.size(), 1u);
  EXPECT_EQ(logs.count("Failed to sync clipboard files: invalid request: empty parent"), 1u);
  ::clipboard::set_clip_sender({});
}

struct FakeContext : ::clipboard::FileClipboardContext {
  std::vector<std::pair<int32_t, K>>* seen;
  explicit FakeContext(std::vector<std::pair<int32_t, K>>* s) : seen(s) {}
  bool empty_clipboard(int32_t conn_id) override {
    seen->emplace_back(conn_id, K::TryEmpty);
    return true;
  }
  std::optional<CliprdrError> handle_clip_file_message(int32_t conn_id, ClipboardFile msg) override {
    seen->emplace_back(conn_id, msg.kind);
    return std::nullopt;
  }
  std::optional<::clipboard::PasteProgress> paste_task_progress() override { return std::nullopt; }
  void cancel_paste_task() override {}
  void stop(int32_t) override {}
};

TEST(FileClipboardContextHolder, CreatedOnceAndRetriedAfterAFailure) {
  vantor::testkit::LogCapture logs;
  std::vector<std::pair<int32_t, K>> seen;
  int attempts = 0;
  auto previous = set_context_factory([&]() -> ::clipboard::CliprdrResult<std::unique_ptr<::clipboard::FileClipboardContext>> {
    if (++attempts == 1) return CliprdrError::common_error("No home dir is set, do not observe.");
    return std::unique_ptr<::clipboard::FileClipboardContext>(std::make_unique<FakeContext>(&seen));
  });
  drop_file_clipboard_context();
  // Without a context a step is dropped and reported as done.
  EXPECT_EQ(send_clip_to_file_context_conn(3, new_file_format_list()), std::nullopt);
  EXPECT_FALSE(empty_file_clipboard(3));
  auto failed = clipboard_context_send();
  ASSERT_TRUE(failed);
  EXPECT_EQ(failed->to_string(), "common request: No home dir is set, do not observe.");
  EXPECT_EQ(clipboard_context_send(), std::nullopt);
  EXPECT_EQ(clipboard_context_send(), std::nullopt);
  EXPECT_EQ(attempts, 2);
  EXPECT_EQ(logs.count("clipboard context for file transfer recreated."), 1u);
  EXPECT_EQ(send_clip_to_file_context_conn(3, new_file_format_list()), std::nullopt);
  EXPECT_TRUE(empty_file_clipboard(5));
  EXPECT_EQ(seen, (std::vector<std::pair<int32_t, K>>{{3, K::FormatList}, {5, K::TryEmpty}}));
  drop_file_clipboard_context();
  set_context_factory(std::move(previous));
}

}  // namespace
}  // namespace vantor::clipboard_file
