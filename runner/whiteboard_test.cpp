// test-label: server
// The server side of the whiteboard with the built program as the whiteboard process, on a
// private Xvfb with two RandR monitors and a compositing manager, on a manual clock: two quick
// starts give one "Vantor --whiteboard"; the fourth of four quick moves shows the peer's arrow
// and the white label on the right monitor; removing the last key ends the process with 0.
#include "src/whiteboard/client.h"

#include "libs/zqh_common/src/async/clock.h"
#include "src/platform/linux/console_owner.h"
#include "tests/fixtures/child_process.h"
#include "tests/fixtures/ci.h"
#include "tests/fixtures/config_home.h"
#include "tests/fixtures/x_painter.h"
#include "tests/fixtures/xvfb.h"
#include "tests/fixtures/eventually.h"

#include <gtest/gtest.h>

#include <pwd.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>

extern char** environ;

namespace vantor::whiteboard {
namespace {

using vantor::testkit::eventually;

using namespace std::chrono_literals;

// While it lives, whatever waits on the manual clock (connection attempts, flush ticks, the
// stop) gets its time, in steps of 50 ms every 10 ms: the 20 connection attempts of 300 ms
// leave a started whiteboard more than a second of real time to come up.
class ClockPump {
 public:
  explicit ClockPump(zqh_common::ManualClock& clock)
      : thread_([this, &clock] {
          while (running_) {
            if (clock.sleepers() > 0 || clock.blocked_threads() > 0) clock.advance(50ms);
            std::this_thread::sleep_for(10ms);
          }
        }) {}
  ~ClockPump() {
    running_ = false;
    thread_.join();
  }

