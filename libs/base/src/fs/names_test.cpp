// test-label: files
// Name checks of file transfers and the directory operations behind the file browsers.
#include "libs/base/src/fs/dir_ops.h"
#include "libs/base/src/fs/names.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>

namespace base::fs {
namespace {

using namespace std::string_literals;

Entries entries_of(std::initializer_list<std::pair<std::string, zqh::FileType>> list) {
  Entries out;
  for (const auto& [name, type] : list) {
    auto* e = out.Add();
    e->set_name(name);
    e->set_entry_type(type);
  }
  return out;
}

class TempDir : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/vantor-fs-XXXXXX";
    root_ = ::mkdtemp(tmpl);
  }
  void TearDown() override { std::filesystem::remove_all(root_); }
  void write(const std::filesystem::path& p, const std::string& content) {
    std::filesystem::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << content;
  }
  std::filesystem::path root_;
};

TEST(TransferNames, ValidateTransferName) {
  struct Case {
    std::string name;
    std::optional<std::string> error;
  };
  const std::string traversal = "path traversal detected in file name";
  const Case cases[] = {
      {"a/b.txt", std::nullopt},
      {"", std::nullopt},
      {"...", std::nullopt},
      {"a..b/c", std::nullopt},
      {"./a//b", std::nullopt},
      {"a\\..\\b", std::nullopt},
      {"..", traversal},
      {"../a", traversal},
      {"a/../b", traversal},
      {"a/..", traversal},
      {"/etc/passwd", "absolute path detected in file name"},
      {"/etc\0"s, "file name contains null bytes"},
      {"a\0b"s, "file name contains null bytes"},
  };
  for (const auto& c : cases) EXPECT_EQ(validate_transfer_name(c.name), c.error) << c.name;
}

TEST(TransferNames, FileLists) {
  EXPECT_EQ(validate_file_list(entries_of({{"", zqh::File}})), std::nullopt);
  EXPECT_EQ(validate_file_list(entries_of({{"a", zqh::File}, {"", zqh::File}})),
            "empty file name in multi-file transfer");
  EXPECT_EQ(validate_file_list(entries_of({{"a", zqh::File}, {"b/../../x", zqh::File}})),
            "path traversal detected in file name");
}

TEST(TransferNames, ListingNames) {
  struct Case {
    std::string name;
    zqh::FileType type;
    bool windows;
    bool ok;
  };
  const Case cases[] = {
      {"C:", zqh::DirDrive, true, true},   {"C:", zqh::Dir, true, false},   {"a\\b", zqh::File, true, false},
      {"a\\b", zqh::File, false, true},     {"c:x", zqh::File, true, false}, {"c:x", zqh::File, false, true},
      {"..", zqh::Dir, false, false},       {".", zqh::Dir, false, false},   {"", zqh::File, false, false},
      {"a/b", zqh::File, false, false},     {"a\0b"s, zqh::File, false, false}, {".hidden", zqh::File, false, true},
  };
  for (const auto& c : cases) {
    auto error = validate_listing_name(entries_of({{c.name, c.type}}), c.windows);
    EXPECT_EQ(!error, c.ok) << c.name;
    if (error) {
      EXPECT_EQ(*error, "invalid file name in remote directory listing: " + c.name);
    }
  }
}

TEST(TransferNames, DownloadFileName) {
  struct Case {
    std::string remote;
    bool windows;
    std::optional<std::string> error;
  };
  const Case cases[] = {
      {"/home/u/file.txt", false, std::nullopt},
      {"/home/u/dir/", false, std::nullopt},
      {"C:\\Users\\u\\dir\\", true, std::nullopt},
      {"///", false, std::nullopt},
      {"/home/u/..", false, "path traversal detected in file name"},
      {"C:\\a\\..\\", true, "path traversal detected in file name"},
      {"/home/u/.", false, "invalid download file name: ."},
      {"a\\..", false, std::nullopt},  // one ordinary name without Windows rules
  };
  for (const auto& c : cases) EXPECT_EQ(validate_download_file_name(c.remote, c.windows), c.error) << c.remote;
}

