// test-label: services
// A terminal's login shell on a real pseudo-terminal: its environment and size, output that
// never holds up the shell, and a close that runs nothing half-typed and leaves no job behind.

#include "src/server/terminal_service/terminal_session.h"

#include "src/common/process.h"
#include "tests/fixtures/child_process.h"
#include "tests/fixtures/config_home.h"

#include <gtest/gtest.h>

#include <signal.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <system_error>
#include <thread>

namespace vantor::server::terminal_service {
namespace {

using namespace std::chrono_literals;

class TerminalSessionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("HOME", home.root().c_str(), 1);
    unsetenv("SHELL");  // the first shell found: bash
    unsetenv("LC_ALL");
    unsetenv("LC_CTYPE");
    setenv("LANG", "C", 1);
  }

  std::shared_ptr<TerminalSession> start(uint32_t rows = 24, uint32_t cols = 80) {
    auto s = TerminalSession::start(1, rows, cols);
    EXPECT_TRUE(s) << s.error().message;
    return s ? *s : nullptr;
  }

  void type(TerminalSession& s, const std::string& text) {
    std::optional<InputSender> input;
    {
      std::lock_guard lock(s.mutex);
      input = s.input_tx;
    }
    ASSERT_TRUE(input && input->send(text));
  }

  // The output so far, read until `pattern` matches it (or 10 s pass).
  std::string read_until(TerminalSession& s, const std::string& pattern) {
    const std::regex re(pattern);
    for (int i = 0; i < 500; ++i) {
      {
        std::lock_guard lock(s.mutex);
        while (auto chunk = s.output_rx->try_recv()) output += *chunk;
      }
      if (std::regex_search(output, re)) return output;
      std::this_thread::sleep_for(20ms);
    }
    ADD_FAILURE() << "no match for " << pattern << " in: " << output;
    return output;
  }

  testkit::TempConfigHome home;
  std::string output;
};

TEST_F(TerminalSessionTest, TheLoginShellRunsWithTheChosenEnvironmentAndSize) {
  auto s = start(65536 + 30, 100);  // only the low 16 bits count
  ASSERT_TRUE(s);
  EXPECT_GT(s->pid, 0u);
  EXPECT_EQ(s->rows, 30);
  type(*s, "echo \"OUT[$TERM|$LC_CTYPE|${LC_ALL-none}|$(stty size)|$(pwd)|$((6*7))]\"\n");
  const std::string fields = "OUT\\[([^|]*)\\|([^|]*)\\|([^|]*)\\|([^|]*)\\|([^|]*)\\|42\\]";
  read_until(*s, fields);
  std::smatch m;
  ASSERT_TRUE(std::regex_search(output, m, std::regex(fields)));
  EXPECT_EQ(m[1], "xterm-256color");
  EXPECT_TRUE(m[2] == "en_US.UTF-8" || m[2] == "C.UTF-8") << m[2];
  EXPECT_EQ(m[3], "none");
  EXPECT_EQ(m[4], "30 100");
  EXPECT_EQ(std::filesystem::path(m[5].str()), home.root());
}

TEST_F(TerminalSessionTest, OutputNobodyCollectsIsDroppedAndNeverHoldsUpTheShell) {
  auto s = start();
  ASSERT_TRUE(s);
  const auto done = home.root() / "done";
  // 6 MB of output with nobody taking it: the reader drops what does not fit.
  type(*s, "yes | head -c 4000000; touch " + done.string() + "\n");
  bool finished = false;
  for (int i = 0; i < 1000 && !finished; ++i) {
    std::this_thread::sleep_for(20ms);
    finished = std::filesystem::exists(done);
  }
  EXPECT_TRUE(finished) << "the shell went on while its output was not collected";
  size_t waiting = 0;
  std::lock_guard lock(s->mutex);
  while (s->output_rx->try_recv()) ++waiting;
  // The channel was full; the prompt printed after `touch` may slip into a slot the drain frees.
  EXPECT_GE(waiting, kChannelChunks);
  EXPECT_LE(waiting, kChannelChunks + 2);
}

