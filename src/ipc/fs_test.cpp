// test-label: ipc
// The socket folder and pid file checks on real files: creation under any umask, repairs,
// links and foreign owners refused, entries removed through the folder, pid files written and
// read back.
#include "src/ipc/fs.h"

#include "libs/zqh_common/src/config/paths.h"
#include "tests/fixtures/config_home.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

namespace vantor::ipc::ipc_fs {
namespace {

namespace fs = std::filesystem;

struct Umask {
  mode_t old;
  explicit Umask(mode_t m) : old(::umask(m)) {}
  ~Umask() { ::umask(old); }
};

TEST(IpcFs, ParentFolderCreatedAndRepaired) {
  struct Case {
    std::string postfix;
    mode_t umask;
    std::optional<mode_t> existing;  // nothing: missing
    bool repaired;
  };
  const std::vector<Case> cases = {
      {"", 077, std::nullopt, false},      {"", 0, std::nullopt, false},
      {"", 022, 0755, true},               {"", 022, 0700, false},
      {"_service", 077, std::nullopt, true}, {"_service", 022, 0711, false},
      {"_uinput_1", 022, 0777, true},
  };
  for (const auto& c : cases) {
    testkit::TempConfigHome home;
    Umask mask(c.umask);
    const std::string path = zqh_common::config::ipc_path(c.postfix);
    const fs::path parent = fs::path(path).parent_path();
    // The user's runtime folder exists; only ours below it is made.
    fs::create_directories(parent.parent_path());
    if (c.existing) {
      fs::create_directories(parent);
      fs::permissions(parent, fs::perms(*c.existing));
    }
    auto got = ensure_secure_parent_dir(path, c.postfix);
    ASSERT_TRUE(got) << c.postfix << ": " << got.error().message;
    EXPECT_EQ(*got, c.repaired) << c.postfix << " umask " << c.umask;
    EXPECT_EQ(testkit::file_mode(parent), c.postfix.empty() ? 0700u : 0711u) << c.postfix;
  }
}

TEST(IpcFs, ParentFolderThatIsNotOursIsRefused) {
  testkit::TempConfigHome home;
  const std::string path = zqh_common::config::ipc_path("");
  const fs::path parent = fs::path(path).parent_path();
  const fs::path elsewhere = home.root() / "elsewhere";
  fs::create_directories(elsewhere);
  fs::create_directories(parent.parent_path());

  fs::create_directory_symlink(elsewhere, parent);
  auto linked = ensure_secure_parent_dir(path, "");
  ASSERT_FALSE(linked);
  EXPECT_TRUE(linked.error().message.starts_with("failed to open ipc parent dir (no-follow): postfix=, parent=" +
                                                 parent.string() + ", err="))
      << linked.error().message;
  EXPECT_TRUE(fs::is_empty(elsewhere));
  fs::remove(parent);

  std::ofstream(parent) << "x";
  auto file = ensure_secure_parent_dir(path, "");
  ASSERT_FALSE(file);
  EXPECT_TRUE(file.error().message.starts_with("failed to open ipc parent dir (no-follow)")) << file.error().message;
  fs::remove(parent);

  EXPECT_FALSE(ensure_secure_parent_dir("ipc", ""));
}

TEST(IpcFs, ForeignOwnerNeedsRootAndOnlyTheServiceFolderIsTakenOver) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to give a folder away";
  testkit::TempConfigHome home;
  for (std::string postfix : {"", "_service"}) {
    const std::string path = zqh_common::config::ipc_path(postfix);
    const fs::path parent = fs::path(path).parent_path();
    fs::create_directories(parent);
    ASSERT_EQ(::chown(parent.c_str(), 501, 501), 0);
    fs::permissions(parent, fs::perms(0755));
    auto got = ensure_secure_parent_dir(path, postfix);
    struct stat st {};
    ASSERT_EQ(::stat(parent.c_str(), &st), 0);
    if (postfix.empty()) {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error().message, "unsafe ipc parent owner, postfix=, expected uid 0, got 501: " + parent.string());
      EXPECT_EQ(st.st_uid, 501u);
    } else {
      ASSERT_TRUE(got) << got.error().message;
      EXPECT_TRUE(*got);
      EXPECT_EQ(st.st_uid, 0u);
      EXPECT_EQ(st.st_mode & 07777, 0711u);
    }
  }
}

