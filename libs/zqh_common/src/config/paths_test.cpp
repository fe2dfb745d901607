// test-label: config
// Where the files live, how a record file is read and written, and what a load does with a
// missing or broken file.

#include "libs/zqh_common/src/config/paths.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "libs/zqh_common/src/config/config.h"
#include "tests/fixtures/config_home.h"

namespace zqh_common::config {
namespace {

using vantor::testkit::LogCapture;
using vantor::testkit::file_mode;
using vantor::testkit::read_file;
using vantor::testkit::TempConfigHome;
using vantor::testkit::write_file;

TEST(Paths, RecordFileNames) {
  TempConfigHome home;
  EXPECT_EQ(Config::file(), home.config_dir() / "Vantor.toml");
  EXPECT_EQ(Config2::file(), home.config_dir() / "Vantor2.toml");
  EXPECT_EQ(Config::file_with_suffix("_local").filename(), "Vantor_local.toml");
  EXPECT_EQ(append_toml_extension("peers/1.2.3.4"), fs::path("peers/1.2.3.4.toml"));
  EXPECT_EQ(append_toml_extension(""), fs::path(""));
}

TEST(Paths, XdgFoldersAndHome) {
  TempConfigHome home;
  ::unsetenv("VANTOR_CONFIG_DIR");
  if (::geteuid() == 0) {
    EXPECT_EQ(config_dir(), fs::path("/etc/vantor"));
  } else {
    EXPECT_EQ(config_dir(), home.root() / "xdg-config" / "vantor");
  }
  EXPECT_EQ(data_dir(), home.root() / "data" / "vantor");
  EXPECT_EQ(Config::log_path(), home.root() / "state" / "vantor" / "log");
  ::setenv("XDG_STATE_HOME", "relative/ignored", 1);
  EXPECT_EQ(log_dir(), home.root() / ".local" / "state" / "vantor" / "log");
  ::setenv("HOME", "", 1);
  auto from_passwd = home_dir();
  ASSERT_TRUE(from_passwd);
  EXPECT_NE(*from_passwd, fs::path(""));
}

TEST(Paths, IpcSockets) {
  TempConfigHome home;
  uid_t me = ::geteuid();
  EXPECT_EQ(Config::ipc_path(""), (home.root() / "run" / "vantor" / "ipc").string());
  EXPECT_EQ(Config::ipc_path("_cm"), (home.root() / "run" / "vantor" / "ipc_cm").string());
  EXPECT_EQ(Config::ipc_path("_service"), (home.root() / "service-run" / "ipc_service").string());
  EXPECT_EQ(Config::ipc_path("_uinput_1"), (home.root() / "service-run" / "ipc_uinput_1").string());
  ::unsetenv("VANTOR_SERVICE_RUNTIME_DIR");
  EXPECT_EQ(ipc_dir(me, "_service"), "/run/vantor");
  EXPECT_EQ(Config::ipc_path_of_uid(me, "_cm"), Config::ipc_path("_cm"));
}

TEST(Paths, RuntimeFallbackIsAChecked0700Folder) {
  TempConfigHome home;
  ::unsetenv("XDG_RUNTIME_DIR");
  uid_t me = ::geteuid();
  fs::path run = fs::path("/run/user") / std::to_string(me);
  auto dir = runtime_dir(me);
  if (fs::is_directory(run)) {
    EXPECT_EQ(dir, run);
    return;
  }
  ASSERT_TRUE(dir);
  EXPECT_EQ(*dir, fs::path("/tmp") / ("vantor-" + std::to_string(me)));
  EXPECT_EQ(file_mode(*dir), 0700u);
  // A folder of another mode is refused, never repaired silently.
  ::chmod(dir->c_str(), 0755);
  EXPECT_FALSE(runtime_dir(me));
  ::chmod(dir->c_str(), 0700);
}

// A root shell keeps the runtime folder of the user it was opened from: that folder, and the
// sockets a root process would serve or reach in it, are the other user's to replace.
TEST(Paths, RuntimeFolderOfAnotherUserIsNotTaken) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to give a folder away";
  TempConfigHome home;
  const uid_t me = ::geteuid();
  const fs::path foreign = home.root() / "run";
  ASSERT_EQ(::chown(foreign.c_str(), 54321, 54321), 0);
  const auto dir = runtime_dir(me);
  EXPECT_NE(dir, std::optional<fs::path>(foreign));
  EXPECT_FALSE(Config::ipc_path("").starts_with(foreign.string())) << Config::ipc_path("");
  // A link in the variable's place is not followed to a folder of ours either.
  const fs::path own = home.root() / "own-run";
  fs::create_directory(own);
  fs::create_directory_symlink(own, home.root() / "link-run");
  ::setenv("XDG_RUNTIME_DIR", (home.root() / "link-run").c_str(), 1);
  EXPECT_NE(runtime_dir(me), std::optional<fs::path>(home.root() / "link-run"));
  // Our own folder is taken, and so is one not made yet.
  ::setenv("XDG_RUNTIME_DIR", own.c_str(), 1);
  EXPECT_EQ(runtime_dir(me), own);
  ::setenv("XDG_RUNTIME_DIR", (home.root() / "later").c_str(), 1);
  EXPECT_EQ(runtime_dir(me), home.root() / "later");
}

TEST(RecordFiles, StoreCreatesPrivateFoldersAndFiles) {
  TempConfigHome home;
  Config::set_option("k", "v");
  EXPECT_EQ(file_mode(home.config_dir()), 0700u);
  EXPECT_EQ(file_mode(Config2::file()), 0600u);
  // No temporary files are left behind.
  for (const auto& e : fs::directory_iterator(home.config_dir()))
    EXPECT_TRUE(e.path().extension() == ".toml" || e.path().extension() == ".lock") << e.path();
}

TEST(RecordFiles, BrokenFileIsLoggedAndKeptUntilTheNextStore) {
  TempConfigHome home;
  write_file(Config::file_with_suffix("_local"), "[[[ not toml");
  LogCapture log;
  auto rec = load_record<Config2>("_local");
  EXPECT_EQ(rec, Config2{});
  ASSERT_EQ(log.count("Failed to load config '"), 1u);
  EXPECT_TRUE(log.lines()[0].ends_with("': Bad TOML data\n")) << log.lines()[0];
  EXPECT_EQ(read_file(Config::file_with_suffix("_local")), "[[[ not toml");
  log.clear();
  EXPECT_EQ(load_record<Config2>("_missing"), Config2{});
  EXPECT_TRUE(log.lines().empty());
}

TEST(RecordFiles, ErrorsOfTheWriter) {
  TempConfigHome home;
  auto err = write_text_file("", "x");
  ASSERT_TRUE(err);
  EXPECT_EQ(err->message(), "Bad configuration directory:  is a root or prefix");
  write_file(home.root() / "file", "");
  err = write_text_file(home.root() / "file" / "sub" / "x.toml", "x");
  ASSERT_TRUE(err);
  EXPECT_EQ(err->message(), "Failed to create directory");
  LogCapture log;
  ::setenv("VANTOR_CONFIG_DIR", (home.root() / "file").c_str(), 1);
  store_record(Config2{}, "2");
  EXPECT_EQ(log.count("Failed to store 2 config: "), 1u);
  store_record(Config{}, "");
  EXPECT_EQ(log.count("Failed to store  config: "), 1u);
}

TEST(RecordFiles, InvalidUtf8IsAReadFailure) {
  TempConfigHome home;
  write_file(home.root() / "bad.toml", "a = '\xff'\n");
  std::string text;
  auto err = read_text_file(home.root() / "bad.toml", text);
  ASSERT_TRUE(err);
  EXPECT_EQ(err->message(), "Failed to read configuration file");
  EXPECT_TRUE(err->is_invalid_text());
  EXPECT_EQ(utf8_lossy("a\xff" "b"), "a\xEF\xBF\xBD" "b");
}

}  // namespace
}  // namespace zqh_common::config
