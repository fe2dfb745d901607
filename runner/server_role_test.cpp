// test-label: server
// The built program in the server role, as our own controlling side meets it: a headless
// session dials `Vantor --server` at 127.0.0.1 and looks at what the controlled side says
// about itself, and at how it ends when its X server goes away.

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <thread>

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

// Starts `Vantor --server` on `display` in the folders of the current TempConfigHome, its
// password set by the configuration helper (on its standard input) and direct access on a
// loopback port (`port`); null when it does not listen.
std::unique_ptr<testkit::ChildProcess> start_server(const std::string& display, uint16_t& port) {
  std::FILE* helper = popen((std::string(VANTOR_CONFIG_TOOL) + " set-password").c_str(), "w");
  if (!helper) return nullptr;
  std::fprintf(helper, "%s\n", kPassword);
  if (pclose(helper) != 0) return nullptr;
  port = testkit::free_loopback_port();
  for (const auto& [key, value] : {std::pair<std::string, std::string>{"direct-server", "Y"},
                                   {"direct-access-port", std::to_string(port)}}) {
    testkit::ChildProcess set({VANTOR_CONFIG_TOOL, "set-option", key, value}, testkit::ChildProcess::Output::Discard);
    if (set.wait() != 0) return nullptr;
  }
  auto server = std::make_unique<testkit::ChildProcess>(std::vector<std::string>{VANTOR_PROGRAM, "--server"},
                                                        testkit::ChildProcess::Output::Discard,
                                                        std::map<std::string, std::string>{{"DISPLAY", display}});
  if (!testkit::wait_for_port(port, 20s)) return nullptr;
  return server;
}

// A session of our controlling side to the server on `port`, with the password it was given.
std::shared_ptr<Session> dial(uint16_t port, const std::shared_ptr<HeadlessSink>& sink) {
  SessionConfig config;
  config.peer_id = "127.0.0.1:" + std::to_string(port);
  config.password = kPassword;
  config.sink = sink;
  auto session = Session::create(std::move(config));
  sink->accept_insecure(session);
  session->start();
  return session;
}

TEST(ServerRole, TellsTheControllingSideTheProtocolVersionAndItsEncodings) {
  testkit::XvfbServer xvfb(640, 480);
  ASSERT_TRUE(xvfb.running()) << "Xvfb did not start";

  testkit::TempConfigHome controlled_home;
  uint16_t port = 0;
  auto server = start_server(xvfb.name(), port);
  ASSERT_TRUE(server) << "Vantor --server does not listen";

  testkit::TempConfigHome controlling_home;
  auto sink = std::make_shared<HeadlessSink>();
  auto session = dial(port, sink);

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
TEST(ServerRole, SaysInItsLogWhyItEndsWhenTheXServerGoes) {
  std::optional<testkit::XvfbServer> xvfb(std::in_place, 640, 480);
  ASSERT_TRUE(xvfb->running()) << "Xvfb did not start";
  testkit::TempConfigHome controlled_home;
  uint16_t port = 0;
  auto server = start_server(xvfb->name(), port);
  ASSERT_TRUE(server) << "Vantor --server does not listen";

  testkit::TempConfigHome controlling_home;
  auto sink = std::make_shared<HeadlessSink>();
  auto session = dial(port, sink);
  ASSERT_TRUE(sink->wait_event("peer_info", 20s)) << "no peer information";
  xvfb.reset();
  for (int i = 0; i < 300 && testkit::process_running(server->pid()); ++i) std::this_thread::sleep_for(100ms);
  session->close();
  ASSERT_FALSE(testkit::process_running(server->pid())) << "the server outlived its X server by 30 s";
  EXPECT_EQ(server->wait(), 1);

  size_t said = 0;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(controlled_home.root())) {
    if (entry.is_regular_file() && entry.path().string().find("/log/") != std::string::npos) {
      said += testkit::read_file(entry.path()).find("Lost the connection to the X server") != std::string::npos;
    }
  }
  EXPECT_EQ(said, 1u) << "log files saying the X server was lost";
}

}  // namespace
}  // namespace vantor::client
