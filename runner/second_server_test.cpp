// test-label: server
// Two `Vantor --server` processes of one user: the second cannot serve the main IPC channel, says
// so, makes the first close and ends itself with status 255. A server started in an instance slot
// logs under that slot's role.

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

// A user's configuration home whose rendezvous and NAT tests go to a loopback port where
// nothing listens.
struct ServerHome {
  vantor::testkit::TempConfigHome home;
  ServerHome() {
    fs::create_directories(home.root() / "run");
    const std::string nowhere = "127.0.0.1:" + std::to_string(vantor::testkit::free_loopback_port());
    ChildProcess set({VANTOR_CONFIG_TOOL, "set-option", "custom-rendezvous-server", nowhere},
                     ChildProcess::Output::Discard);
    EXPECT_EQ(set.wait(), 0);
  }
  // Waits until `server` serves the main IPC channel; a server that ended first is reaped and
  // told apart from one that is still starting.
  ::testing::AssertionResult wait_served(ChildProcess& server) const {
    const fs::path socket = home.root() / "run" / "vantor" / "ipc";
    for (auto until = std::chrono::steady_clock::now() + 20s; !fs::exists(socket);
         std::this_thread::sleep_for(20ms)) {
      if (!vantor::testkit::process_running(server.pid())) {
        const int status = server.wait();
        const std::string how =
            status < 0 ? "not by exiting (a crash or a signal)" : "with status " + std::to_string(status);
        return ::testing::AssertionFailure() << "the server ended before it served its channel, " << how;
      }
      if (std::chrono::steady_clock::now() > until) {
        return ::testing::AssertionFailure() << "the server runs but does not serve its channel after 20 s";
      }
    }
    return ::testing::AssertionSuccess();
  }
};

TEST(SecondServer, LogsBothErrorsMakesTheFirstCloseAndExitsWith255) {
  ServerHome server_home;
  const auto& home = server_home.home;
  ChildProcess first({VANTOR_PROGRAM, "--server"}, ChildProcess::Output::Discard);
  ASSERT_TRUE(server_home.wait_served(first)) << "the first server";
  ASSERT_TRUE(vantor::testkit::process_running(first.pid()));

  ChildProcess second({VANTOR_PROGRAM, "--server"}, ChildProcess::Output::Discard);
  EXPECT_EQ(second.wait(), 255);
  EXPECT_EQ(first.wait(), 255) << "the first server was asked to close";
  const std::string logs = all_logs(home.root());
  EXPECT_EQ(count(logs, "Failed to start ipc: "), 1u) << logs;
  EXPECT_EQ(count(logs, "ipc is occupied by another process, try kill it"), 1u) << logs;
  EXPECT_EQ(count(logs, "Receive close message"), 1u) << logs;
}

TEST(SecondServer, ASlotBeforeTheServerFlagRunsTheServerUnderTheSlotsRole) {
  ServerHome server_home;
  ChildProcess server({VANTOR_PROGRAM, "--qv-slot", "2", "--server"}, ChildProcess::Output::Discard);
  ASSERT_TRUE(server_home.wait_served(server)) << "the slotted server";
  const fs::path log_root = server_home.home.root() / "state" / "vantor" / "log";
  EXPECT_FALSE(all_logs(log_root / "server-2").empty());
  EXPECT_FALSE(fs::exists(log_root / "server"));
}

}  // namespace
