// test-label: server
// Smaller steps of a connection, end to end through the scripted peer: the main-window rule at
// start, close requests from the web console and from privacy mode, the remote restart, and the
// logins that the previous agent's password and the logon screen open.

#include "src/server/connection/close_requests.h"
#include "src/server/connection/main_window_rule.h"
#include "src/platform/linux/system_restart.h"
#include "src/qv_migrate/qv_migrate.h"
#include "src/server/connection/session_services.h"
#include "src/zqhs_http/sync/sync_signals.h"
#include "tests/fixtures/controlled_side.h"
#include "tests/fixtures/counting_restart.h"

namespace vantor::server {
namespace {

using testing::ControlledSide;
using testing::CountingRestart;
using testing::ServerTestPeer;
using zqh_common::Task;
namespace asio = boost::asio;
namespace cfg = zqh_common::config;

class ConnectionSteps : public ControlledSide {
 protected:
  void TearDown() override {
    ControlledSide::TearDown();
    main_window_probe() = saved_probe;
  }
  std::unique_ptr<ServerTestPeer> logged_in() {
    cfg::update_temporary_password();
    auto [peer, response] = login(nullptr, cfg::get_temporary_password());
    if (!response || !response->has_peer_info()) return nullptr;
    return std::move(peer);
  }
  // The id of the connection that authorised last.
  ConnId newest_authed() {
    auto all = authed_conns();
    return all.empty() ? -1 : all.back().id;
  }
  MainWindowProbe saved_probe = main_window_probe();
};

TEST_F(ConnectionSteps, MainWindowRuleRefusesAtStartWhenNoMainWindowRuns) {
  struct Case {
    const char* name;
    bool server_process;
    const char* option;
    bool running;
    bool refused;
  };
  const Case cases[] = {
      {"main window closed", true, "Y", false, true},
      {"main window open", true, "Y", true, false},
      {"option off", true, "", false, false},
      {"not the server process", false, "Y", false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::optional<bool> asked_current_user_only;
    main_window_probe() = {[&] { return c.server_process; },
                           [&](std::string_view arg, bool current_user_only) {
                             EXPECT_EQ(arg, "");
                             asked_current_user_only = current_user_only;
                             return c.running;
                           },
                           [] { return std::string("alice"); }};
    cfg::Config::set_option("allow-only-conn-window-open", c.option);
    auto first = run([&]() -> Task<zqh_common::Result<std::optional<zqh::Message>>> {
      auto peer = co_await ServerTestPeer::connect_raw(endpoint);
      if (!peer) co_return peer.error();
      co_return co_await (*peer)->next(5000);
    }());
    ASSERT_TRUE(first && *first);
    if (c.refused) {
      EXPECT_EQ((*first)->login_response().error(), "The main window is not open");
      EXPECT_EQ(asked_current_user_only, true) << "only root may look at other users' processes";
    } else {
      EXPECT_TRUE((*first)->has_hash());
    }
  }
}

TEST_F(ConnectionSteps, WebConsoleClosesOnlyTheListedConnection) {
  auto kept = logged_in();
  ASSERT_TRUE(kept);
  const ConnId kept_id = newest_authed();
  auto closed = logged_in();
  ASSERT_TRUE(closed);
  const ConnId closed_id = newest_authed();
  ASSERT_NE(kept_id, closed_id);

  zqhs_http::broadcast_sync_signal({closed_id + kept_id + 1000});
  zqhs_http::broadcast_sync_signal({kept_id + 1, closed_id});
  EXPECT_TRUE(run(closed->wait_closed()));
  bool told = false;
  for (const auto& m : closed->seen) told |= m.has_misc() && m.misc().close_reason() == "Closed manually by web console";
  EXPECT_TRUE(told);

  // The other connection still answers.
  zqh::Message probe;
  probe.mutable_test_delay()->set_from_client(true);
  probe.mutable_test_delay()->set_time(4242);
  bool echoed = run([&]() -> Task<bool> {
    co_await kept->send(probe);
    for (;;) {
      auto m = co_await kept->next(5000);
      if (!m || !*m) co_return false;
      if ((*m)->has_test_delay() && (*m)->test_delay().time() == 4242) co_return true;
    }
  }());
  EXPECT_TRUE(echoed);
}

// A port forward listens in its relay: the listed one ends, and with it the forwarded socket.
TEST_F(ConnectionSteps, WebConsoleClosesAForwardRelayToo) {
  asio::ip::tcp::acceptor target(io, asio::ip::tcp::endpoint(asio::ip::address_v4::loopback(), 0));
  cfg::update_temporary_password();
  auto [peer, response] = login(
      [&](zqh::LoginRequest& lr) {
        lr.mutable_port_forward()->set_host("127.0.0.1");
        lr.mutable_port_forward()->set_port(target.local_endpoint().port());
      },
      cfg::get_temporary_password());
  ASSERT_TRUE(response && response->has_peer_info());
  asio::ip::tcp::socket forwarded(io);
  target.accept(forwarded);
  const ConnId id = newest_authed();

  zqhs_http::broadcast_sync_signal({id + 1000});
  zqhs_http::broadcast_sync_signal({id});
  EXPECT_TRUE(run(peer->wait_closed()));
  boost::system::error_code ec;
  char byte = 0;
  forwarded.read_some(asio::buffer(&byte, 1), ec);
  EXPECT_EQ(ec, asio::error::eof);
}

TEST_F(ConnectionSteps, PrivacyCloseTellsThePeerAnotherSessionTookPrivacyMode) {
  auto peer = logged_in();
  ASSERT_TRUE(peer);
  request_privacy_close(newest_authed());
  EXPECT_TRUE(run(peer->wait_closed()));
  bool told = false;
  for (const auto& m : peer->seen) {
    if (m.has_misc() && m.misc().has_back_notification()) {
      EXPECT_EQ(m.misc().back_notification().privacy_mode_state(), zqh::BackNotification::PrvOnByOther);
      EXPECT_TRUE(m.misc().back_notification().impl_key().empty());
      told = true;
    }
  }
  EXPECT_TRUE(told);
}

TEST_F(ConnectionSteps, PrivacyModeEndingByItselfIsToldToTheOwnerWhichStaysConnected) {
  auto peer = logged_in();
  ASSERT_TRUE(peer);
  request_privacy_ended_notice(newest_authed());
  zqh::Message probe;
  probe.mutable_test_delay()->set_from_client(true);
  probe.mutable_test_delay()->set_time(4343);
  std::vector<zqh::BackNotification::PrivacyModeState> states;
  // The loop may answer the probe before it takes the notice: both are awaited, in either order.
  bool echoed = false;
  run([&]() -> Task<void> {
    co_await peer->send(probe);
    while (!echoed || states.empty()) {
      auto m = co_await peer->next(5000);
      if (!m || !*m) co_return;
      if ((*m)->has_misc() && (*m)->misc().has_back_notification())
        states.push_back((*m)->misc().back_notification().privacy_mode_state());
      if ((*m)->has_test_delay() && (*m)->test_delay().time() == 4343) echoed = true;
    }
  }());
  EXPECT_TRUE(echoed);
  EXPECT_EQ(states, (std::vector{zqh::BackNotification::PrvOffUnknown}));
}

TEST_F(ConnectionSteps, RestartRequestNeedsTheRestartPermission) {
  testkit::LogCapture logs;
  auto restart = std::make_shared<CountingRestart>();
  platform::set_system_restart(restart);
  zqh::Message request;
  request.mutable_misc()->set_restart_remote_device(true);
  struct Case {
    const char* option;
    std::string failure;
    int calls;
    const char* line;
  };
  const Case cases[] = {
      {"N", "", 0, nullptr},
      {"Y", "", 1, "Restart by the peer"},
      {"Y", "systemctl reboot failed with status 1", 2, "Failed to restart: systemctl reboot failed with status 1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.option + c.failure);
    cfg::Config::set_option("enable-remote-restart", c.option);
    restart->failure = c.failure;
    auto peer = logged_in();
    ASSERT_TRUE(peer);
    send_and_sync(*peer, request);
    EXPECT_EQ(restart->calls, c.calls);
    if (c.line) {
      EXPECT_EQ(logs.count(c.line), 1u);
    }
  }
  platform::set_system_restart(nullptr);
}

// An option update from the peer is logged in the debug form: every field, named as the
// schema names them.
TEST_F(ConnectionSteps, OptionUpdateIsLoggedInTheDebugForm) {
  testkit::LogCapture logs;
  auto peer = logged_in();
  ASSERT_TRUE(peer);
  zqh::Message update;
  update.mutable_misc()->mutable_option()->set_image_quality(zqh::Best);
  send_and_sync(*peer, update);
  EXPECT_EQ(logs.count("Option update: OptionMessage { image_quality: Best, "), 1u);
}

class FakePreviousPasswords : public qv_migrate::PreviousPasswords {
 public:
  bool has_previous_password_hashes() override { return present; }
  bool check_previous_password(const std::string& candidate) override { return present && candidate == "0ld-Agent-pw"; }
  void remove_previous_password_hashes() override {
    present = false;
    ++removed;
  }
  std::atomic<bool> present{true};
  std::atomic<int> removed{0};
};

TEST_F(ConnectionSteps, PreviousAgentPasswordIsTakenOverOnce) {
  testkit::LogCapture logs;
  auto previous = std::make_shared<FakePreviousPasswords>();
  qv_migrate::set_previous_passwords(previous);
  cfg::Config::set_option("verification-method", "use-temporary-password");
  cfg::update_temporary_password();
  auto with_previous = [](const std::string& password) {
    return [password](zqh::LoginRequest& lr) { lr.set_qv_legacy_password(password); };
  };

  auto [wrong_peer, wrong] = login(with_previous("not-it"), "wrong");
  ASSERT_TRUE(wrong);
  EXPECT_TRUE(wrong_peer->hash().challenge().starts_with("qvl1:")) << "hashes exist and the stream is secured";
  EXPECT_EQ(wrong->error(), "Wrong Password");

  auto [peer, accepted] = login(with_previous("0ld-Agent-pw"), "wrong");
  ASSERT_TRUE(accepted);
  EXPECT_TRUE(accepted->has_peer_info()) << accepted->error();
  EXPECT_EQ(previous->removed, 1);
  EXPECT_EQ(cfg::Config::get_option("verification-method"), "use-both-passwords");
  EXPECT_EQ(logs.count("Previous agent fixed password accepted"), 1u);
  EXPECT_EQ(logs.count("[qv-migrate] permanent password verification enabled"), 1u);
  EXPECT_EQ(logs.count("[qv-migrate] the previous agent password is now the permanent password"), 1u);

  // The hashes are gone: the marker goes and the password is now the permanent one.
  auto [later, response] = login(nullptr, "0ld-Agent-pw");
  ASSERT_TRUE(response);
  EXPECT_FALSE(later->hash().challenge().starts_with("qvl1:"));
  EXPECT_TRUE(response->has_peer_info()) << response->error();
  qv_migrate::set_previous_passwords(nullptr);
}

// Without any password set here, a machine that kept the previous agent's hashes still takes
// that password instead of waiting for the local user's approval.
TEST_F(ConnectionSteps, PreviousAgentPasswordOpensAMachineWithoutPassword) {
  auto previous = std::make_shared<FakePreviousPasswords>();
  qv_migrate::set_previous_passwords(previous);
  for (const bool hashes : {false, true}) {
    SCOPED_TRACE(hashes ? "hashes kept" : "no hashes");
    previous->present = hashes;
    cfg::Config::set_option("verification-method", "use-permanent-password");
    ASSERT_FALSE(cfg::has_valid_password());
    auto [peer, response] = login([](zqh::LoginRequest& lr) { lr.set_qv_legacy_password("0ld-Agent-pw"); }, "0ld-Agent-pw");
    ASSERT_TRUE(response) << response.error().message;
    if (hashes) {
      EXPECT_TRUE(response->has_peer_info()) << response->error();
    } else {
      EXPECT_EQ(response->error(), kNoApproverText) << "only the local user can let the peer in";
    }
  }
  qv_migrate::set_previous_passwords(nullptr);
}

// With click-only approval, the permanent password still opens the logon screen where the
// built-in settings allow it, also while permanent-password verification is off.
TEST_F(ConnectionSteps, ClickOnlyApprovalTakesThePasswordAtTheLogonScreen) {
  testkit::LogCapture logs;
  auto saved = session_services().at_logon_or_lock_screen;
  struct Case {
    const char* name;
    const char* builtin;
    bool at_screen;
    bool admitted;
  };
  const Case cases[] = {
      {"allowed, at the logon screen", "Y", true, true},
      {"allowed, in a desktop session", "Y", false, false},
      {"not allowed", "", true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    cfg::BUILTIN_SETTINGS.set("allow-logon-screen-password", c.builtin);
    session_services().at_logon_or_lock_screen = [at_screen = c.at_screen] { return at_screen; };
    cfg::Config::set_option("approve-mode", "click");
    cfg::Config::set_option("verification-method", "use-temporary-password");
    ASSERT_TRUE(cfg::Config::set_permanent_password("Logon-Scr33n"));
    auto [peer, response] = login(nullptr, "Logon-Scr33n");
    ASSERT_TRUE(response) << response.error().message;
    if (c.admitted) {
      EXPECT_TRUE(response->has_peer_info()) << response->error();
      EXPECT_EQ(logs.count("Permanent password accepted via logon-screen fallback"), 1u);
    } else {
      EXPECT_EQ(response->error(), kNoApproverText);
    }
  }
  session_services().at_logon_or_lock_screen = saved;
}

}  // namespace
}  // namespace vantor::server