 private:
  std::atomic<bool> running_{true};
  std::thread thread_;
};

ipc::CustomEvent move(float x, float y) {
  ipc::CustomEvent e;
  e.value = ipc::CustomEvent::Cursor{ipc::Cursor{x, y, 0xff2040e0u, 0, "Remote peer"}};
  return e;
}

TEST(WhiteboardProcess, OneProcessDrawsThePeersPointerAndEndsWithTheLastKey) {
  const auto xcompmgr = testkit::find_program("xcompmgr");
  if (!xcompmgr) VANTOR_SKIP_UNLESS_CI("xcompmgr is not installed");
  testkit::TempConfigHome home;
  std::filesystem::create_directories(home.root() / "run");
  testkit::XvfbServer xvfb(1280, 480);
  ASSERT_TRUE(xvfb.running());
  ASSERT_TRUE(xvfb.add_two_monitors());
  testkit::DisplayEnv env(xvfb.name());
  testkit::ChildProcess compositor({xcompmgr->string()}, testkit::ChildProcess::Output::Discard);
  testkit::XPainter screen(xvfb.name());
  ASSERT_TRUE(screen.ok());

  zqh_common::ManualClock clock;
  zqh_common::ScopedClock use_clock(clock);
  ClockPump pump(clock);

  std::atomic<int> launches{0};
  std::atomic<pid_t> child{-1};
  Platform p;
  p.console_owner = [] { return std::string("1000"); };
  p.runs_as_root = [] { return false; };
  p.run_me = [&](const std::vector<std::string>& args) -> zqh_common::Result<pid_t> {
    ++launches;
    std::vector<std::string> argv{VANTOR_PROGRAM};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<char*> raw;
    for (auto& a : argv) raw.push_back(a.data());
    raw.push_back(nullptr);
    pid_t pid = -1;
    if (posix_spawn(&pid, raw[0], nullptr, nullptr, raw.data(), environ) != 0) return zqh_common::Error::other("spawn");
    child = pid;
    return pid;
  };
  set_platform(p);
  set_enabled(true);
  ASSERT_TRUE([&] {
    for (int i = 0; i < 2000 && !screen.has_compositor(); ++i) std::this_thread::sleep_for(5ms);
    return screen.has_compositor();
  }());

  testkit::LogCapture logs;
  const int x = 1000, y = 200;
  const unsigned long before = screen.pixel(x + 2, y + 8);
  start_client("4-cursor");
  start_client("4-cursor");
  // `cond` may have effects (reaping the child): its first true is the answer.
  ASSERT_TRUE(eventually([] { return is_client_running(); }));
  ASSERT_TRUE(eventually([&] { return logs.count("Whiteboard already started") == 1; }));
  EXPECT_EQ(launches, 1);

  // The whiteboard's windows may still be coming up: send the run of moves until it shows.
  bool shown = eventually([&] {
    for (int i = 1; i <= 4; ++i) forward_event("4-cursor", move(x - 4.0f + i, y));
    std::this_thread::sleep_for(20ms);
    return screen.pixel(x + 2, y + 8) == 0x2040e0;
  });
  ASSERT_TRUE(shown) << std::hex << screen.pixel(x + 2, y + 8) << " was " << before;
  bool white_label = false;
  for (int dy = 18; dy < 40 && !white_label; ++dy)
    for (int dx = 17; dx < 24 && !white_label; ++dx) white_label = screen.pixel(x + dx, y + dy) == 0xffffff;
  EXPECT_TRUE(white_label);

  remove_client_entry("4-cursor");
  int status = -1;
  const bool ended = eventually([&] { return ::waitpid(child, &status, WNOHANG) == child; });
  if (!ended) ::kill(child, SIGKILL);
  ASSERT_TRUE(ended) << "the whiteboard still runs";
  EXPECT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  // The stop lets go of the client's sender 300 ms of clock time after its Exit.
  EXPECT_TRUE(eventually([&] { return stops_running() == 0 && !is_client_running() && client_threads_running() == 0; }));
  set_platform(default_platform());
}

// A root server starts the whiteboard as the console user (here "nobody", in the session of a
// private Xvfb): that process listens on the console user's channel, which the server must
// reach, and it ends with the last key instead of being left behind.
TEST(WhiteboardProcess, ARootServerDrawsThroughTheConsoleUsersWhiteboard) {
  if (::geteuid() != 0) GTEST_SKIP() << "starting a process as another user needs root";
  const passwd* nobody = ::getpwnam("nobody");
  if (!nobody) GTEST_SKIP() << "no user nobody";
  const uid_t uid = nobody->pw_uid;
  const std::filesystem::path user_tmp = "/tmp/vantor-" + std::to_string(uid);
  const bool had_user_tmp = std::filesystem::exists(user_tmp);
  testkit::TempConfigHome home;
  std::filesystem::create_directories(home.root() / "run");
  testkit::XvfbServer xvfb(1280, 480);
  ASSERT_TRUE(xvfb.running());
  testkit::DisplayEnv env(xvfb.name());
  testkit::XPainter screen(xvfb.name());
  ASSERT_TRUE(screen.ok());

  zqh_common::ManualClock clock;
  zqh_common::ScopedClock use_clock(clock);
  ClockPump pump(clock);
  std::atomic<pid_t> child{-1};
  struct Cleanup {
    std::atomic<pid_t>& child;
    std::filesystem::path dir;
    ~Cleanup() {
      if (child > 0 && ::kill(child, SIGKILL) == 0) ::waitpid(child, nullptr, 0);
      std::error_code ec;
      if (!dir.empty()) std::filesystem::remove_all(dir, ec);
      set_platform(default_platform());
    }
  } cleanup{child, had_user_tmp ? std::filesystem::path() : user_tmp};

  Platform p;
  p.console_owner = [uid] { return std::to_string(uid); };
  p.runs_as_root = [] { return true; };
  p.run_as_console_user =
      [&](const std::vector<std::string>& args) -> zqh_common::Result<std::optional<pid_t>> {
    platform::SeatSession session;
    session.uid = uid;
    session.session_class = "user";
    session.type = "x11";
    session.display = xvfb.name();
    auto started = platform::run_in_session(session, VANTOR_PROGRAM, args);
    if (!started) return started.error();
    child = *started;
    return std::optional<pid_t>(*started);
  };
  set_platform(p);
  set_enabled(true);

  testkit::LogCapture logs;
  start_client("5-cursor");
  ASSERT_TRUE(eventually([&] { return is_client_running() || logs.count("Failed to connect") > 0; }));
  ASSERT_TRUE(is_client_running()) << "the server did not reach the whiteboard it started";

  const int x = 300, y = 200;
  bool shown = eventually([&] {
    for (int i = 1; i <= 4; ++i) forward_event("5-cursor", move(x - 4.0f + i, y));
    std::this_thread::sleep_for(20ms);
    return screen.pixel(x + 2, y + 8) == 0x2040e0;
  });
  EXPECT_TRUE(shown) << std::hex << screen.pixel(x + 2, y + 8);

  remove_client_entry("5-cursor");
  int status = -1;
  const bool ended = eventually([&] { return ::waitpid(child, &status, WNOHANG) == child; });
  ASSERT_TRUE(ended) << "the whiteboard still runs";
  child = -1;
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_TRUE(eventually([&] { return stops_running() == 0 && !is_client_running() && client_threads_running() == 0; }));
}

}  // namespace
}  // namespace vantor::whiteboard
