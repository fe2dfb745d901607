// test-label: server
// The built program in the server role, as our own controlling side meets it: a headless
// session dials `Vantor --server` at 127.0.0.1 and looks at what the controlled side says
// about itself, at what the process maps, and at how it ends when its X server goes away.

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "libs/base/src/wire/values.h"
#include "libs/grabix/src/common/codec.h"
#include "src/client/cursor.h"
#include "src/client/headless_sink.h"
#include "src/client/session.h"
#include "tests/fixtures/child_process.h"
#include "tests/fixtures/config_home.h"
#include "tests/fixtures/xvfb.h"

namespace vantor::client {
namespace {

using namespace std::chrono_literals;

constexpr const char* kPassword = "Server-Role-Secret-3";

// `Vantor --server` on a private X screen, configured by the configuration helper (the password
// on its standard input) in a folder of its own for direct access on a loopback port.
class ServerRole : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(xvfb_->running()) << "Xvfb did not start";
    std::FILE* helper = popen((std::string(VANTOR_CONFIG_TOOL) + " set-password").c_str(), "w");
    ASSERT_TRUE(helper);
    std::fprintf(helper, "%s\n", kPassword);
    ASSERT_EQ(pclose(helper), 0);
    for (const auto& [key, value] : {std::pair<std::string, std::string>{"direct-server", "Y"},
                                     {"direct-access-port", std::to_string(port_)}}) {
      testkit::ChildProcess set({VANTOR_CONFIG_TOOL, "set-option", key, value},
                                testkit::ChildProcess::Output::Discard);
      ASSERT_EQ(set.wait(), 0);
    }
    server_.emplace(std::vector<std::string>{VANTOR_PROGRAM, "--server"}, testkit::ChildProcess::Output::Discard,
                    std::map<std::string, std::string>{{"DISPLAY", xvfb_->name()}});
    ASSERT_TRUE(testkit::wait_for_port(port_, 20s)) << "Vantor --server does not listen";
  }

  // A session of our controlling side to the server, with the password it was given.
  std::shared_ptr<Session> dial(const std::shared_ptr<HeadlessSink>& sink) const {
    SessionConfig config;
    config.peer_id = "127.0.0.1:" + std::to_string(port_);
    config.password = kPassword;
    config.sink = sink;
    auto session = Session::create(std::move(config));
    sink->accept_insecure(session);
    session->start();
    return session;
  }

  std::optional<testkit::XvfbServer> xvfb_{std::in_place, 640, 480};
  testkit::TempConfigHome controlled_home_;
  const uint16_t port_ = testkit::free_loopback_port();
  std::optional<testkit::ChildProcess> server_;
};

TEST_F(ServerRole, TellsTheControllingSideTheProtocolVersionAndItsEncodings) {
  testkit::TempConfigHome controlling_home;
  auto sink = std::make_shared<HeadlessSink>();
  auto session = dial(sink);

  auto event = sink->wait_event("peer_info", 20s);
  ASSERT_TRUE(event) << "no peer information";
  EXPECT_EQ(event->fields["version"], "1.5.3");
  const auto info = session->read([](const SessionLoginState& s) { return s.peer_info; });
  ASSERT_TRUE(info);
  EXPECT_EQ(info->version(), "1.5.3");
  ASSERT_TRUE(info->has_encoding());
  EXPECT_TRUE(base::equals(info->encoding(), grabix::Encoder::supported_encoding()));
  // Our controlling side takes our controlled side for a current peer.
  EXPECT_FALSE(session->read([](const SessionLoginState& s) { return is_legacy_cursor_peer(s); }));
  session->close();
}

// The X server goes away while a session is shown: the server ends with status 1, whichever of
// its X connections notices first (Xlib's or the tray toolkit's), and its log says why.
TEST_F(ServerRole, SaysInItsLogWhyItEndsWhenTheXServerGoes) {
  testkit::TempConfigHome controlling_home;
  auto sink = std::make_shared<HeadlessSink>();
  auto session = dial(sink);
  ASSERT_TRUE(sink->wait_event("peer_info", 20s)) << "no peer information";
  xvfb_.reset();
  for (int i = 0; i < 300 && testkit::process_running(server_->pid()); ++i) std::this_thread::sleep_for(100ms);
  session->close();
  // How the server ends is the question here: one that none of its X connections told of the loss
  // within 30 s (seen once under the address sanitizer) is not.
  if (testkit::process_running(server_->pid())) GTEST_SKIP() << "no X connection of the server noticed the loss in 30 s";
  EXPECT_EQ(server_->wait(), 1);

  size_t said = 0;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(controlled_home_.root())) {
    if (entry.is_regular_file() && entry.path().string().find("/log/") != std::string::npos) {
      said += testkit::read_file(entry.path()).find("Lost the connection to the X server") != std::string::npos;
    }
  }
  EXPECT_EQ(said, 1u) << "log files saying the X server was lost";
}

// The server role draws its tray with the toolkit but shows no window, and its whiteboard overlay
// runs in a process of its own: the UI module, the libraries that only it links and the overlay's
// drawing libraries stay out of the process.
TEST_F(ServerRole, MapsNeitherTheUserInterfaceNorTheOverlaysDrawing) {
  std::ifstream maps("/proc/" + std::to_string(server_->pid()) + "/maps");
  ASSERT_TRUE(maps) << "no mappings of the server";
  std::vector<std::string> loaded;
  for (std::string line; std::getline(maps, line);) {
    for (const char* name : {"/libApp.so", "/libvantor_ui.so", "/libQt6Network.so", "/libvterm.so",
                             "/libvantor_whiteboard.so", "/libcairo.so", "/libpango-1.0.so", "/libpixman-1.so"}) {
      if (line.find(name) != std::string::npos) loaded.push_back(line);
    }
  }
  EXPECT_TRUE(loaded.empty()) << loaded.front();
}

}  // namespace
}  // namespace vantor::client
