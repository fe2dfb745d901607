// test-label: server
// Terminal sessions end to end: a scripted peer logs in for a terminal and drives real shells
// through the connection and the process's terminal services.

#include "libs/zqh_common/src/wire/payloads.h"
#include "src/server/terminal_service/terminal_service.h"
#include "tests/fixtures/child_process.h"
#include "tests/fixtures/fake_manager.h"

#include <filesystem>
#include <regex>

namespace vantor::server {
namespace {

using testing::ManagerLink;
using testing::ServerTestPeer;
using zqh_common::Task;
using namespace std::chrono_literals;

class TerminalPeer : public ManagerLink {
 protected:
  void SetUp() override {
    ManagerLink::SetUp();
    unsetenv("SHELL");  // the first shell found: bash
  }

  // A terminal login of peer `my_id`: the service it names, whether it is to persist, and the
  // operating-system account named for an elevated terminal.
  std::unique_ptr<ServerTestPeer> terminal_login(const std::string& service_id, bool persistent,
                                                 const std::string& my_id = "123456789",
                                                 const std::string& os_user = "") {
    return session([&](zqh::LoginRequest& lr) {
      lr.set_my_id(my_id);
      lr.mutable_terminal()->set_service_id(service_id);
      lr.mutable_os_login()->set_username(os_user);
      if (persistent) lr.mutable_option()->set_terminal_persistent(zqh::OptionMessage::Yes);
    });
  }

  void act(ServerTestPeer& peer, const zqh::TerminalAction& action) {
    zqh::Message msg;
    *msg.mutable_terminal_action() = action;
    ASSERT_TRUE(run(peer.send(msg)));
  }
  void open(ServerTestPeer& peer, int32_t id) {
    zqh::TerminalAction a;
    a.mutable_open()->set_terminal_id(id);
    a.mutable_open()->set_rows(24);
    a.mutable_open()->set_cols(80);
    act(peer, a);
  }
  void type(ServerTestPeer& peer, int32_t id, const std::string& text) {
    zqh::TerminalAction a;
    a.mutable_data()->set_terminal_id(id);
    a.mutable_data()->set_data(text);
    act(peer, a);
  }

  // The next terminal response that is not output.
  std::optional<zqh::TerminalResponse> notice(ServerTestPeer& peer) {
    if (!wait_for(peer, [](const zqh::Message& m) {
          return m.has_terminal_response() && !m.terminal_response().has_data();
        }))
      return std::nullopt;
    return peer.seen.back().terminal_response();
  }

  // Output of the terminal from now on, until it matches `pattern`; the data responses are kept
  // in `outputs`.
  std::string output_until(ServerTestPeer& peer, int32_t id, const std::string& pattern) {
    const std::regex re(pattern);
    std::string text;
    outputs.clear();
    wait_for(peer, [&](const zqh::Message& m) {
      if (!m.has_terminal_response() || !m.terminal_response().has_data()) return false;
      const auto& data = m.terminal_response().data();
      if (data.terminal_id() != id) return false;
      outputs.push_back(zqh_common::terminal_output(data));
      text += outputs.back();
      return std::regex_search(text, re);
    });
    EXPECT_TRUE(std::regex_search(text, re)) << "no match for " << pattern << " in: " << ::testing::PrintToString(text);
    return text;
  }

  void wait_gone(std::unique_ptr<ServerTestPeer>& peer) {
    peer.reset();
    for (int i = 0; i < 300 && !live_conn_ids().empty(); ++i) std::this_thread::sleep_for(10ms);
  }