TEST_F(TerminalSessionTest, CloseRunsNoHalfTypedCommandAndEndsTheShell) {
  auto s = start();
  ASSERT_TRUE(s);
  type(*s, "echo ready-$((2+3))\n");
  read_until(*s, "ready-5");
  const auto typed = home.root() / "x";
  type(*s, "touch " + typed.string());
  read_until(*s, "touch [^\\n]*/x");  // echoed: the shell has the half line
  const pid_t pid = static_cast<pid_t>(s->pid);
  {
    std::lock_guard lock(s->mutex);
    s->close();
  }
  s.reset();
  for (int i = 0; i < 300 && testkit::process_running(pid); ++i) {
    collect_pending_children();
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_FALSE(testkit::process_running(pid));
  std::this_thread::sleep_for(200ms);
  EXPECT_FALSE(std::filesystem::exists(typed));
}

TEST_F(TerminalSessionTest, TheWriterEndsAfterCloseEvenWithInputTheShellNeverRead) {
  auto s = start();
  ASSERT_TRUE(s);
  type(*s, "sleep 1000\n");
  read_until(*s, "sleep 1000");
  // More whole lines than the terminal holds: the writer is left with one it cannot write.
  const std::string line = std::string(1023, 'x') + "\n";
  for (int i = 0; i < 400; ++i) type(*s, line);
  std::optional<InputSender> input;
  {
    std::lock_guard lock(s->mutex);
    input = s->input_tx;
    s->close();
  }
  bool writer_gone = false;
  for (int i = 0; i < 500 && !writer_gone; ++i) {
    std::this_thread::sleep_for(20ms);
    writer_gone = input->is_closed();
  }
  EXPECT_TRUE(writer_gone) << "the writer thread still runs after the shell has gone";
}

TEST_F(TerminalSessionTest, AForegroundJobThatIgnoresTheHangUpIsKilledAfterTheGrace) {
  static zqh_common::ManualClock manual;  // the terminal's threads read it until the process ends
  zqh_common::ScopedClock scoped(manual);
  auto s = start();
  ASSERT_TRUE(s);
  type(*s, "bash -c 'trap \"\" HUP; echo job-$$; exec sleep 1000'\n");
  read_until(*s, "job-[0-9]+");
  std::smatch m;
  ASSERT_TRUE(std::regex_search(output, m, std::regex("job-([0-9]+)")));
  const pid_t job = std::stoi(m[1]);
  const pid_t shell = static_cast<pid_t>(s->pid);
  {
    std::lock_guard lock(s->mutex);
    s->close();
  }
  for (int i = 0; i < 100 && testkit::process_running(shell); ++i) std::this_thread::sleep_for(10ms);
  EXPECT_FALSE(testkit::process_running(shell)) << "the hang-up ends the shell";
  collect_pending_children();
  std::this_thread::sleep_for(100ms);
  EXPECT_TRUE(testkit::process_running(job)) << "the job ignores the hang-up";

  manual.advance(ShellProcess::kKillGrace);
  collect_pending_children();
  for (int i = 0; i < 200 && testkit::process_running(job); ++i) std::this_thread::sleep_for(10ms);
  EXPECT_FALSE(testkit::process_running(job)) << "the job is killed after the grace";
}

// Threads the next start may still get; past them, starting one fails as it does when the
// system has no more to give, once the shell has written `shell_ready`.
int threads_left = 0;
std::filesystem::path shell_ready;
void start_or_fail(std::function<void()> body) {
  if (threads_left-- > 0) return common::start_detached_thread(std::move(body));
  for (int i = 0; i < 500 && !std::filesystem::exists(shell_ready); ++i) std::this_thread::sleep_for(10ms);
  throw std::system_error(EAGAIN, std::generic_category(), "thread");
}

TEST_F(TerminalSessionTest, AThreadThatCannotStartFailsTheStartAndLeavesNoShellBehind) {
  static zqh_common::ManualClock manual;  // a writer thread that started reads it until it ends
  zqh_common::ScopedClock scoped(manual);
  // A shell that ignores the hang-up and then says who it is.
  const auto pid_file = shell_ready = home.root() / "pid";
  const auto shell = home.root() / "shell";
  std::ofstream(shell) << "#!/bin/sh\ntrap '' HUP\necho $$ > " << pid_file.string() << ".new\nmv "
                       << pid_file.string() << ".new " << pid_file.string() << "\nexec sleep 1000\n";
  std::filesystem::permissions(shell, std::filesystem::perms::owner_all);
  setenv("SHELL", shell.c_str(), 1);

  for (int started : {0, 1}) {  // the writer's thread fails, or the reader's after the writer's started
    SCOPED_TRACE(started);
    std::filesystem::remove(pid_file);
    threads_left = started;
    auto s = TerminalSession::start(1, 24, 80, start_or_fail);
    ASSERT_FALSE(s);
    EXPECT_EQ(s.error().message, "Failed to start the terminal's threads: thread: Resource temporarily unavailable");

    pid_t pid = 0;
    std::ifstream(pid_file) >> pid;
    ASSERT_GT(pid, 0) << "the shell never ran";
    manual.advance(ShellProcess::kKillGrace);
    for (int i = 0; i < 300 && testkit::process_running(pid); ++i) {
      collect_pending_children();
      std::this_thread::sleep_for(10ms);
    }
    EXPECT_FALSE(testkit::process_running(pid)) << "the shell of a failed start still runs";
  }
}

}  // namespace
}  // namespace vantor::server::terminal_service
