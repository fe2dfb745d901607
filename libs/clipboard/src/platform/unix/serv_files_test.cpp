// test-label: clipboard
// The offered file list of the file clipboard and serving its contents to a peer.

#include "libs/clipboard/src/platform/unix/serv_files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

#include "tests/fixtures/config_home.h"

namespace clipboard::platform::unix {
namespace {

namespace fs = std::filesystem;
using vantor::testkit::TempConfigHome;
using vantor::testkit::write_file;

// Byte i is 'a' + i % 23, so the text repeats only every 23 bytes and a range read at a wrong
// offset shows up unless the shift is a multiple of 23. Offset 5 starts with 'f'; offset 100'000
// starts with 't', since 100'000 % 23 is 19.
std::string pattern(size_t n) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>('a' + i % 23);
  return s;
}

// Maps the empty optional to "ok", so success and failure compare as plain strings and a failing
// test prints the error itself.
std::string error_text(const std::optional<CliprdrError>& e) { return e ? e->to_string() : "ok"; }

// Reads four bytes as a little-endian number by going from the highest byte down: 6C 40 00 00
// gives 0x406C. The cast to uint8_t keeps bytes from 0x80 up from being sign-extended into the
// bits above them. The caller must make sure that at + 4 bytes exist.
uint32_t u32_at(const std::string& d, size_t at) {
  uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<uint8_t>(d[at + i]);
  return v;
}

// EXPECT marks the test as failed but does not end it, so an error result becomes an empty vector
// here instead of making std::get throw.
std::vector<FileDescription> decode(const std::string& data, int32_t conn) {
  auto r = parse_file_descriptors(std::span(reinterpret_cast<const uint8_t*>(data.data()), data.size()), conn);
  EXPECT_TRUE(std::holds_alternative<std::vector<FileDescription>>(r));
  return std::holds_alternative<std::vector<FileDescription>>(r) ? std::get<0>(r) : std::vector<FileDescription>{};
}

// gtest builds a new fixture for each test, so every test starts with a folder of its own and with
// no list offered. `home` has to stay above `dir`, because members are initialized in declaration
// order and `dir` is computed from it.
class FileListTest : public ::testing::Test {
 protected:
  TempConfigHome home;
  fs::path dir = home.root() / "copied";
  FileLists lists;
  void SetUp() override { fs::create_directories(dir); }

