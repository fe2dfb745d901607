// test-label: platform
// "Vantor --tray" and "Vantor --server" as a user's desktop meets them: the icon's "Open" asks the
// running UI (this test's "_url" server) to show its window, a second tray of the same user gives
// way, and without a display, with one that does not answer or without a tray host the server
// runs on without a tray, saying so once, and serves its channel; a display that does not answer
// holds up none of the server's connections to another display.
#include "src/common/ipc_services.h"
#include "src/ipc/client.h"
#include "src/server/url_server.h"
#include "src/tray/tray_desktop.h"
#include "tests/fixtures/child_process.h"
#include "tests/fixtures/config_home.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

namespace vantor {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;

// A display that takes connections and never answers them, as a stuck X server does: a loopback
// listener that nobody accepts on, named by its port.
class SilentDisplay {
 public:
  SilentDisplay() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&address), length) != 0 || ::listen(fd_, 16) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      ADD_FAILURE() << "no loopback listener: " << std::strerror(errno);
      return;
    }
    port_ = ntohs(address.sin_port);
  }
  ~SilentDisplay() {
    if (fd_ >= 0) ::close(fd_);
  }
  SilentDisplay(const SilentDisplay&) = delete;
  SilentDisplay& operator=(const SilentDisplay&) = delete;
  // X display n listens on TCP port 6000 + n.
  std::string name() const { return port_ > 6000 ? "127.0.0.1:" + std::to_string(port_ - 6000) : ""; }

 private:
  int fd_ = -1;
  int port_ = 0;
};

// The user's session: a configuration home with its runtime folder.
class TrayProcess : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directory(home_.root() / "run");
    std::filesystem::permissions(home_.root() / "run", std::filesystem::perms::owner_all);
  }
  // Everything the process logged so far.
  std::string log_text(const std::string& role) const {
    std::string text;
    const auto dir = home_.root() / "state" / "vantor" / "log" / role;
    std::error_code ec;
    for (const auto& file : std::filesystem::directory_iterator(dir, ec)) {
      std::ifstream in(file.path());
      std::stringstream all;
      all << in.rdbuf();
      text += all.str();
    }
    return text;
  }
  static size_t count(const std::string& text, const std::string& part) {
    size_t n = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
  }

  testkit::TempConfigHome home_;
};

TEST_F(TrayProcess, TheTraysOpenAsksTheRunningUiToShowItsWindow) {
#ifndef VANTOR_WITH_TRAY
  GTEST_SKIP() << "this build has no tray";
#endif
  tray::testing::TrayDesktop desktop;
  if (!desktop.ready()) GTEST_SKIP() << "Xvfb or trayer is missing";
  // The UI process's side: its "_url" server and the links it received.
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::string> links;
  ipc::install_ipc_services();
  server::set_global_event_pusher([&](const std::string&, const std::string& event) {
    std::lock_guard lock(mutex);
    links.push_back(nlohmann::json::parse(event).at("url").get<std::string>());
    changed.notify_all();
    return true;
  });
  asio::io_context io;
  asio::co_spawn(io, server::run_ipc_url_server(), asio::detached);
  std::thread server([&] { io.run(); });

  testkit::ChildProcess tray({VANTOR_PROGRAM, "--tray"}, testkit::ChildProcess::Output::Discard,
                             {{"DISPLAY", desktop.display()}});
  const auto icon = desktop.wait_icon("vantor", 20s);
  ASSERT_TRUE(icon) << "the tray host shows no icon";
  // Another tray of this user gives way at once.
  testkit::ChildProcess second({VANTOR_PROGRAM, "--tray"}, testkit::ChildProcess::Output::Discard,
                               {{"DISPLAY", desktop.display()}});
  EXPECT_EQ(second.wait(), 0);

  // This build hides "Stop service": "Open" is the only entry.
  ASSERT_TRUE(desktop.pick_menu_entry("vantor", *icon, 1));
  {
    std::unique_lock lock(mutex);
    changed.wait_for(lock, 10s, [&] { return !links.empty(); });
    EXPECT_EQ(links, std::vector<std::string>{""});
  }
  EXPECT_TRUE(testkit::process_running(tray.pid())) << "the tray ended";
  io.stop();
  server.join();
  server::set_global_event_pusher(nullptr);
  common::set_ipc_services(nullptr);
}

// The server's process beside two displays: a working one without a tray host and one that takes
// connections and never answers them.
class TrayProcessWithDisplays : public TrayProcess {
 protected:
  void SetUp() override {
#ifndef VANTOR_WITH_TRAY
    GTEST_SKIP() << "this build has no tray";
#endif
    TrayProcess::SetUp();
    ASSERT_TRUE(bare_.running());
    ASSERT_FALSE(stuck_.name().empty());
  }