TEST(TransferNames, WindowsSeparators) {
  auto entries = entries_of({{"a\\b\\c.txt", zqh::File}});
  convert_windows_separators(entries);
  EXPECT_EQ(entries[0].name(), "a/b/c.txt");
}

TEST_F(TempDir, LinksOnTheWayAreRefused) {
  const auto dest = root_ / "dest";
  std::filesystem::create_directories(dest / "sub");
  std::filesystem::create_directories(root_ / "elsewhere");
  std::filesystem::create_directory_symlink(root_ / "elsewhere", dest / "linked");
  std::filesystem::create_symlink(root_ / "elsewhere" / "x", dest / "file.txt");
  std::filesystem::create_symlink(root_ / "elsewhere" / "y", dest / "other.txt.download");
  std::filesystem::create_symlink(root_ / "elsewhere" / "z", dest / "third.txt.digest");
  const std::string link = "symlink path component is not allowed";
  struct Case {
    std::string name;
    std::optional<std::string> error;
  };
  const Case cases[] = {
      {"sub/new.txt", std::nullopt},
      {"missing/deeper/new.txt", std::nullopt},
      {"linked/new.txt", link},
      {"file.txt", link},
      {"other.txt", link},
      {"third.txt", link},
      {"../x", "path traversal detected in file name"},
  };
  for (const auto& c : cases) {
    auto p = resolve_download_path(dest, c.name);
    EXPECT_EQ(p ? std::nullopt : std::optional(p.error), c.error) << c.name;
    if (p) {
      EXPECT_EQ(*p.value, dest / c.name);
    }
  }
  // The destination itself may not be a link.
  std::filesystem::create_directory_symlink(dest, root_ / "dest-link");
  EXPECT_EQ(resolve_download_path(root_ / "dest-link", "a").error, link);
  EXPECT_EQ(resolve_download_path("/", "a").error, "download destination has no parent");
  EXPECT_EQ(check_path_components(dest, "a/../b"), "invalid file name component");
}

TEST_F(TempDir, ListingsAndRecursiveFiles) {
  write(root_ / "a.txt", "hello");
  write(root_ / ".hidden", "h");
  write(root_ / "sub" / "b.bin", std::string(10, 'x'));
  std::filesystem::create_directories(root_ / "empty" / "inner");
  std::filesystem::create_directories(root_ / "big");
  write(root_ / "big" / "f", "1");
  std::filesystem::create_directory_symlink(root_ / "big", root_ / "link-to-big");
  // A reader of a pipe waits for a writer, one of a device may never end.
  ASSERT_EQ(::mkfifo((root_ / "sub" / "pipe").c_str(), 0600), 0);

  auto listing = read_dir(root_, false);
  ASSERT_TRUE(listing) << listing.error;
  std::map<std::string, zqh::FileEntry> by_name;
  for (const auto& e : listing.value->entries()) by_name[e.name()] = e;
  EXPECT_FALSE(by_name.contains(".hidden"));
  EXPECT_EQ(by_name["a.txt"].entry_type(), zqh::File);
  EXPECT_EQ(by_name["a.txt"].size(), 5u);
  EXPECT_EQ(by_name["sub"].entry_type(), zqh::Dir);
  EXPECT_EQ(by_name["link-to-big"].entry_type(), zqh::DirLink);

  auto files = get_recursive_files(root_, true);
  ASSERT_TRUE(files);
  std::set<std::string> names;
  for (const auto& f : *files.value) names.insert(f.name());
  // Nothing under the link, and only regular files.
  EXPECT_EQ(names, (std::set<std::string>{"a.txt", ".hidden", "sub/b.bin", "big/f"}));

  auto single = get_recursive_files(root_ / "a.txt", false);
  ASSERT_TRUE(single);
  ASSERT_EQ(single.value->size(), 1u);
  EXPECT_EQ((*single.value)[0].name(), "");
  EXPECT_EQ((*single.value)[0].size(), 5u);
  EXPECT_EQ(get_recursive_files(root_ / "nothing", false).error, "Not exists");

  auto empty = get_empty_dirs(root_ / "empty", false);
  ASSERT_TRUE(empty);
  ASSERT_EQ(empty.value->size(), 1u);
  EXPECT_EQ((*empty.value)[0].path(), (root_ / "empty" / "inner").string());

  // A tree without files goes entirely; one with files keeps them.
  EXPECT_EQ(remove_empty_dirs(root_ / "empty"), std::nullopt);
  EXPECT_FALSE(std::filesystem::exists(root_ / "empty"));
  EXPECT_EQ(remove_empty_dirs(root_ / "sub"), std::nullopt);
  EXPECT_TRUE(std::filesystem::exists(root_ / "sub" / "b.bin"));
}