  // The request carries the id of the list that is current when this is called. Tests use that: a
  // request built before a later sync still names the older list, which is how the history is
  // reached.
  FileContentsRequest range(int32_t conn, int32_t index, uint64_t offset, int32_t length) {
    FileContentsRequest r;
    r.conn_id = conn;
    r.stream_id = index;
    r.list_index = index;
    r.dw_flags = kContentsRange;
    // The 64-bit offset travels as two signed 32-bit halves with the bits unchanged: 5'000'000'000
    // becomes high 1 and low 705'032'704. A low half of 2^31 or more is stored as a negative
    // number.
    r.n_position_low = static_cast<int32_t>(offset & 0xFFFFFFFF);
    r.n_position_high = static_cast<int32_t>(offset >> 32);
    r.cb_requested = length;
    r.have_clip_data_id = true;
    r.clip_data_id = static_cast<int32_t>(lists.current.clip_data_id);
    return r;
  }
  // The answer's data, or the error's text.
  std::string answer(const std::vector<ServeItem>& items) {
    // A marker of its own, because an empty string is a valid answer for a range that starts at
    // the end of a file.
    if (items.empty()) return "<none>";
    // The answer is the last item: the first range of the first file puts the list of files in
    // front of it.
    if (auto* e = std::get_if<CliprdrError>(&items.back())) return "error: " + e->to_string();
    return std::get<ClipboardFile>(items.back()).cliprdr.file_contents_response().requested_data();
  }
};

TEST_F(FileListTest, OneFileAndAFolderAreListedAndEncoded) {
  write_file(dir / "report.txt", "0123456789");
  ASSERT_EQ(error_text(lists.sync({dir / "report.txt"})), "ok");
  ASSERT_EQ(lists.current.files.size(), 1u);
  EXPECT_EQ(lists.current.files[0].name, "report.txt");
  EXPECT_EQ(lists.current.first_file_index, 0u);
  // The data is a 4-byte count followed by 592 bytes for each entry, so field f of entry i is at 4
  // + 592 * i + f. The checks below read the attributes at f = 36.
  ASSERT_EQ(lists.current.descriptor_data.size(), 4u + 592u);
  EXPECT_EQ(u32_at(lists.current.descriptor_data, 0), 1u);
  EXPECT_EQ(u32_at(lists.current.descriptor_data, 4), 0x406Cu);
  EXPECT_EQ(u32_at(lists.current.descriptor_data, 4 + 36), kAttrNormal);
  auto decoded = decode(lists.current.descriptor_data, 3);
  ASSERT_EQ(decoded.size(), 1u);
  EXPECT_EQ(decoded[0].size, 10u);
  EXPECT_EQ(decoded[0].clip_data_id, lists.current.clip_data_id);
  struct stat st {};
  ::stat((dir / "report.txt").c_str(), &st);
  EXPECT_EQ(decoded[0].times[1].seconds, st.st_mtim.tv_sec);
  // Times are encoded in steps of 100 ns, so the last two digits are lost on the way: 123'456'789
  // ns comes back as 123'456'700.
  EXPECT_EQ(decoded[0].times[1].nanos, static_cast<uint32_t>(st.st_mtim.tv_nsec / 100 * 100));

  fs::create_directories(dir / "docs" / "e");
  write_file(dir / "docs" / "x.txt", "x");
  ::chmod((dir / "docs" / "x.txt").c_str(), 0444);
  ASSERT_EQ(error_text(lists.sync({dir / "docs"})), "ok");
  auto& files = lists.current.files;
  ASSERT_EQ(files.size(), 3u);
  EXPECT_EQ(files[0].name, "docs");
  EXPECT_TRUE(files[0].is_dir);
  // The order of entries inside a folder is up to the file system, so the two children may take
  // indexes 1 and 2 either way round. 3 - x is then the index of the other one.
  size_t x = files[1].name == "docs/x.txt" ? 1 : 2;
  EXPECT_EQ(files[x].name, "docs/x.txt");
  EXPECT_EQ(files[3 - x].name, "docs/e");
  // The first file index skips folders: entry 0 is "docs", and "docs/e" may come before the file
  // too.
  EXPECT_EQ(lists.current.first_file_index, x);
  auto entries = decode(lists.current.descriptor_data, 3);
  EXPECT_EQ(u32_at(lists.current.descriptor_data, 4 + 36), kAttrDirectory);
  EXPECT_EQ(u32_at(lists.current.descriptor_data, 4 + 592 * x + 36), kAttrReadOnly);
  EXPECT_TRUE(entries[0].is_dir);
  // The permission bits survive encoding and decoding; the mask drops the file type bits that a
  // mode may also hold.
  EXPECT_EQ(entries[x].mode & 0777, 0444);

  ASSERT_EQ(error_text(lists.sync({dir / "docs" / "e"})), "ok");
  // With folders alone in the list there is no first file, which is told by a reserved value and
  // not by index 0.
  EXPECT_EQ(lists.current.first_file_index, kNoFileIndex);
  ASSERT_EQ(error_text(lists.sync({(dir / "docs").string() + "/"})), "ok");  // as file managers may give it
  EXPECT_EQ(lists.current.files[0].name, "docs");
}

// A link found while walking a folder is left out, so copying a folder can't hand over a file
// outside it such as "secret". A link the user copied directly is a choice of its own and is
// offered as the file it points to.
TEST_F(FileListTest, LinksInsideACopiedFolderAreNotFollowed) {
  write_file(home.root() / "secret", "s");
  fs::create_directories(dir / "d");
  write_file(dir / "d" / "a", "a");
  fs::create_symlink(home.root() / "secret", dir / "d" / "link");
  fs::create_symlink(dir / "d" / "a", dir / "top-link");
  ASSERT_EQ(error_text(lists.sync({dir / "d", dir / "top-link"})), "ok");
  std::vector<std::string> names;
  for (const auto& f : lists.current.files) names.push_back(f.name);
  // The exact order matters as well: copied items keep the order they were given in, and a folder
  // comes before its contents.
  EXPECT_EQ(names, (std::vector<std::string>{"d", "d/a", "top-link"}));
  // One byte is the size of the file "a"; the link's own size would be the length of the path it
  // holds.
  EXPECT_EQ(lists.current.files[2].size, 1u);  // the copied link is read through
}

TEST_F(FileListTest, OnlyFilesAndFoldersAreOffered) {
  // Opening a named pipe waits for a writer: listed, it would hang whoever reads it.
  fs::create_directories(dir / "d");
  write_file(dir / "d" / "a", "a");
  ASSERT_EQ(::mkfifo((dir / "d" / "pipe").c_str(), 0600), 0);
  write_file(dir / "d" / "z", "z");
  ASSERT_EQ(error_text(lists.sync({dir / "d"})), "ok");
  std::vector<std::string> names;
  for (const auto& f : lists.current.files) names.push_back(f.name);
  // Only the children are sorted, as their order depends on the file system; the folder itself
  // must already be first.
  std::sort(names.begin() + 1, names.end());
  ASSERT_EQ(names, (std::vector<std::string>{"d", "d/a", "d/z"}));
  // Contents are served only to a connection that has fetched the list, so this call is needed
  // before the ranges below.
  lists.descriptor_data(5);
  // Indexes 1 and 2 are the two files in either order, each one byte long. An error text would be
  // longer, so a size of 1 means that the byte was served.
  for (int32_t i = 1; i < 3; ++i) EXPECT_EQ(answer(serve_file_contents(lists, range(5, i, 0, 1))).size(), 1u);
}

TEST_F(FileListTest, RefusedRebuildsKeepTheOfferedList) {
  write_file(dir / "a", "a");
  // An empty selection is accepted only while nothing is offered; the same call is an error in the
  // cases below.
  EXPECT_EQ(error_text(lists.sync({})), "ok");  // nothing offered yet: nothing to change
  ASSERT_EQ(error_text(lists.sync({dir / "a"})), "ok");
  const uint32_t id = lists.current.clip_data_id;
  // Names are relative to the copied item's folder: 8 + 1 + 250 units, then one more.
  const std::string leaf(250, 'n');
  // "folder-8", a slash and the leaf make 259 units, the longest name accepted. "folder-09" is one
  // character longer and makes 260.
  fs::create_directories(dir / "folder-8" / leaf);
  fs::create_directories(dir / "folder-09" / leaf);
  EXPECT_EQ(error_text(lists.sync({dir / "folder-8"})), "ok");
  ASSERT_EQ(error_text(lists.sync({dir / "a"})), "ok");
  const uint32_t id2 = lists.current.clip_data_id;
  // An id stands for one building of the list and not for a set of files: going to another folder
  // and back to "a" does not bring the first id back.
  EXPECT_NE(id2, id);  // the same files give another list id

  struct Case {
    const char* name;
    std::vector<fs::path> paths;
    std::string error;
  };
  const Case cases[] = {
      {"the root folder", {"/"}, "invalid request: empty parent"},
      {"no path while a list is offered", {}, "invalid request: empty file list"},
      {"a name of 260 UTF-16 units", {dir / "folder-09"}, "invalid request: clipboard file name exceeds 259 UTF-16 code units"},
      {"a missing item", {dir / "a", dir / "gone"}, "failure to read file metadata or content, path: " + (dir / "gone").string() + ", err: No such file or directory"},
  };
  // All cases run against the same lists with no reset between them, so each refusal must leave
  // both id and paths as they were. The missing item comes after a valid one, which shows that a
  // half-built list is not installed.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(error_text(lists.sync(c.paths)), c.error);
    EXPECT_EQ(lists.current.clip_data_id, id2);
    EXPECT_EQ(lists.current.paths, std::vector<fs::path>{dir / "a"});
  }
}

