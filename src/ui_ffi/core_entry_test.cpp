// test-label: api
// The core's main entry: a launch without a command starts the UI (the call returns true), a
// command that is done ends the process with its status, a failed one with status 1 after
// "Command failed: "; and the release of a list of C strings.
#include "src/core_main/core_main.h"
#include "src/ui_ffi/core_entry.h"
#include "src/ui_ffi/vantor_wire.h"
#include "tests/fixtures/config_home.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <cstring>

namespace vantor::ui_ffi {
namespace {

TEST(CoreEntry, APlainLaunchStartsTheUiWithSigpipeIgnored) {
  testkit::TempConfigHome home;
  auto& starter = core_main::connection_starter();
  const auto real = starter;
  int starts = 0;
  starter = [&](bool) { ++starts; };
  std::signal(SIGPIPE, SIG_DFL);
  EXPECT_TRUE(run_core_entry({}));
  EXPECT_EQ(starts, 1);
  struct sigaction now {};
  ASSERT_EQ(::sigaction(SIGPIPE, nullptr, &now), 0);
  EXPECT_EQ(now.sa_handler, SIG_IGN);
  starter = real;
}

TEST(CoreEntry, ACommandEndsTheProcess) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  struct Case {
    std::vector<std::string> args;
    int status;
    const char* stderr_text;  // a regular expression
  } cases[] = {
      {{"--version"}, 0, "^$"},
      {{"--update", "v.tar.zst"}, 1, "^Command failed: an update package installs only with its signed metadata: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.front());
    EXPECT_EXIT(run_core_entry(c.args), ::testing::ExitedWithCode(c.status), c.stderr_text);
  }
}

TEST(CoreEntry, FreeCArgsReleasesTheStringsAndTheArray) {
  free_c_args(nullptr, 0);
  char** none = static_cast<char**>(std::malloc(sizeof(char*)));
  none[0] = nullptr;
  free_c_args(none, 0);  // nothing is released: the caller still owns it
  std::free(none);
  char** args = static_cast<char**>(std::malloc(2 * sizeof(char*)));
  args[0] = ::strdup("--connect");
  args[1] = ::strdup("123456789");
  free_c_args(args, 2);
}

}  // namespace
}  // namespace vantor::ui_ffi
