// test-label: config
// Logger set-up: line format, filter syntax and precedence, rotation by size and day with
// the exact file names, retention, and the one-time start in the role's folder.

#include <gtest/gtest.h>

#include <regex>

#include "libs/zqh_common/src/config/paths.h"
#include "libs/zqh_common/src/lib/log.h"
#include "libs/zqh_common/src/lib/log_file.h"
#include "tests/fixtures/config_home.h"

namespace zqh_common::log {
namespace {

namespace fs = std::filesystem;
using vantor::testkit::LogCapture;
using vantor::testkit::read_file;
using vantor::testkit::TempConfigHome;

// A directory walk has no fixed order, so names are sorted before they are compared with exact
// lists.
std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

TEST(LogFormat, LineLayout) {
  LogCapture log;
  ZLOG_INFO("zqh_common::config", "hello {}", 42);
  ZLOG_WARN("zqh_common::config", "careful");
  auto lines = log.lines();
  ASSERT_EQ(lines.size(), 2u);
  // The source file is named by its path in the repository, wherever the tree was built.
  std::regex line(
      R"(^\[\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{6} [+-]\d\d:\d\d\] INFO \[libs/zqh_common/src/lib/log_test\.cpp:\d+\] hello 42\n$)");
  EXPECT_TRUE(std::regex_match(lines[0], line)) << lines[0];
  EXPECT_NE(lines[1].find("] WARN ["), std::string::npos);

  spdlog::details::log_msg msg(spdlog::source_loc{}, "t", spdlog::level::err, "m");
  spdlog::memory_buf_t buf;
  make_line_formatter()->format(msg, buf);
  EXPECT_NE(std::string(buf.data(), buf.size()).find("] ERROR [<unnamed>:0] m\n"), std::string::npos);
}

// Empty text is valid and leaves the default level. Otherwise one bad part refuses the whole text:
// an unknown level, a second "=" in a part, a second "/" or an expression that does not compile.
TEST(LogFilter, Syntax) {
  struct Case {
    const char* text;
    bool valid;
  } cases[] = {
      {"info", true},          {"INFO,a::b=Trace", true}, {" warn , x = off ", true},
      {"info,x=bogus", false}, {"a=b=c", false},          {"warn/timeout", true},
      {"warn/a/b", false},     {"warn/[", false},         {"", true},
      {kDefaultFilter, true},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_filter(c.text).has_value(), c.valid) << c.text;

  auto f = *parse_filter("info,webrtc=warn,webrtc::ice=error");
  EXPECT_EQ(f.level_for("zqh_common::config"), spdlog::level::info);
  EXPECT_EQ(f.level_for("webrtc::sctp"), spdlog::level::warn);
  EXPECT_EQ(f.level_for("webrtc::ice::agent"), spdlog::level::err);
  auto d = *parse_filter(kDefaultFilter);
  EXPECT_EQ(d.default_level, spdlog::level::debug);
  EXPECT_EQ(d.level_for("webrtc::peer_connection"), spdlog::level::err);
}

TEST(LogFilter, MessageExpressionAndLevels) {
  LogCapture log;
  set_filter(*parse_filter("warn/timeout"));
  ZLOG_WARN("t1", "a timeout happened");
  ZLOG_WARN("t1", "something else");
  ZLOG_INFO("t1", "info timeout");
  ZLOG_ERROR("t1", "timeout error");
  // The second line fails the expression and the third lies below warn.
  EXPECT_EQ(log.lines().size(), 2u);
  // Lowers the threshold of the existing "t1" from warn to debug and clears the expression. The
  // filter belongs to the process, so it would otherwise carry over into later tests.
  set_filter(*parse_filter(kDefaultFilter));
  ZLOG_DEBUG("t1", "debug now shown");
  ZLOG_TRACE("t1", "trace hidden");
  EXPECT_EQ(log.count("debug now shown"), 1u);
  EXPECT_EQ(log.count("trace hidden"), 0u);
}

// Time that a test sets by hand. fn captures this, so the clock must outlive the sink and stay at
// its address.
struct FakeClock {
  std::chrono::system_clock::time_point now;
  RotatingFileSink::Clock fn() {
    return [this] { return now; };
  }
};

// Goes through mktime because rotated names and the change of day use local time, so the expected
// names do not depend on the machine's time zone. The -1 lets the library decide on daylight
// saving.
std::chrono::system_clock::time_point local_time(int y, int mo, int d, int h, int mi, int s) {
  std::tm tm{};
  tm.tm_year = y - 1900, tm.tm_mon = mo - 1, tm.tm_mday = d, tm.tm_hour = h, tm.tm_min = mi,
  tm.tm_sec = s, tm.tm_isdst = -1;
  return std::chrono::system_clock::from_time_t(std::mktime(&tm));
}

// log_msg keeps only a view of its text, so the text lives in a static string. The next call
// overwrites it: log one message before making another.
spdlog::details::log_msg message(const std::string& text) {
  static std::string keep;
  keep = text;
  return spdlog::details::log_msg(spdlog::source_loc{}, "t", spdlog::level::info, keep);
}

TEST(LogRotation, BySizeAndDayWithExactNames) {
  TempConfigHome home;
  fs::path dir = home.root() / "logs" / "server";
  FakeClock clock{local_time(2025, 3, 1, 10, 15, 42)};
  {
    RotatingFileSink sink(dir, "Vantor", 150, 90, clock.fn());
    sink.set_formatter(make_line_formatter());
    // Each line takes 116 bytes: 55 before the text, 60 letters and the newline. The size is
    // tested before a write, so 116 lets the second line in, and 232 makes the third rotate.
    for (int i = 0; i < 3; ++i) sink.log(message(std::string(60, 'a')));
    // Two lines went over 150 bytes: the third started a new file with the same start time.
    EXPECT_EQ(names_in(dir), (std::vector<std::string>{"Vantor_r2025-03-01_10-15-42.log",
                                                        "Vantor_rCURRENT.log"}));
    clock.now = local_time(2025, 3, 1, 23, 59, 59);
    // Still the same day and 116 bytes, so it joins the current file and brings it to 176; the
    // line after it rotates.
    sink.log(message("late"));
    sink.log(message(std::string(60, 'b')));
    // Same start time again: the next rotation gets a restart number.
    EXPECT_EQ(names_in(dir).size(), 3u);
    EXPECT_TRUE(fs::exists(dir / "Vantor_r2025-03-01_10-15-42.restart-0000.log"));
    clock.now = local_time(2025, 3, 2, 0, 0, 1);
    // Only 116 bytes are in the file, so it is the new day that rotates it, and the name takes the
    // time the file was opened.
    sink.log(message("after midnight"));
    EXPECT_EQ(read_file(dir / "Vantor_rCURRENT.log").find("after midnight") != std::string::npos, true);
    EXPECT_TRUE(fs::exists(dir / "Vantor_r2025-03-01_23-59-59.log"));
  }
  EXPECT_EQ((fs::status(dir / "Vantor_rCURRENT.log").permissions() & fs::perms::all),
            fs::perms::owner_read | fs::perms::owner_write);
}

TEST(LogRotation, KeepsTheNewestRotatedFiles) {
  TempConfigHome home;
  fs::path dir = home.root() / "logs";
  FakeClock clock{local_time(2025, 1, 1, 0, 0, 0)};
  RotatingFileSink sink(dir, "Vantor", 10, 90, clock.fn());
  sink.set_formatter(make_line_formatter());
  // The first line goes into the empty file; each of the other 99 finds more than 10 bytes and
  // rotates. That makes 99 rotated files, of which the nine oldest go.
  for (int i = 0; i < 100; ++i) {
    clock.now += std::chrono::seconds(1);
    sink.log(message("line that is long enough"));
  }
  auto names = names_in(dir);
  EXPECT_EQ(names.size(), 91u);  // 90 rotated files and the current one
  EXPECT_EQ(std::count(names.begin(), names.end(), "Vantor_r2025-01-01_00-00-01.log"), 0);
  EXPECT_EQ(std::count(names.begin(), names.end(), "Vantor_r2025-01-01_01-00-00.log"), 0);
}

// The folder removed while the process runs (a user clearing old logs): the rotation that
// follows makes it again and logging goes on, however many lines come.
TEST(LogRotation, FolderRemovedWhileRunning) {
  TempConfigHome home;
  fs::path dir = home.root() / "logs" / "server";
  FakeClock clock{local_time(2025, 3, 1, 10, 0, 0)};
  auto sink = std::make_shared<RotatingFileSink>(dir, "Vantor", 150, 90, clock.fn());
  spdlog::logger logger("removed-folder", sink);
  logger.set_formatter(make_line_formatter());
  logger.info("before");
  for (const char* when : {"day", "size"}) {
    // The sink's open descriptor outlives the removed file, so writes to it raise no error; the
    // folder comes back only at the next rotation.
    fs::remove_all(dir);
    // The two lines of the first pass come to 149 bytes, within the limit of 150, so the long line
    // on the second pass does not rotate by itself; it raises the count to 405 and the next line
    // rotates.
    if (std::string(when) == "day") clock.now += std::chrono::hours(24);
    else logger.info(std::string(200, 'x'));  // into the removed file, over the size limit
    // The rename fails because the file is gone, and that error is passed over; opening then makes
    // the folder and a new file.
    logger.info("after removal by {}", when);
    logger.info("and the next line");
    std::string text = read_file(dir / "Vantor_rCURRENT.log");
    EXPECT_NE(text.find(std::string("after removal by ") + when), std::string::npos) << when;
    EXPECT_NE(text.find("and the next line"), std::string::npos) << when;
  }
}

// A root process started with a user's HOME logs into a folder that user can write in: a link
// the user put in the log file's place is moved aside, never written or changed through.
TEST(LogRotation, LinkInTheFilesPlaceIsNotFollowed) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to give a folder away";
  TempConfigHome home;
  const fs::path dir = home.root() / "user-logs";
  fs::create_directory(dir);
  ASSERT_EQ(::chown(dir.c_str(), 54321, 54321), 0);
  const fs::path target = home.root() / "root-file";
  vantor::testkit::write_file(target, "");
  // Wider than 0600, so a mode change made through the link would show.
  fs::permissions(target, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                              fs::perms::others_read);
  const fs::path current = dir / "Vantor_rCURRENT.log";
  fs::create_symlink(target, current);
  FakeClock clock{local_time(2025, 3, 1, 10, 0, 0)};
  // The constructor looks at the link itself, whose size is the length of its target path, so it
  // counts as non-empty though the target is empty, and the rename moves the link.
  RotatingFileSink sink(dir, "Vantor", 150, 90, clock.fn());
  sink.set_formatter(make_line_formatter());
  sink.log(message("first line"));
  EXPECT_EQ(read_file(target), "");
  EXPECT_EQ(fs::status(target).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read);
  EXPECT_FALSE(fs::is_symlink(current));
  EXPECT_NE(read_file(current).find("first line"), std::string::npos);
}

TEST(LogStart, OncePerProcessInTheRoleFolder) {
  TempConfigHome home;
  ::setenv(kFilterEnv, "info,x=bogus", 1);
  // The once flag is shared by the process, so this must be the first call in it. The bad level
  // refuses the whole filter; had only that part been dropped, the level would be info and the
  // debug line below would be missing.
  auto handle = init_log_once("server");
  ASSERT_TRUE(handle);
  EXPECT_FALSE(init_log_once("cm"));
  ZLOG_INFO("zqh_common::config", "to the file");
  ZLOG_DEBUG("zqh_common::config", "debug is on with the default filter");
  handle->flush();
  fs::path dir = config::log_dir() / "server";
  auto names = names_in(dir);
  ASSERT_EQ(names.size(), 1u);
  EXPECT_TRUE(names[0].ends_with("_rCURRENT.log")) << names[0];
  std::string text = read_file(dir / names[0]);
  EXPECT_NE(text.find("to the file"), std::string::npos);
  EXPECT_NE(text.find("debug is on"), std::string::npos);
  EXPECT_FALSE(fs::exists(config::log_dir() / "cm"));
}

}  // namespace
}  // namespace zqh_common::log