TEST_F(FileListTest, FetchedListsMoveToAShortHistory) {
  // With no list offered the answer is empty and the connection isn't recorded as having fetched
  // anything.
  EXPECT_EQ(lists.descriptor_data(5), "");
  EXPECT_TRUE(lists.current.conn_ids.empty());
  write_file(dir / "a", "a");
  ASSERT_EQ(error_text(lists.sync({dir / "a"})), "ok");
  EXPECT_EQ(lists.descriptor_data(5), lists.current.descriptor_data);
  // A repeated fetch by the same connection must not add it to the list's connections twice.
  lists.descriptor_data(5);
  EXPECT_EQ(lists.current.conn_ids, std::vector<int32_t>{5});
  const uint32_t id = lists.current.clip_data_id;
  ASSERT_EQ(error_text(lists.sync({dir / "a"})), "ok");  // unchanged: same id, same connections
  EXPECT_EQ(lists.current.clip_data_id, id);
  EXPECT_EQ(lists.current.conn_ids, std::vector<int32_t>{5});

  write_file(dir / "a", "ab");  // a new size: a new list, the fetched one goes to the history
  ASSERT_EQ(error_text(lists.sync({dir / "a"})), "ok");
  EXPECT_NE(lists.current.clip_data_id, id);
  ASSERT_EQ(lists.history.size(), 1u);
  EXPECT_EQ(lists.history[0].clip_data_id, id);
  write_file(dir / "a", "abc");  // nobody fetched the last one: it is dropped
  ASSERT_EQ(error_text(lists.sync({dir / "a"})), "ok");
  EXPECT_EQ(lists.history.size(), 1u);
  // Each round fetches the current list, so the next sync has to keep it. The sizes run from 4 to
  // 8 bytes after the 3 of "abc", so every sync sees a change. Together with the list already
  // there six go into the history, and the oldest, at the front, is pushed out.
  for (int i = 0; i < 5; ++i) {
    lists.descriptor_data(1);
    write_file(dir / "a", pattern(4 + i));
    ASSERT_EQ(error_text(lists.sync({dir / "a"})), "ok");
  }
  EXPECT_EQ(lists.history.size(), kHistoryLists);
  EXPECT_NE(lists.history.front().clip_data_id, id);
}

