// test-label: platform
// The console-user rule on login-manager answers, and starting a program in a user's session.

#include "src/platform/linux/console_owner.h"

#include "tests/fixtures/child_process.h"

#include <gtest/gtest.h>

#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

namespace vantor::platform {
namespace {

// Puts a fixed login-manager answer behind every console question for the test's length.
class FakeSeat {
 public:
  explicit FakeSeat(std::optional<SeatSession> answer) {
    set_seat0_query([answer] { return answer; });
  }
  ~FakeSeat() { set_seat0_query(nullptr); }
};

SeatSession session(uid_t uid, std::string cls, std::string type) {
  return SeatSession{.id = "c1", .uid = uid, .session_class = std::move(cls), .type = std::move(type), .display = {}, .leader = 0};
}

TEST(ConsoleOwner, OnlyANormalUsersGraphicalSessionOrTheLoginScreenCounts) {
  struct Case {
    const char* what;
    std::optional<SeatSession> answer;
    std::string uid_text;  // get_console_owner("-n")
    bool root;             // is_console_owner_root
  };
  const Case cases[] = {
      {"no seat or no active session", std::nullopt, "", false},
      {"x11 user session", session(1000, "user", "x11"), "1000", false},
      {"wayland user session", session(60000, "user", "wayland"), "60000", false},
      {"greeter, whatever its own user", session(120, "greeter", "x11"), "0", true},
      {"greeter on a wayland seat", session(1001, "greeter", "wayland"), "0", true},
      {"text console", session(1000, "user", "tty"), "", false},
      {"root logged in graphically", session(0, "user", "x11"), "", false},
      {"system account", session(999, "user", "x11"), "", false},
      {"nobody", session(65534, "user", "x11"), "", false},
      {"home-manager user", session(60001, "user", "wayland"), "60001", false},
      {"directory user", session(1234567890, "user", "x11"), "1234567890", false},
      {"a service's dynamic user", session(61184, "user", "x11"), "", false},
      {"the 16-bit invalid uid", session(65535, "user", "x11"), "", false},
      {"the invalid uid", session(static_cast<uid_t>(-1), "user", "x11"), "", false},
      {"unspecified session type", session(1000, "user", "unspecified"), "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FakeSeat seat(c.answer);
    EXPECT_EQ(get_console_owner("-n"), c.uid_text);
    EXPECT_EQ(is_console_owner_root(), c.root);
    EXPECT_EQ(get_console_owner("-x"), "");
  }
}

TEST(ConsoleOwner, NameOfTheConsoleUser) {
  {
    FakeSeat seat(session(120, "greeter", "x11"));
    EXPECT_EQ(get_console_owner("-l"), "root");
  }
  // A normal uid without an account has no name.
  passwd* taken = getpwuid(59999);
  if (!taken) {
    FakeSeat seat(session(59999, "user", "x11"));
    EXPECT_EQ(get_console_owner("-n"), "59999");
    EXPECT_EQ(get_console_owner("-l"), "");
  }
  // The first normal account of the machine, when there is one.
  setpwent();
  while (passwd* pw = getpwent()) {
    if (pw->pw_uid < 1000 || pw->pw_uid > 60000) continue;
    const std::string name = pw->pw_name;
    const uid_t uid = pw->pw_uid;
    endpwent();
    FakeSeat seat(session(uid, "user", "wayland"));
    EXPECT_EQ(get_console_owner("-l"), name);
    return;
  }
  endpwent();
}

TEST(ConsoleOwner, NoConsoleUserMeansNothingIsStarted) {
  for (auto answer : {std::optional<SeatSession>{}, std::optional(session(120, "greeter", "x11")),
                      std::optional(session(1000, "user", "tty"))}) {
    FakeSeat seat(answer);
    auto started = run_as_console_user({"--version"});
    ASSERT_FALSE(started);
    EXPECT_NE(started.error().message.find("no console user"), std::string::npos);
  }
}

int wait_exit(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string read_file(const std::filesystem::path& p) {
  std::ifstream in(p);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The child runs as the session's user (another one when the test runs as root) and sees the
// session's display variables from the leader's environment, not this process's.
TEST(ConsoleOwner, StartsInTheSessionWithItsUserAndDisplay) {
  const uid_t uid = ::geteuid() == 0 ? 65534 : ::geteuid();
  passwd* pw = getpwuid(uid);
  ASSERT_NE(pw, nullptr);
  const gid_t gid = pw->pw_gid;
  testkit::TempDir dir;
  std::filesystem::permissions(dir.path(), std::filesystem::perms::all);
  testkit::ChildProcess leader({"/bin/sleep", "60"}, testkit::ChildProcess::Output::Discard,
                               {{"DISPLAY", ":42"}, {"XAUTHORITY", "/tmp/leader.xauth"}, {"XDG_RUNTIME_DIR", "/run/user/77"}});
  // The leader's environment is readable once it has exec'ed.
  for (int i = 0; i < 200 && read_file("/proc/" + std::to_string(leader.pid()) + "/environ").find("DISPLAY=:42") ==
                                 std::string::npos;
       ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));

  SeatSession s = session(uid, "user", "x11");
  s.leader = leader.pid();
  const auto out = dir.path() / "out";
  auto started = run_in_session(
      s, "/bin/sh",
      {"-c", "echo \"$(id -u) $(id -g) $DISPLAY $XAUTHORITY $XDG_RUNTIME_DIR $USER\" > " + out.string()});
  ASSERT_TRUE(started) << started.error().message;
  EXPECT_EQ(wait_exit(*started), 0);
  EXPECT_EQ(read_file(out), std::to_string(uid) + " " + std::to_string(gid) + " :42 /tmp/leader.xauth /run/user/77 " +
                                pw->pw_name + "\n");

  // Without the display in the leader's environment the login manager's display is taken.
  s.leader = 0;
  s.display = ":7";
  started = run_in_session(s, "/bin/sh", {"-c", "echo \"$DISPLAY\" > " + out.string()});
  ASSERT_TRUE(started);
  EXPECT_EQ(wait_exit(*started), 0);
  EXPECT_EQ(read_file(out), ":7\n");
}

// Run by the next test in the child it starts: reports who it runs as.
TEST(ConsoleOwner, DISABLED_ReportIdentity) {
  const char* out = std::getenv("VANTOR_TEST_IDENTITY_OUT");
  ASSERT_NE(out, nullptr);
  std::ofstream(out) << ::getuid() << " " << (std::getenv("DISPLAY") ? std::getenv("DISPLAY") : "-") << "\n";
}

// This executable again, as the test user ipc-a owning a fake graphical console.
TEST(ConsoleOwner, RunsThisProgramAgainAsTheConsoleUser) {
  passwd* pw = ::geteuid() == 0 ? getpwnam("ipc-a") : nullptr;
  if (!pw) GTEST_SKIP() << "needs root and the test user ipc-a";
  if (!testkit::reachable_by_other_users("/proc/self/exe"))
    GTEST_SKIP() << "the test program lies where other users cannot run it";
  const uid_t uid = pw->pw_uid;
  testkit::TempDir dir;
  std::filesystem::permissions(dir.path(), std::filesystem::perms::all);
  const auto out = dir.path() / "identity";
  ::setenv("VANTOR_TEST_IDENTITY_OUT", out.c_str(), 1);
  testkit::ChildProcess leader({"/bin/sleep", "60"}, testkit::ChildProcess::Output::Discard, {{"DISPLAY", ":43"}});
  for (int i = 0; i < 200 && read_file("/proc/" + std::to_string(leader.pid()) + "/environ").find("DISPLAY=:43") ==
                                 std::string::npos;
       ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  SeatSession s = session(uid, "user", "x11");
  s.leader = leader.pid();
  FakeSeat seat(s);
  auto started = run_as_console_user({"--gtest_filter=ConsoleOwner.DISABLED_ReportIdentity",
                                      "--gtest_also_run_disabled_tests"});
  ::unsetenv("VANTOR_TEST_IDENTITY_OUT");
  ASSERT_TRUE(started) << started.error().message;
  EXPECT_EQ(wait_exit(*started), 0);
  EXPECT_EQ(read_file(out), std::to_string(uid) + " :43\n");
}

TEST(ConsoleOwner, AFailedStartIsReportedNotLeftToTheChild) {
  SeatSession s = session(::geteuid(), "user", "x11");
  auto started = run_in_session(s, "/nonexistent/program", {});
  ASSERT_FALSE(started);
  EXPECT_NE(started.error().message.find("/nonexistent/program"), std::string::npos);
}

}  // namespace
}  // namespace vantor::platform
