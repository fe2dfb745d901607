// test-label: platform

// Crashes happen in helper processes of this program: the handler ends the process it runs in.

#include "src/common/crash_handler.h"

#include "libs/base/src/platform/crash_handler.h"

#include <gtest/gtest.h>
#include <spdlog/sinks/stdout_sinks.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <mutex>
#include <string>
#include <thread>

#include "libs/zqh_common/src/config/config.h"
#include "libs/zqh_common/src/config/state.h"
#include "libs/zqh_common/src/lib/log.h"
#include "tests/fixtures/child_process.h"
#include "tests/fixtures/config_home.h"
#include "tests/fixtures/test_main.h"

// Frames named like driver and codec functions; exported (the test program is linked with its
// symbols visible) so that the handler resolves them as it resolves a shared driver library's.
namespace crash_frames {

// A real fault, which the undefined-behaviour checker of a sanitizer build must let happen.
__attribute__((noinline, no_sanitize("undefined"))) void fault() {
  volatile int* volatile target = nullptr;
  *target = 1;
}
// The empty statement after each call keeps the caller's frame on the stack (no tail call).
__attribute__((noinline)) void NvidiaEncodeFrame() {
  fault();
  asm volatile("");
}
__attribute__((noinline)) void call_glGetString() {
  fault();
  asm volatile("");
}
__attribute__((noinline)) void plain_frame() {
  fault();
  asm volatile("");
}

}  // namespace crash_frames

namespace {

namespace fs = std::filesystem;
using zqh_common::config::Config;

// args: the frame to crash in ("nvidia", "gl", "plain"), "locked" to crash while another
// thread holds the option record's lock, the watchdog grace in ms, the file the crash
// callback writes.
VANTOR_TEST_HELPER(crash_in) {
  ::dup2(STDOUT_FILENO, STDERR_FILENO);  // the watchdog's report goes to the captured output
  zqh_common::log::add_sink(std::make_shared<spdlog::sinks::stdout_sink_mt>());
  const fs::path callback_file = args.at(3);
  vantor::common::install_crash_handler([callback_file] { vantor::testkit::write_file(callback_file, "ran"); },
                                        std::chrono::milliseconds(std::stoi(args.at(2))));
  if (args.at(1) == "locked") {
    std::promise<void> held;
    std::thread([&held] {
      std::unique_lock lock(zqh_common::config::config2_cell().mu);
      held.set_value();
      for (;;) ::pause();
    }).detach();
    held.get_future().wait();
  }
  const std::string& kind = args.at(0);
  if (kind == "nvidia") crash_frames::NvidiaEncodeFrame();
  if (kind == "gl") crash_frames::call_glGetString();
  if (kind == "plain") crash_frames::plain_frame();
  return 0;  // not reached
}

// args: the watchdog grace in ms. The option store faults again on the crashing thread.
VANTOR_TEST_HELPER(crash_twice) {
  ::dup2(STDOUT_FILENO, STDERR_FILENO);
  zqh_common::log::add_sink(std::make_shared<spdlog::sinks::stdout_sink_mt>());
  base::platform::CrashHooks hooks;
  hooks.set_option = [](const std::string&, const std::string&) { crash_frames::fault(); };
  hooks.logger = zqh_common::log::target("base::platform");
  hooks.grace = std::chrono::milliseconds(std::stoi(args.at(0)));
  base::platform::install_crash_handler(std::move(hooks));
  crash_frames::NvidiaEncodeFrame();
  return 0;  // not reached
}

struct Crash {
  int status = 0;
  std::string output;
};

Crash crash_helper(const std::string& kind, bool locked, int grace_ms, const fs::path& callback_file) {
  vantor::testkit::ChildProcess child(vantor::testkit::helper_command(
      "crash_in", {kind, locked ? "locked" : "free", std::to_string(grace_ms), callback_file.string()}));
  Crash crash;
  while (auto line = child.read_line(std::chrono::seconds(60))) crash.output += *line + "\n";
  crash.status = child.wait();
  return crash;
}

constexpr int kSegvStatus = 128 + 11;

TEST(CrashHandler, DriverFramesSteerTheNextStartAndTheStackIsLogged) {
  struct Case {
    std::string kind;
    std::string frame;  // the demangled name the stack must show
    std::string software_render;
    std::string hwcodec;
  };
  const Case cases[] = {
      // The name matches both marker lists.
      {"nvidia", "crash_frames::NvidiaEncodeFrame()", "Y", "N"},
      {"gl", "crash_frames::call_glGetString()", "Y", ""},
      {"plain", "crash_frames::plain_frame()", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.kind);
    vantor::testkit::TempConfigHome home;
    const fs::path callback_file = home.root() / "callback";
    Crash crash = crash_helper(c.kind, false, 30000, callback_file);
    EXPECT_EQ(crash.status, kSegvStatus);
    EXPECT_NE(crash.output.find("Got signal 11 and exit. stack:\n"), std::string::npos) << crash.output;
    EXPECT_NE(crash.output.find(c.frame), std::string::npos) << crash.output;
    EXPECT_EQ(crash.output.find("crash_frames::fault()") < crash.output.find(c.frame), true)
        << "innermost first: " << crash.output;
    EXPECT_EQ(crash.output.find("Always use software rendering will be set.") != std::string::npos,
              !c.software_render.empty());
    EXPECT_EQ(crash.output.find("Perhaps hwcodec causing the crash, disable it first") != std::string::npos,
              !c.hwcodec.empty());
    EXPECT_EQ(crash.output.find("did not finish in time"), std::string::npos);
    EXPECT_TRUE(fs::exists(callback_file)) << "the crash callback runs before the end";
    home.reload();
    EXPECT_EQ(Config::get_option("allow-always-software-render"), c.software_render);
    EXPECT_EQ(Config::get_option("enable-hwcodec"), c.hwcodec);
  }
}

TEST(CrashHandler, AFaultInsideTheCrashPathStillEndsTheProcessWithTheStack) {
  vantor::testkit::ChildProcess child(vantor::testkit::helper_command("crash_twice", {"1500"}));
  std::string output;
  while (auto line = child.read_line(std::chrono::seconds(60))) output += *line + "\n";
  EXPECT_EQ(child.wait(), kSegvStatus);
  EXPECT_NE(output.find("The crash handler did not finish in time."), std::string::npos) << output;
  EXPECT_NE(output.find("Got signal 11 and exit. stack:\n"), std::string::npos) << output;
  EXPECT_NE(output.find("crash_frames::NvidiaEncodeFrame()"), std::string::npos) << output;
}

TEST(CrashHandler, AHeldConfigurationLockStillEndsTheProcessWithTheStack) {
  vantor::testkit::TempConfigHome home;
  const fs::path callback_file = home.root() / "callback";
  // The grace leaves the stack walk time on a loaded machine; the wait itself is the lock's.
  Crash crash = crash_helper("nvidia", true, 1500, callback_file);
  EXPECT_EQ(crash.status, kSegvStatus);
  EXPECT_NE(crash.output.find("The crash handler did not finish in time."), std::string::npos) << crash.output;
  EXPECT_NE(crash.output.find("Got signal 11 and exit. stack:\n"), std::string::npos) << crash.output;
  EXPECT_NE(crash.output.find("crash_frames::NvidiaEncodeFrame()"), std::string::npos) << crash.output;
  // The record's holder may be half way through a change: nothing is written behind its back.
  home.reload();
  EXPECT_EQ(Config::get_option("allow-always-software-render"), "");
  EXPECT_FALSE(fs::exists(callback_file));
}

}  // namespace