// A connection that stopped file transfer is served none of the lists it fetched; others still are.
TEST_F(FileListTest, AForgottenConnectionIsNoLongerServed) {
  write_file(dir / "a", "a");
  ASSERT_EQ(error_text(lists.sync({dir / "a"})), "ok");
  lists.descriptor_data(5);
  lists.descriptor_data(6);
  // Built before the next sync, so it keeps the id of the list holding "a" after that list has
  // moved to the history.
  const auto old_list = range(5, 0, 0, 1);
  write_file(dir / "b", "b");
  ASSERT_EQ(error_text(lists.sync({dir / "b"})), "ok");  // the fetched list goes to the history
  lists.descriptor_data(5);
  lists.descriptor_data(6);
  lists.forget(5);
  // One request for the history list and one for the current list: forgetting a connection has to
  // reach both, while connection 6 keeps its access to both.
  for (auto request : {old_list, range(5, 0, 0, 1)}) {
    // rfind with position 0 tests for a prefix; the rest of the message holds the list id, which
    // changes from list to list.
    EXPECT_EQ(answer(serve_file_contents(lists, request)).rfind("error: invalid request: file list Some(", 0), 0u);
    request.conn_id = 6;
    EXPECT_EQ(answer(serve_file_contents(lists, request)), request.clip_data_id == old_list.clip_data_id ? "a" : "b");
  }
  EXPECT_EQ(lists.descriptor_data(5), lists.current.descriptor_data);  // fetching again serves it again
  EXPECT_EQ(answer(serve_file_contents(lists, range(5, 0, 0, 1))), "b");
}

