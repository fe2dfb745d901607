// test-label: client
// The headless session program's command line: a bad value ends it with the usage status
// before it dials anything.

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "tests/fixtures/child_process.h"
#include "tests/fixtures/config_home.h"

namespace {

using vantor::testkit::ChildProcess;

TEST(HeadlessSessionCommandLine, TakesOnlyAPositiveWholeNumberOfSeconds) {
  vantor::testkit::TempConfigHome home;  // the children's configuration folders
  // Nothing listens on port 1: a value that is taken fails the session (status 1), a refused
  // one ends the program with the usage status (2) before it dials.
  const std::vector<std::pair<std::string, int>> cases = {
      {"1", 1}, {"abc", 2}, {"99999999999", 2}, {"0", 2}, {"-3", 2}, {"5x", 2}, {"", 2}};
  for (const auto& [seconds, status] : cases) {
    ChildProcess session({VANTOR_HEADLESS_SESSION, "--seconds", seconds, "127.0.0.1:1"},
                         ChildProcess::Output::Interactive);
    session.write_line("password");
    EXPECT_EQ(session.wait(), status) << "--seconds '" << seconds << "'";
  }
}

}  // namespace
