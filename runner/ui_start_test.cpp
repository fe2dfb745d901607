// test-label: platform
// The program started without a command on a desktop of its own (openbox on a private Xvfb):
// the core's entry runs first, then the user interface maps the main window; closing it ends the
// program. A display that cannot be opened is said.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <future>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>

#include "tests/fixtures/child_process.h"
#include "tests/fixtures/config_home.h"
#include "tests/fixtures/window_manager.h"

#ifdef VANTOR_WITH_UI
namespace {

using namespace std::chrono_literals;

std::string text_of(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST(UiStart, APlainStartMapsTheMainWindowAfterTheCoresEntry) {
  vantor::testkit::ManagedDisplay desktop(1920, 1080);
  ASSERT_TRUE(desktop.ready()) << "no desktop for the program";
  vantor::testkit::TempConfigHome home;
  vantor::testkit::ChildProcess program({VANTOR_PROGRAM}, vantor::testkit::ChildProcess::Output::Discard,
                                        {{"DISPLAY", desktop.name()}});
  EXPECT_TRUE(desktop.run({"timeout", "60", "xdotool", "search", "--sync", "--onlyvisible", "--pid",
                           std::to_string(program.pid())}))
      << "no window of the program was mapped";

  // The core's log: its entry (the UI's link to the server role) before the interface starts.
  const auto log = home.root() / "state" / "vantor" / "log" / "Vantor_rCURRENT.log";
  std::string text;
  for (auto until = std::chrono::steady_clock::now() + 20s; std::chrono::steady_clock::now() < until;
       std::this_thread::sleep_for(50ms)) {
    text = text_of(log);
    if (text.find("[Vantor] starting the user interface") != std::string::npos) break;
  }
  const size_t ui = text.find("[Vantor] starting the user interface");
  ASSERT_NE(ui, std::string::npos) << text;
  EXPECT_LT(text.find("try start server"), ui) << text;
}

TEST(UiStart, ClosingTheMainWindowEndsTheProgram) {
  vantor::testkit::ManagedDisplay desktop(1280, 800);
  ASSERT_TRUE(desktop.ready()) << "no desktop for the program";
  vantor::testkit::TempConfigHome home;
  // The UI's lines go to the error output.
  vantor::testkit::ChildProcess program({"/bin/sh", "-c", "exec \"$0\" 2>&1", VANTOR_PROGRAM},
                                        vantor::testkit::ChildProcess::Output::Capture, {{"DISPLAY", desktop.name()}});
  const std::string pid = std::to_string(program.pid());
  // The window manager's close key on the active window.
  ASSERT_TRUE(desktop.run({"timeout", "60", "sh", "-c",
                           "w=$(xdotool search --sync --onlyvisible --pid " + pid +
                               " | head -n 1) && xdotool windowactivate --sync \"$w\" key alt+F4"}))
      << "no window of the program to close";

  // The window goes first; the program then ends itself ("terminate"), not with its last window.
  bool closing = false;
  std::string said;  // for the failure message
  for (auto until = std::chrono::steady_clock::now() + 60s; !closing && std::chrono::steady_clock::now() < until;) {
    std::optional<std::string> line = program.read_line(1000ms);
    if (line) said += *line + "\n";
    closing = line && line->find("Start closing...") != std::string::npos;
  }
  EXPECT_TRUE(closing) << "the program said:\n" << said;
  std::future<int> status = std::async(std::launch::async, [&program] { return program.wait(); });
  if (status.wait_for(60s) != std::future_status::ready) {
    ::kill(program.pid(), SIGKILL);
    ADD_FAILURE() << "the program still runs after its main window closed";
  }
  EXPECT_EQ(status.get(), 0);
}

// A display that is named but cannot be reached (a stale DISPLAY of an ended session, say) is
// said in plain words and ends the program with 1, instead of the toolkit's abort.
TEST(UiStart, ADisplayThatCannotBeOpenedIsSaid) {
  std::string unused;
  for (int n = 4711; n < 4800 && unused.empty(); ++n) {
    if (!std::filesystem::exists("/tmp/.X11-unix/X" + std::to_string(n))) unused = ":" + std::to_string(n);
  }
  ASSERT_FALSE(unused.empty());
  vantor::testkit::TempConfigHome home;
  vantor::testkit::ChildProcess program({"/bin/sh", "-c", "exec \"$0\" 2>&1", VANTOR_PROGRAM},
                                        vantor::testkit::ChildProcess::Output::Capture,
                                        {{"DISPLAY", unused}, {"QT_QPA_PLATFORM", ""}});
  std::string out;
  while (std::optional<std::string> line = program.read_line(60s)) out += *line + "\n";
  EXPECT_EQ(program.wait(), 1) << out;
  EXPECT_NE(out.find("Vantor: cannot open the display " + unused + " to show the window on\n"), std::string::npos)
      << out;
  EXPECT_EQ(out.find("Reinstalling"), std::string::npos) << out;
}

}  // namespace
#endif