TEST_F(FileListTest, SizeAndRangeRequests) {
  write_file(dir / "ten", "0123456789");
  fs::create_directories(dir / "sub");
  write_file(dir / "sub" / "big", pattern(300'000));
  write_file(dir / "sub" / "empty", "");
  ASSERT_EQ(error_text(lists.sync({dir / "ten", dir / "sub"})), "ok");
  lists.descriptor_data(7);
  // ten, sub, then big and empty in the folder's order
  size_t big = lists.current.files[2].name == "sub/big" ? 2 : 3;

  FileContentsRequest size = range(7, 0, 0, 0);
  size.dw_flags = kContentsSize;
  // A size is answered as eight little-endian bytes, 0A and seven zeros for 10. The length has to
  // be given, or the string would end at the first zero byte.
  EXPECT_EQ(answer(serve_file_contents(lists, size)), std::string("\x0A\0\0\0\0\0\0\0", 8));
  size.list_index = 1;  // a folder's size is what was recorded for it
  EXPECT_EQ(answer(serve_file_contents(lists, size)).size(), 8u);
  // A size comes from the list and must not open anything for a folder.
  EXPECT_FALSE(lists.current.files[1].reader);

  // The first range of the first file brings the list of files, by display name.
  auto first = serve_file_contents(lists, range(7, 0, 0, 4));
  ASSERT_EQ(first.size(), 2u);
  const auto& files = std::get<ClipboardFile>(first[0]).cliprdr.files();
  ASSERT_EQ(files.files_size(), 3);
  // The display name is the absolute path without its leading slash and with backslashes:
  // /tmp/x/ten is shown as tmp\x\ten.
  std::string display = (dir / "ten").string().substr(1);
  std::replace(display.begin(), display.end(), '/', '\\');
  EXPECT_EQ(files.files(0).name(), display);
  EXPECT_EQ(files.files(0).size(), 10u);
  EXPECT_EQ(answer(first), "0123");
  EXPECT_EQ(serve_file_contents(lists, range(7, 0, 4, 100)).size(), 1u);  // clamped, no list
  EXPECT_FALSE(lists.current.files[0].reader);  // read to the end: closed
  // Preloading passes over the folder at index 1 and opens the file after it, which is either
  // child depending on the folder's order.
  EXPECT_TRUE(lists.current.files[big].reader || lists.current.files[5 - big].reader);  // the next file preloaded

  // Sequential and random ranges read the right bytes.
  const std::string all = pattern(300'000);
  EXPECT_EQ(answer(serve_file_contents(lists, range(7, big, 0, 100'000))), all.substr(0, 100'000));
  // The reader remembers where it stopped, so the next range can go on from there; a range
  // elsewhere, such as the one at 5, has to move it first.
  EXPECT_EQ(lists.current.files[big].offset, 100'000u);
  EXPECT_EQ(answer(serve_file_contents(lists, range(7, big, 100'000, 100'000))), all.substr(100'000, 100'000));
  EXPECT_EQ(answer(serve_file_contents(lists, range(7, big, 5, 10))), all.substr(5, 10));
  EXPECT_EQ(answer(serve_file_contents(lists, range(7, big, 299'990, 10))), all.substr(299'990));
  // An offset equal to the size is an empty answer and not an error; only beyond the size is it
  // refused, as with offset 11 of the ten-byte file below.
  EXPECT_EQ(answer(serve_file_contents(lists, range(7, big, 300'000, 10))), "");
  EXPECT_EQ(lists.current.files[big].offset, 0u);
  EXPECT_FALSE(lists.current.files[big].reader);

  struct Case {
    const char* name;
    FileContentsRequest request;
    std::string error;
  };
  FileContentsRequest bad_flags = range(7, 0, 0, 1);
  bad_flags.dw_flags = 3;
  FileContentsRequest no_id = range(7, 0, 0, 1);
  no_id.have_clip_data_id = false;
  FileContentsRequest stranger = range(8, 0, 0, 1);
  // Index -1 appears in its message as 2^64 - 1, because it is widened to an unsigned 64-bit
  // number before the range check.
  const Case cases[] = {
      {"unknown kind", bad_flags, "invalid request: got invalid FileContentsRequest, dw_flats: 3"},
      {"index -1", range(7, -1, 0, 1), "invalid request: invalid file index 18446744073709551615 requested from conn: 7"},
      {"offset past the end", range(7, 0, 11, 1), "invalid request: invalid reading offset requested from conn: 7"},
      {"a folder", range(7, 1, 0, 1), "failure to read file metadata or content, path: " + (dir / "sub").string() + ", err: file handle not found"},
      {"a connection that never fetched the list", stranger, "invalid request: file list Some(" + std::to_string(stranger.clip_data_id) + ") is not available to conn: 8"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(answer(serve_file_contents(lists, c.request)), "error: " + c.error);
  }
  // A request without a list id is still answered for a connection that fetched a list; connection
  // 8 fetched none and is refused.
  EXPECT_EQ(answer(serve_file_contents(lists, no_id)), "0");
  no_id.conn_id = 8;
  EXPECT_EQ(answer(serve_file_contents(lists, no_id)), "error: invalid request: file list None is not available to conn: 8");
}

TEST_F(FileListTest, WalkingTheListKeepsFewFilesOpen) {
  fs::create_directories(dir / "many");
  for (int i = 0; i < 12; ++i) write_file(dir / "many" / std::to_string(i), pattern(100));
  ASSERT_EQ(error_text(lists.sync({dir / "many"})), "ok");
  lists.descriptor_data(4);
  // Counts the files whose reader is open at the moment. Each one holds a file descriptor, so the
  // number must not grow with the length of the list.
  auto open_readers = [&] {
    return std::count_if(lists.current.files.begin(), lists.current.files.end(),
                         [](const LocalFile& f) { return f.reader.has_value(); });
  };
  // A size request for every file, then a first range of each: no file is read to its end.
  for (size_t i = 1; i < lists.current.files.size(); ++i) {
    FileContentsRequest size = range(4, static_cast<int32_t>(i), 0, 0);
    size.dw_flags = kContentsSize;
    ASSERT_EQ(answer(serve_file_contents(lists, size)).size(), 8u);
  }
  EXPECT_LE(open_readers(), 2);
  for (size_t i = 1; i < lists.current.files.size(); ++i) {
    ASSERT_EQ(answer(serve_file_contents(lists, range(4, static_cast<int32_t>(i), 0, 100))), pattern(100));
  }
  EXPECT_LE(open_readers(), 2);

  // A file read part of the way keeps its reader, and its next range follows on.
  ASSERT_EQ(answer(serve_file_contents(lists, range(4, 3, 0, 40))), pattern(100).substr(0, 40));
  ASSERT_EQ(answer(serve_file_contents(lists, range(4, 7, 0, 100))), pattern(100));
  // Serving file 7 in between must not close a file that was read only in part, or its next range
  // would have to open it again.
  EXPECT_TRUE(lists.current.files[3].reader);
  EXPECT_EQ(answer(serve_file_contents(lists, range(4, 3, 40, 60))), pattern(100).substr(40));
}

TEST_F(FileListTest, RangeLimitAndShortFiles) {
  const fs::path sparse = dir / "sparse";
  { std::ofstream(sparse).put('x'); }
  // Growing the file leaves a hole that takes hardly any disk space, so a file just over the limit
  // is cheap to make.
  fs::resize_file(sparse, kMaxRangeReply + 1);
  ASSERT_EQ(error_text(lists.sync({sparse})), "ok");
  lists.descriptor_data(1);
  // A length of -1 is taken as a huge unsigned number and cut to the file's 16'777'217 bytes,
  // which is one over the limit. The message therefore shows the cut length and not the requested
  // one.
  EXPECT_EQ(answer(serve_file_contents(lists, range(1, 0, 0, -1))),
            "error: invalid request: file contents request of 16777217 bytes exceeds the 16777216 byte limit, conn: 1");
  EXPECT_EQ(answer(serve_file_contents(lists, range(1, 0, 0, kMaxRangeReply))).size(), kMaxRangeReply);
  fs::resize_file(sparse, kMaxRangeReply + 1 - 10);  // shorter than listed: an error, reader gone
  // The request fits the listed size exactly, 16'777'196 + 21 = 16'777'217, but the file now ends
  // at 16'777'207 and has only 11 of those bytes.
  auto short_read = answer(serve_file_contents(lists, range(1, 0, kMaxRangeReply - 20, 21)));
  EXPECT_EQ(short_read.rfind("error: failure to read file", 0), 0u) << short_read;
  EXPECT_FALSE(lists.current.files[0].reader);
  EXPECT_EQ(lists.current.files[0].offset, 0u);
}

TEST_F(FileListTest, HistoryListsServeOnlyUnchangedFiles) {
  write_file(dir / "a", "first");
  ASSERT_EQ(error_text(lists.sync({dir / "a"})), "ok");
  lists.descriptor_data(2);
  auto old_request = range(2, 0, 0, 5);
  // The size changes too, from 5 bytes to 6, so noticing the change does not depend on how finely
  // the file system keeps times.
  write_file(dir / "a", "Second");
  ASSERT_EQ(error_text(lists.sync({dir / "a"})), "ok");
  lists.descriptor_data(2);
  EXPECT_EQ(answer(serve_file_contents(lists, old_request)),
            "error: invalid request: file " + lists.history.back().files[0].display_name + " changed since its list was sent");
  EXPECT_EQ(answer(serve_file_contents(lists, range(2, 0, 0, 6))), "Second");

  write_file(dir / "b", "kept");  // an unchanged file of a history list is still served
  ASSERT_EQ(error_text(lists.sync({dir / "b"})), "ok");
  lists.descriptor_data(2);
  auto b_request = range(2, 0, 0, 4);
  write_file(dir / "c", "c");
  ASSERT_EQ(error_text(lists.sync({dir / "c"})), "ok");
  // The list was replaced, but "b" itself was not touched, and that is what decides whether an
  // older list can still serve it.
  EXPECT_EQ(answer(serve_file_contents(lists, b_request)), "kept");
}

}  // namespace
}  // namespace clipboard::platform::unix
