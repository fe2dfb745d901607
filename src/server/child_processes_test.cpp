// test-label: server
// The list of started child processes and its reaper, on real processes: a child that has
// ended leaves the list at the reaper's next pass (manual clock), its pipes closed; a running
// child, or one whose state cannot be read, stays.

#include "src/server/child_processes.h"

#include "libs/zqh_common/src/async/clock.h"
#include "tests/fixtures/child_process.h"
#include "tests/fixtures/eventually.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <thread>

extern char** environ;

namespace vantor::server {
namespace {

using namespace std::chrono_literals;

// Starts `argv`; its standard input reads from the returned pipe's write end (or /dev/null).
struct Spawned {
  pid_t pid = -1;
  int stdin_write = -1;  // the test's end: closing it ends a child that reads its input
  int stdin_read = -1;   // the parent's copy of the child's end, handed to the list
};
Spawned spawn(std::vector<std::string> argv, bool with_stdin_pipe = false) {
  Spawned s;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  int fds[2] = {-1, -1};
  if (with_stdin_pipe) {
    EXPECT_EQ(::pipe2(fds, O_CLOEXEC), 0);
    posix_spawn_file_actions_adddup2(&actions, fds[0], 0);
  }
  std::vector<char*> args;
  for (auto& a : argv) args.push_back(a.data());
  args.push_back(nullptr);
  EXPECT_EQ(posix_spawn(&s.pid, args[0], &actions, nullptr, args.data(), environ), 0);
  posix_spawn_file_actions_destroy(&actions);
  s.stdin_read = fds[0];
  s.stdin_write = fds[1];
  return s;
}

using vantor::testkit::eventually;

bool listed(const ChildProcessList& list, pid_t pid) {
  auto pids = list.pids();
  return std::find(pids.begin(), pids.end(), pid) != pids.end();
}

// The reaper over its own list on a manual clock, stopped and joined at the end.
struct Reaper {
  ChildProcessList list;
  zqh_common::ManualClock clock;
  std::jthread thread;

  void start() {
    thread = std::jthread([this](std::stop_token stop) { run_child_reaper(list, clock, stop); });
    // The first pass is done once the thread pauses.
    ASSERT_TRUE(eventually([&] { return clock.blocked_threads() == 1; }));
  }
  ~Reaper() {
    if (!thread.joinable()) return;
    thread.request_stop();
    clock.advance(kChildReaperInterval);
    thread.join();
  }
};

TEST(ChildReaper, AFinishedChildLeavesAtTheNextPassARunningOneNever) {
  Reaper reaper;
  auto ending = spawn({"/bin/cat"}, true);
  auto running = spawn({"/bin/sleep", "600"});
  reaper.list.add(StartedChild(ending.pid, ending.stdin_read));
  reaper.list.add(StartedChild(running.pid));
  reaper.start();
  EXPECT_EQ(reaper.list.pids(), (std::vector<pid_t>{ending.pid, running.pid}));

  ::close(ending.stdin_write);  // cat sees the end of its input and exits
  ASSERT_TRUE(eventually([&] { return !testkit::process_running(ending.pid); }));
  // Ended, but no pass has run since: still listed.
  EXPECT_TRUE(listed(reaper.list, ending.pid));

  reaper.clock.advance(kChildReaperInterval);
  EXPECT_TRUE(eventually([&] { return !listed(reaper.list, ending.pid); }));
  // Collected: the process is gone from the process table, not left as a zombie.
  EXPECT_TRUE(eventually([&] { return ::kill(ending.pid, 0) != 0; }));

  for (int i = 0; i < 20; ++i) reaper.clock.advance(kChildReaperInterval);
  EXPECT_TRUE(listed(reaper.list, running.pid));
  ::kill(running.pid, SIGKILL);
  ASSERT_TRUE(eventually([&] { return !testkit::process_running(running.pid); }));
  reaper.clock.advance(kChildReaperInterval);
  EXPECT_TRUE(eventually([&] { return reaper.list.pids().empty(); }));
}

TEST(ChildReaper, RemovalKeepsTheOrderAndClosesTheChildsPipes) {
  ChildProcessList list;
  auto first = spawn({"/bin/sleep", "600"});
  auto middle = spawn({"/bin/true"});
  auto last = spawn({"/bin/sleep", "600"});
  int out[2];
  ASSERT_EQ(::pipe2(out, O_CLOEXEC), 0);
  list.add(StartedChild(first.pid));
  list.add(StartedChild(middle.pid, -1, out[0]));  // the parent's end of the child's output
  list.add(StartedChild(last.pid));
  ASSERT_TRUE(eventually([&] { return !testkit::process_running(middle.pid); }));

  EXPECT_EQ(list.reap_finished(), std::vector<pid_t>{middle.pid});
  EXPECT_EQ(list.pids(), (std::vector<pid_t>{first.pid, last.pid}));
  // The read end went with the entry: writing to the pipe now fails.
  auto old = ::signal(SIGPIPE, SIG_IGN);
  EXPECT_EQ(::write(out[1], "x", 1), -1);
  EXPECT_EQ(errno, EPIPE);
  ::signal(SIGPIPE, old);
  ::close(out[1]);

  for (pid_t pid : {first.pid, last.pid}) {
    ::kill(pid, SIGKILL);
    ASSERT_TRUE(eventually([&] { return !testkit::process_running(pid); }));
  }
  EXPECT_EQ(list.reap_finished(), (std::vector<pid_t>{first.pid, last.pid}));
}

TEST(ChildReaper, AChildWhoseStateCannotBeReadStays) {
  ChildProcessList list;
  // Not a child of this process: the question fails every time.
  list.add(StartedChild(::getppid()));
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(list.reap_finished().empty());
  EXPECT_EQ(list.pids(), std::vector<pid_t>{::getppid()});
}

TEST(ChildReaper, AStartRunsUnderTheListAndAFailedOneAddsNothing) {
  ChildProcessList list;
  auto failed = list.start([]() -> zqh_common::Result<StartedChild> { return zqh_common::Error::other("no such program"); });
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message, "no such program");
  EXPECT_TRUE(list.pids().empty());

  auto child = spawn({"/bin/true"});
  auto started = list.start([&]() -> zqh_common::Result<StartedChild> { return StartedChild(child.pid); });
  ASSERT_TRUE(started);
  EXPECT_EQ(*started, child.pid);
  EXPECT_EQ(list.pids(), std::vector<pid_t>{child.pid});
  ASSERT_TRUE(eventually([&] { return !list.reap_finished().empty(); }));
}

}  // namespace
}  // namespace vantor::server
