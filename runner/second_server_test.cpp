// test-label: server
// Two `Vantor --server` processes of one user: the second cannot serve the main IPC channel, says
// so, makes the first close and ends itself with status 255.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "tests/fixtures/child_process.h"
#include "tests/fixtures/config_home.h"

namespace {

using namespace std::chrono_literals;
using vantor::testkit::ChildProcess;
namespace fs = std::filesystem;

// Every log line written under `root`.
std::string all_logs(const fs::path& root) {
  std::string text;
  std::error_code ec;
  for (const auto& entry : fs::recursive_directory_iterator(root, ec)) {
    if (!entry.is_regular_file(ec) || entry.path().string().find("log") == std::string::npos) continue;
    std::ifstream in(entry.path());
    std::stringstream s;
    s << in.rdbuf();
    text += s.str();
  }
  return text;
}

size_t count(const std::string& text, const std::string& needle) {
  size_t n = 0;
  for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
  return n;
}

TEST(SecondServer, LogsBothErrorsMakesTheFirstCloseAndExitsWith255) {
  vantor::testkit::TempConfigHome home;
  fs::create_directories(home.root() / "run");
  // Rendezvous and NAT tests go to a loopback port where nothing listens.
  const std::string nowhere = "127.0.0.1:" + std::to_string(vantor::testkit::free_loopback_port());
  ChildProcess set({VANTOR_CONFIG_TOOL, "set-option", "custom-rendezvous-server", nowhere},
                   ChildProcess::Output::Discard);
  ASSERT_EQ(set.wait(), 0);

  ChildProcess first({VANTOR_PROGRAM, "--server"}, ChildProcess::Output::Discard);
  const fs::path socket = home.root() / "run" / "vantor" / "ipc";
  for (auto until = std::chrono::steady_clock::now() + 20s; !fs::exists(socket);
       std::this_thread::sleep_for(20ms)) {
    ASSERT_LT(std::chrono::steady_clock::now(), until) << "the first server does not serve its channel";
  }
  ASSERT_TRUE(vantor::testkit::process_running(first.pid()));

  ChildProcess second({VANTOR_PROGRAM, "--server"}, ChildProcess::Output::Discard);
  EXPECT_EQ(second.wait(), 255);
  EXPECT_EQ(first.wait(), 255) << "the first server was asked to close";
  const std::string logs = all_logs(home.root());
  EXPECT_EQ(count(logs, "Failed to start ipc: "), 1u) << logs;
  EXPECT_EQ(count(logs, "ipc is occupied by another process, try kill it"), 1u) << logs;
  EXPECT_EQ(count(logs, "Receive close message"), 1u) << logs;
}

}  // namespace