TEST(IpcFs, EntriesAreRemovedThroughTheFolder) {
  testkit::TempConfigHome home;
  const fs::path dir = home.root() / "d";
  const fs::path target = home.root() / "target";
  fs::create_directories(dir);
  std::ofstream(target) << "keep";
  fs::create_directories(dir / "empty");
  fs::create_directories(dir / "full" / "x");
  std::ofstream(dir / "file") << "x";
  fs::create_symlink(target, dir / "link");
  int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  struct Case {
    std::string name;
    bool ok;
    std::string error_start;
  };
  for (const auto& c : std::vector<Case>{
           {"file", true, ""},
           {"empty", true, ""},
           {"link", true, ""},
           {"missing", true, ""},
           {"full", false, "failed to remove preexisting ipc parent dir entry by fd: parent=d, entry=full, err="},
           {"a/b", false, "invalid ipc parent entry name (contains '/'): parent=d, entry=a/b"},
           {std::string("a\0b", 3), false, "invalid ipc parent entry name: parent=d"},
       }) {
    auto got = remove_entry_at(fd, "d", c.name);
    EXPECT_EQ(bool(got), c.ok) << c.name;
    if (!got) {
      EXPECT_TRUE(got.error().message.starts_with(c.error_start)) << got.error().message;
    } else {
      EXPECT_FALSE(fs::exists(fs::symlink_status(dir / c.name))) << c.name;
    }
  }
  ::close(fd);
  EXPECT_EQ(testkit::read_file(target), "keep");
  EXPECT_TRUE(fs::exists(dir / "full" / "x"));
}

TEST(IpcFs, StaleSocketAndScrub) {
  testkit::TempConfigHome home;
  // No folder yet: nothing to clean.
  EXPECT_TRUE(remove_stale_socket(""));
  const std::string path = zqh_common::config::ipc_path("");
  fs::create_directories(fs::path(path).parent_path().parent_path());
  ASSERT_TRUE(ensure_secure_parent_dir(path, ""));
  std::ofstream(path) << "";
  std::ofstream(path + ".pid") << "1";
  std::ofstream(path + "_cm") << "";
  ASSERT_TRUE(remove_stale_socket(""));
  EXPECT_FALSE(fs::exists(path));
  EXPECT_TRUE(fs::exists(path + ".pid"));
  std::ofstream(path) << "";
  ASSERT_TRUE(scrub_parent_entries(path, ""));
  EXPECT_FALSE(fs::exists(path));
  EXPECT_FALSE(fs::exists(path + ".pid"));
  EXPECT_TRUE(fs::exists(path + "_cm"));
  auto missing = scrub_parent_entries((home.root() / "none" / "ipc").string(), "");
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().message.starts_with("failed to open ipc parent dir for scrub (no-follow): postfix=, parent="));
}

TEST(IpcFs, PidFileWrittenOnlyIntoARegularFileOfOurs) {
  testkit::TempConfigHome home;
  Umask mask(0);
  const fs::path dir = home.root() / "p";
  fs::create_directories(dir);

  const fs::path fresh = dir / "fresh.pid";
  ASSERT_TRUE(write_pid_file(fresh.string(), 42));
  EXPECT_EQ(testkit::read_file(fresh), "42");
  EXPECT_EQ(testkit::file_mode(fresh), 0600u);

  const fs::path old = dir / "old.pid";
  std::ofstream(old) << "123456\n";
  fs::permissions(old, fs::perms(0644));
  ASSERT_TRUE(write_pid_file(old.string(), 789));
  EXPECT_EQ(testkit::read_file(old), "789");
  EXPECT_EQ(testkit::file_mode(old), 0600u);

  const fs::path target = dir / "target";
  std::ofstream(target) << "keep";
  fs::create_symlink(target, dir / "link.pid");
  auto linked = write_pid_file((dir / "link.pid").string(), 1);
  ASSERT_FALSE(linked);
  EXPECT_TRUE(linked.error().message.starts_with("failed to open pid file with no-follow '")) << linked.error().message;
  EXPECT_EQ(testkit::read_file(target), "keep");

  fs::create_directories(dir / "dir.pid");
  EXPECT_FALSE(write_pid_file((dir / "dir.pid").string(), 1));

  ASSERT_TRUE(write_pid_file((dir / "self.pid").string()));
  EXPECT_EQ(read_pid_file((dir / "self.pid").string()), static_cast<uint64_t>(::getpid()));
}

TEST(IpcFs, PidFileReading) {
  testkit::TempConfigHome home;
  const fs::path dir = home.root() / "r";
  fs::create_directories(dir);
  struct Case {
    std::string content;
    std::optional<uint64_t> pid;
  };
  int n = 0;
  for (const auto& c : std::vector<Case>{{"42", 42},
                                         {" 42\n", 42},
                                         {"abc", std::nullopt},
                                         {"", std::nullopt},
                                         {"0", std::nullopt},
                                         {"-1", std::nullopt},
                                         {"+5", std::nullopt},
                                         {"4 2", std::nullopt},
                                         {std::string(70, '1'), std::nullopt}}) {
    const fs::path p = dir / std::to_string(n++);
    std::ofstream(p) << c.content;
    EXPECT_EQ(read_pid_file(p.string()), c.pid) << c.content;
  }
  std::ofstream(dir / "real") << "42";
  fs::create_symlink(dir / "real", dir / "link");
  EXPECT_EQ(read_pid_file((dir / "link").string()), std::nullopt);
  EXPECT_EQ(read_pid_file((dir / "missing").string()), std::nullopt);
}

}  // namespace
}  // namespace vantor::ipc::ipc_fs