TEST_F(TempDir, CheckedOperations) {
  EXPECT_EQ(create_dir_checked(""), "directory path cannot be empty");
  EXPECT_EQ(remove_file_checked("a\0b"s), "file path contains null bytes");
  EXPECT_EQ(rename_file_checked("", "x"), "path cannot be empty");
  write(root_ / "f.txt", "x");
  EXPECT_EQ(rename_file_checked((root_ / "f.txt").string(), ""), "new file name cannot be empty");
  EXPECT_EQ(rename_file_checked((root_ / "f.txt").string(), "../escape"), "path traversal detected in file name");
  EXPECT_EQ(rename_file_checked((root_ / "none").string(), "g"), (root_ / "none").string() + " not exists");
  // A new name with a folder in it would move the file out of its folder (through a link, anywhere).
  std::filesystem::create_directory(root_ / "sub");
  std::filesystem::create_directory(root_ / "elsewhere");
  std::filesystem::create_directory_symlink(root_ / "elsewhere", root_ / "out");
  for (const char* moving : {"sub/f.txt", "out/f.txt", "sub/"}) {
    SCOPED_TRACE(moving);
    EXPECT_EQ(rename_file_checked((root_ / "f.txt").string(), moving), "new file name cannot contain a folder");
  }
  EXPECT_TRUE(std::filesystem::exists(root_ / "f.txt"));
  EXPECT_TRUE(std::filesystem::is_empty(root_ / "sub"));
  EXPECT_TRUE(std::filesystem::is_empty(root_ / "elsewhere"));
  EXPECT_EQ(rename_file_checked((root_ / "f.txt").string(), "g.txt"), std::nullopt);
  EXPECT_TRUE(std::filesystem::exists(root_ / "g.txt"));
  EXPECT_EQ(create_dir_checked((root_ / "x" / "y").string()), std::nullopt);
  EXPECT_TRUE(std::filesystem::is_directory(root_ / "x" / "y"));
  EXPECT_EQ(remove_file_checked((root_ / "g.txt").string()), std::nullopt);
  EXPECT_FALSE(std::filesystem::exists(root_ / "g.txt"));
}

std::string read_file(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// A rename onto a name that is taken fails and both stay as they were; renaming to the same name
// changes nothing.
TEST_F(TempDir, ARenameNeverReplacesWhatHoldsTheNewName) {
  write(root_ / "mine.txt", "mine");
  write(root_ / "theirs.txt", "theirs");
  std::filesystem::create_directory(root_ / "folder");
  std::filesystem::create_directory(root_ / "empty");
  const std::pair<const char*, const char*> cases[] = {
      {"mine.txt", "theirs.txt"}, {"mine.txt", "folder"}, {"folder", "empty"}, {"mine.txt", "mine.txt"}};
  for (const auto& [from, to] : cases) {
    SCOPED_TRACE(std::string(from) + " -> " + to);
    const auto error = rename_file_checked((root_ / from).string(), to);
    if (std::string(from) == to) {
      EXPECT_EQ(error, std::nullopt);
    } else {
      EXPECT_EQ(error, std::optional<std::string>(std::strerror(EEXIST)));
    }
  }
  EXPECT_EQ(read_file(root_ / "mine.txt"), "mine");
  EXPECT_EQ(read_file(root_ / "theirs.txt"), "theirs");
  EXPECT_TRUE(std::filesystem::is_directory(root_ / "folder"));
  EXPECT_TRUE(std::filesystem::is_directory(root_ / "empty"));
}

}  // namespace
}  // namespace base::fs