  std::vector<std::string> outputs;
};

TEST_F(TerminalPeer, EchoHiComesBack) {
  auto peer = terminal_login("ts_echo", false);
  ASSERT_TRUE(peer);
  open(*peer, 1);
  auto opened = notice(*peer);
  ASSERT_TRUE(opened && opened->has_opened());
  EXPECT_EQ(opened->opened().message(), "Terminal opened");
  EXPECT_EQ(opened->opened().service_id(), "ts_echo");
  type(*peer, 1, "echo hi\n");
  output_until(*peer, 1, "[\r\n]hi\r\n");  // not the echo of the typed line
}

TEST_F(TerminalPeer, EndlessOutputNeverHoldsUpTheShell) {
  auto peer = terminal_login("ts_yes", false);
  ASSERT_TRUE(peer);
  open(*peer, 1);
  ASSERT_TRUE(notice(*peer));
  type(*peer, 1, "yes\n");
  output_until(*peer, 1, "y\r\ny\r\ny\r\n");
  std::this_thread::sleep_for(500ms);
  type(*peer, 1, "\x03");  // Ctrl-C reaches the shell while output floods out
  type(*peer, 1, "echo back-$((3+4))\n");
  // Megabytes of output come first: look only at what is new.
  std::string window;
  const bool back = wait_for(*peer, [&](const zqh::Message& m) {
    if (!m.has_terminal_response() || !m.terminal_response().has_data()) return false;
    window = window.substr(window.size() > 16 ? window.size() - 16 : 0) +
             zqh_common::terminal_output(m.terminal_response().data());
    return window.find("\r\nback-7") != std::string::npos || window.find("\rback-7") != std::string::npos;
  });
  peer->seen.clear();
  EXPECT_TRUE(back) << "the shell answered after the flood";
}

TEST_F(TerminalPeer, ThePeerReattachesAPersistentServiceWithItsRecentOutputAndARedraw) {
  auto peer = terminal_login("ts_keep", true);
  ASSERT_TRUE(peer);
  open(*peer, 1);
  ASSERT_TRUE(notice(*peer));
  type(*peer, 1, "trap 'echo W$((1+1))' WINCH; seq 1 4000\n");
  output_until(*peer, 1, "\r\n4000\r\n");
  wait_gone(peer);
  ASSERT_TRUE(terminal_service::get_service("ts_keep", {"123456789", false})) << "a persistent service stays";

  peer = terminal_login("ts_keep", true);
  ASSERT_TRUE(peer);
  open(*peer, 1);
  auto back = notice(*peer);
  ASSERT_TRUE(back && back->has_opened());
  EXPECT_EQ(back->opened().message(), "Reconnected to existing terminal with pending output");
  EXPECT_TRUE(back->opened().replay_terminal_output());
  const auto text = output_until(*peer, 1, "W2[\\s\\S]*W2");
  ASSERT_FALSE(outputs.empty());
  EXPECT_LE(outputs.front().size(), terminal_service::kReplayBudget) << "the replay comes first";
  EXPECT_NE(outputs.front().find("4000\r\n"), std::string::npos);
  EXPECT_EQ(text.find("\r\n1\r\n"), std::string::npos) << "the replay holds only the newest output";
  size_t traps = 0;
  for (size_t at = text.find("W2"); at != std::string::npos; at = text.find("W2", at + 1)) ++traps;
  EXPECT_EQ(traps, 2u) << "the shell saw two size changes";
}

TEST_F(TerminalPeer, AnotherPeerOrAnotherElevationNamingAServiceGetsNotFound) {
  struct Case {
    const char* name;
    std::string owner_user, my_id, os_user;
  };
  const Case cases[] = {
      {"another peer", "", "555000111", ""},
      {"a non-elevated login of the same peer", "root", "123456789", ""},
      {"an elevated login of the same peer", "", "123456789", "root"},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string id = "ts_owned" + std::to_string(n++);
    auto owner = terminal_login(id, true, "123456789", c.owner_user);
    ASSERT_TRUE(owner);
    open(*owner, 1);
    ASSERT_TRUE(notice(*owner));

    auto stranger = terminal_login(id, true, c.my_id, c.os_user);
    ASSERT_TRUE(stranger);
    open(*stranger, 1);
    auto answer = notice(*stranger);
    ASSERT_TRUE(answer && answer->has_error());
    EXPECT_EQ(answer->error().message(), "Terminal service " + id + " not found");
    stranger.reset();
    owner.reset();
  }
}

TEST_F(TerminalPeer, WithAHundredServicesANewIdIsNotFoundWhileAnExistingOneOpens) {
  const terminal_service::TerminalOwner owner{"123456789", false};
  for (int i = 0; i < 100; ++i) terminal_service::create_service("ts_full" + std::to_string(i), true, false, owner);
  // The registry is the process's: the cases after this one in the same program need its room.
  struct RemoveAll {
    ~RemoveAll() {
      for (int i = 0; i < 100; ++i) terminal_service::remove_service("ts_full" + std::to_string(i));
    }
  } remove_all;

  auto newcomer = terminal_login("ts_full100", true);
  ASSERT_TRUE(newcomer);
  open(*newcomer, 1);
  auto refused = notice(*newcomer);
  ASSERT_TRUE(refused && refused->has_error());
  EXPECT_EQ(refused->error().message(), "Terminal service ts_full100 not found");
  wait_gone(newcomer);

  auto known = terminal_login("ts_full7", true);
  ASSERT_TRUE(known);
  open(*known, 1);
  auto opened = notice(*known);
  ASSERT_TRUE(opened && opened->has_opened());
  EXPECT_EQ(opened->opened().service_id(), "ts_full7");
}

TEST_F(TerminalPeer, AHalfTypedCommandIsNotRunWhenTheTerminalCloses) {
  const auto target = home.root() / "x";
  for (const bool by_leaving : {false, true}) {
    SCOPED_TRACE(by_leaving ? "the peer leaves" : "the peer closes the terminal");
    auto peer = terminal_login(by_leaving ? "ts_leave" : "ts_close", false);
    ASSERT_TRUE(peer);
    open(*peer, 1);
    auto opened = notice(*peer);
    ASSERT_TRUE(opened && opened->has_opened());
    const auto pid = static_cast<pid_t>(opened->opened().pid());
    type(*peer, 1, "echo ready-$((2+3))\n");
    output_until(*peer, 1, "ready-5");
    type(*peer, 1, "touch " + target.string());
    output_until(*peer, 1, "touch [^\\r]*/x");
    if (by_leaving) {
      wait_gone(peer);
    } else {
      zqh::TerminalAction close;
      close.mutable_close()->set_terminal_id(1);
      act(*peer, close);
      auto closed = notice(*peer);
      ASSERT_TRUE(closed && closed->has_closed());
      EXPECT_EQ(closed->closed().exit_code(), -1);
    }
    for (int i = 0; i < 300 && testkit::process_running(pid); ++i) std::this_thread::sleep_for(10ms);
    EXPECT_FALSE(testkit::process_running(pid));
    std::this_thread::sleep_for(200ms);
    EXPECT_FALSE(std::filesystem::exists(target));
  }
}

}  // namespace
}  // namespace vantor::server
