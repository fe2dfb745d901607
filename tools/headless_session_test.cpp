// test-label: client
// The headless session program's command line: a bad value ends it with the usage status
// before it dials anything.

#include <gtest/gtest.h>

#include <chrono>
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

// Asked for its usage, the program prints it on standard output and ends with success, before
// it reads a password or dials; an unknown option still ends it with the usage status.
TEST(HeadlessSessionCommandLine, HelpPrintsTheUsageAndSucceeds) {
  vantor::testkit::TempConfigHome home;
  for (const char* option : {"--help", "-h"}) {
    ChildProcess session({VANTOR_HEADLESS_SESSION, option, "127.0.0.1:1"}, ChildProcess::Output::Capture);
    const auto line = session.read_line(std::chrono::seconds(10));
    ASSERT_TRUE(line) << option << ": no usage on standard output";
    EXPECT_TRUE(line->starts_with("usage: vantor_headless_session")) << option << ": " << *line;
    EXPECT_EQ(session.wait(), 0) << option;
  }
  ChildProcess unknown({VANTOR_HEADLESS_SESSION, "--no-such-option", "127.0.0.1:1"}, ChildProcess::Output::Discard);
  EXPECT_EQ(unknown.wait(), 2);
}

}  // namespace
