// test-label: config
// The built programs (the application and the service) write this build's built-in rows into
// the option tables first thing, in every mode they start in: a probe preloaded into them
// reports what those rows decide there.

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include "tests/fixtures/child_process.h"

namespace {

using namespace std::chrono_literals;
using vantor::testkit::ChildProcess;
using vantor::testkit::TempDir;
namespace fs = std::filesystem;

struct Mode {
  std::string name;
  std::vector<std::string> argv;
  std::string report;  // what the probe must report
};

std::optional<std::string> wait_for_report(const fs::path& path, std::chrono::seconds limit) {
  for (auto until = std::chrono::steady_clock::now() + limit; std::chrono::steady_clock::now() < until;
       std::this_thread::sleep_for(20ms)) {
    std::ifstream in(path);
    if (!in) continue;
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }
  return std::nullopt;
}

TEST(ProgramStart, AppliesTheBuiltInRowsInEveryMode) {
  // The probe is not the first library of a sanitizer build: the runtime must not refuse that.
  std::string sanitizer_options = std::getenv("ASAN_OPTIONS") ? std::getenv("ASAN_OPTIONS") : "";
  sanitizer_options += ":verify_asan_link_order=0";
  const std::string application =
      "temporary-password-form=6 digits\n"
      "hide-stop-service=Y\n"
      "lang=en\n";
  // The service reads neither passwords nor local options: the built-in setting is what it has.
  const std::string service = "hide-stop-service=Y\n";
  const std::vector<Mode> modes = {
      {"version", {VANTOR_PROGRAM, "--version"}, application},
      {"no command", {VANTOR_PROGRAM}, application},
      {"server", {VANTOR_PROGRAM, "--server"}, application},
      {"service version", {VANTOR_SERVICE_PROGRAM, "--version"}, service},
      {"service, no command", {VANTOR_SERVICE_PROGRAM}, service},
  };
  for (const auto& mode : modes) {
    SCOPED_TRACE(mode.name);
    TempDir dir;
    // An empty configuration: what the program reads comes from the built-in rows alone.
    const std::map<std::string, std::string> env = {
        {"HOME", dir.path().string()},
        {"VANTOR_CONFIG_DIR", (dir.path() / "config").string()},
        {"XDG_CONFIG_HOME", (dir.path() / "xdg-config").string()},
        {"XDG_DATA_HOME", (dir.path() / "data").string()},
        {"XDG_STATE_HOME", (dir.path() / "state").string()},
        // The service, started without a command, serves its channel here.
        {"VANTOR_SERVICE_RUNTIME_DIR", (dir.path() / "service-run").string()},
        {"VANTOR_PROBE_REPORT", (dir.path() / "report").string()},
        {"LD_PRELOAD", VANTOR_BUILTIN_ROWS_PROBE},
        {"ASAN_OPTIONS", sanitizer_options},
    };
    ChildProcess program(mode.argv, ChildProcess::Output::Discard, env);

    auto report = wait_for_report(dir.path() / "report", 20s);
    ASSERT_TRUE(report) << "the probe reported nothing";
    EXPECT_EQ(*report, mode.report);
  }
}

}  // namespace