  // The state privacy mode leaves behind on `display` when its server dies with it on.
  std::filesystem::path leave_privacy_state_on(const std::string& display) {
    const auto state = home_.root() / "run" / "vantor" / "privacy_mode.json";
    std::filesystem::create_directories(state.parent_path());
    testkit::write_file(state, nlohmann::json{{"display", display}, {"gamma", nlohmann::json::array()},
                                              {"disabled_devices", nlohmann::json::array()}}
                                   .dump());
    return state;
  }
  // Whether the server serves its channel within 15 s.
  bool channel_served() const {
    const auto socket = home_.root() / "run" / "vantor" / "ipc";
    for (int i = 0; i < 300 && !std::filesystem::exists(socket); ++i) std::this_thread::sleep_for(50ms);
    return std::filesystem::exists(socket);
  }

  testkit::XvfbServer bare_{320, 240};
  SilentDisplay stuck_;
};

TEST_F(TrayProcessWithDisplays, TheServerRunsTraylessWithoutADisplayOrATrayHost) {
  struct Case {
    const char* name;
    std::string display;
    const char* line;
  };
  const Case cases[] = {
      {"no display", "", "No X display: running without a tray"},
      {"a display that does not answer", stuck_.name(), "The X display does not answer: running without a tray"},
      {"no tray host", bare_.name(), "Failed to create tray icon: no tray host is running"},
  };
  const auto socket = home_.root() / "run" / "vantor" / "ipc";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::error_code ec;
    std::filesystem::remove_all(home_.root() / "state", ec);
    std::filesystem::remove(socket, ec);
    testkit::ChildProcess server({VANTOR_PROGRAM, "--server"}, testkit::ChildProcess::Output::Discard,
                                 {{"DISPLAY", c.display}});
    for (int i = 0; i < 200 && log_text("server").find(c.line) == std::string::npos; ++i)
      std::this_thread::sleep_for(50ms);
    std::this_thread::sleep_for(1s);
    EXPECT_TRUE(testkit::process_running(server.pid())) << "the server ended with its tray";
    EXPECT_EQ(count(log_text("server"), c.line), 1u);
    EXPECT_EQ(count(log_text("server"), "start --server with user"), 1u);
    for (int i = 0; i < 200 && !std::filesystem::exists(socket); ++i) std::this_thread::sleep_for(50ms);
    EXPECT_TRUE(std::filesystem::exists(socket)) << "the server does not serve its channel";
  }
}

// The look at a display that does not answer stays on it: the server's X connections to another
// display go on. Privacy mode left its state behind on a working display, and the server, before
// it serves its channel, puts that display back.
TEST_F(TrayProcessWithDisplays, ADisplayThatDoesNotAnswerHoldsUpNoOtherDisplay) {
  const auto state = leave_privacy_state_on(bare_.name());
  testkit::ChildProcess server({VANTOR_PROGRAM, "--server"}, testkit::ChildProcess::Output::Discard,
                               {{"DISPLAY", stuck_.name()}});
  const bool served = channel_served();
  EXPECT_EQ(count(log_text("server"), "The X display does not answer: running without a tray"), 1u);
  EXPECT_EQ(count(log_text("server"), "Restored the displays and input devices that privacy mode left behind"), 1u)
      << log_text("server");
  EXPECT_FALSE(std::filesystem::exists(state)) << "the state left on the working display stayed";
  EXPECT_TRUE(served) << "the server does not serve its channel";
}

// Privacy mode left its state behind on the display that no longer answers: the server serves
// its channel all the same and keeps the state, to put it back at a start that can reach it.
TEST_F(TrayProcessWithDisplays, StateLeftOnADisplayThatDoesNotAnswerHoldsUpNothing) {
  const auto state = leave_privacy_state_on(stuck_.name());
  testkit::ChildProcess server({VANTOR_PROGRAM, "--server"}, testkit::ChildProcess::Output::Discard,
                               {{"DISPLAY", bare_.name()}});
  EXPECT_TRUE(channel_served()) << "the server does not serve its channel";
  EXPECT_EQ(count(log_text("server"), "The X display " + stuck_.name() + " does not answer: its privacy mode state stays"),
            1u)
      << log_text("server");
  EXPECT_TRUE(std::filesystem::exists(state)) << "the state of the display that does not answer was lost";
}

}  // namespace
}  // namespace vantor
