// test-label: server
// End-to-end tests of the controlled side: a scripted controlling peer dials the direct-access
// listener over loopback, runs the key exchange and logs in.

#include "libs/base/src/wire/codec.h"
#include "libs/base/src/wire/login_rules.h"
#include "libs/zqh_common/src/async/clock.h"
#include "libs/zqh_common/src/password_security/password_security.h"
#include "src/auth_2fa/telegram_bot.h"
#include "src/platform/linux/console_owner.h"
#include "src/privacy_mode/registry.h"
#include "tests/fixtures/fake_privacy_platform.h"
#include "src/server/connection/session_services.h"
#include "src/server/connection/switch_sides.h"
#include "src/server/connection/unauth_registry.h"
#include "tests/fixtures/controlled_side.h"
#include "tests/fixtures/http_server.h"
#include "tests/fixtures/eventually.h"

#include <future>
#include <numeric>
#include <pwd.h>
#include <unistd.h>
#include <sstream>
#include <thread>

namespace vantor::server {
namespace {

using testing::ControlledSide;
using testing::ServerTestPeer;
using namespace std::chrono_literals;
namespace asio = boost::asio;
namespace cfg = zqh_common::config;
namespace ps = zqh_common::password_security;
using zqh_common::Task;

// Asks for privacy mode on a logged-in session and answers the state the controlled side reports.
zqh::BackNotification::PrivacyModeState turn_privacy_mode_on(ControlledSide& side, ServerTestPeer& peer) {
  zqh::Message toggle;
  toggle.mutable_misc()->mutable_toggle_privacy_mode()->set_impl_key(privacy_mode::kDefaultImplKey);
  toggle.mutable_misc()->mutable_toggle_privacy_mode()->set_on(true);
  return side.run([&]() -> Task<zqh::BackNotification::PrivacyModeState> {
    co_await peer.send(toggle);
    for (;;) {
      auto m = co_await peer.next(5000);
      if (!m || !*m) co_return zqh::BackNotification::PrvStateUnknown;
      if ((*m)->has_misc() && (*m)->misc().has_back_notification())
        co_return (*m)->misc().back_notification().privacy_mode_state();
    }
  }());
}

// Peers learn privacy mode from the peer information: offered exactly when this machine has it.
TEST_F(ControlledSide, PeerInfoOffersPrivacyModeOnlyWhenSupported) {
  auto offered = [&] {
    cfg::update_temporary_password();
    auto [peer, response] = login(nullptr, cfg::get_temporary_password());
    EXPECT_TRUE(response && response->has_peer_info());
    if (!response || !response->has_peer_info()) return std::pair<bool, std::string>{};
    const auto additions = nlohmann::json::parse(response->peer_info().platform_additions());
    return std::pair{response->peer_info().features().privacy_mode(), additions["supported_privacy_mode_impl"].dump()};
  };
  EXPECT_EQ(offered(), (std::pair<bool, std::string>{false, "[]"}));
  testing::install_fake_privacy_platform();
  EXPECT_EQ(offered(), (std::pair<bool, std::string>{true, R"([["privacy_mode_impl_macos","privacy_mode_impl_macos_tip"]])"}));
  privacy_mode::set_backend(nullptr);
}

// The peer learns who is at the console; at the login screen nobody is, and a file transfer then
// names no user, so the controlling side does not browse the files of the login screen's user.
TEST_F(ControlledSide, PeerInfoNamesTheConsoleUser) {
  auto seat = [](uid_t uid, std::string cls) {
    return std::optional<platform::SeatSession>(platform::SeatSession{"c1", uid, std::move(cls), "x11", ":0", 0});
  };
  struct Case {
    std::string name;
    std::optional<platform::SeatSession> session;
    bool file_transfer;
    std::string username;
  };
  const passwd* self = getpwuid(getuid());
  ASSERT_TRUE(self);
  std::vector<Case> cases = {
      {"the login screen, file transfer", seat(120, "greeter"), true, ""},
      {"the login screen, desktop", seat(120, "greeter"), false, "root"},
      {"no seat: this process's user", std::nullopt, true, self->pw_name},
  };
  for (uid_t uid = 1000; uid < 1100; ++uid) {
    if (const passwd* user = getpwuid(uid)) {
      cases.push_back({"a user's desktop", seat(uid, "user"), true, user->pw_name});
      break;
    }
  }
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    platform::set_seat0_query([session = c.session] { return session; });
    cfg::update_temporary_password();
    auto [peer, response] = login(
        [&](zqh::LoginRequest& lr) {
          if (c.file_transfer) lr.mutable_file_transfer()->set_dir("/");
        },
        cfg::get_temporary_password());
    ASSERT_TRUE(response) << response.error().message;
    ASSERT_TRUE(response->has_peer_info()) << response->error();
    EXPECT_EQ(response->peer_info().username(), c.username);
  }
  platform::set_seat0_query(nullptr);
}

// Privacy mode that a connection turned on ends with that connection, also when putting the
// screen back reports a failure: nobody is left who could turn it off again.
TEST_F(ControlledSide, PrivacyModeOfAConnectionEndsWithIt) {
  cfg::Config::set_option("enable-privacy-mode", "Y");
  for (const bool turning_off_fails : {false, true}) {
    SCOPED_TRACE(turning_off_fails ? "turning off fails" : "turning off succeeds");
    auto platform = testing::install_fake_privacy_platform();
    platform->refuse_off = turning_off_fails;
    cfg::update_temporary_password();
    auto [peer, response] = login(nullptr, cfg::get_temporary_password());
    ASSERT_TRUE(peer);
    ASSERT_TRUE(response);
    const auto state = turn_privacy_mode_on(*this, *peer);
    EXPECT_EQ(state, zqh::BackNotification::PrvOnSucceeded);
    EXPECT_TRUE(platform->on);
    peer.reset();
    for (int i = 0; i < 500 && platform->on; ++i) std::this_thread::sleep_for(10ms);
    EXPECT_FALSE(platform->on) << "the screen stays hidden after its owner left";
    EXPECT_FALSE(privacy_mode::backend()->is_in_privacy_mode());
    cfg::update_temporary_password();
    auto [next, next_response] = login(nullptr, cfg::get_temporary_password());
    EXPECT_TRUE(next_response && next_response->has_peer_info()) << "a later session is refused for privacy mode";
  }
  privacy_mode::set_backend(nullptr);
}

TEST_F(ControlledSide, TemporaryPasswordLoginAnswersPeerInfoAndRotates) {
  cfg::Config::set_option("enable-audio", "N");
  cfg::update_temporary_password();
  const auto temporary = cfg::get_temporary_password();
  auto [peer, response] = login(nullptr, temporary);
  ASSERT_TRUE(peer);
  ASSERT_TRUE(response) << response.error().message;
  ASSERT_TRUE(response->has_peer_info()) << response->error();
  const auto& info = response->peer_info();
  EXPECT_FALSE(info.version().empty());
  EXPECT_EQ(info.platform(), "Linux");
  EXPECT_TRUE(info.features().terminal());
  ASSERT_EQ(info.displays_size(), 1);
  EXPECT_EQ(info.displays(0).name(), "screen0");

  // Before the challenge nothing came; after it the switched-off permissions, in order.
  std::vector<zqh::PermissionInfo::Permission> off;
  for (const auto& m : peer->seen) {
    if (m.has_misc() && m.misc().has_permission_info()) {
      EXPECT_FALSE(m.misc().permission_info().enabled());
      off.push_back(m.misc().permission_info().permission());
    }
  }
  EXPECT_EQ(off, (std::vector{zqh::PermissionInfo::Audio, zqh::PermissionInfo::Recording}));

  EXPECT_NE(cfg::get_temporary_password(), temporary) << "every authorisation rotates the temporary password";
  for (int i = 0; i < 100 && transport->snapshot().size() < 2; ++i) std::this_thread::sleep_for(10ms);
  auto posts = transport->snapshot();
  ASSERT_GE(posts.size(), 2u);
  EXPECT_EQ(posts[0].first, "http://127.0.0.1:9/api/audit/conn");
  EXPECT_EQ(posts[0].second["action"], "new");
  EXPECT_EQ(posts[1].second["peer"][0], "123456789");
  EXPECT_EQ(posts[1].second["primary_auth"], 2);
  EXPECT_FALSE(posts[1].second.contains("two_factor")) << "no second factor was asked for";
  peer.reset();
  for (int i = 0; i < 200 && transport->snapshot().size() < 3; ++i) std::this_thread::sleep_for(10ms);
  posts = transport->snapshot();
  ASSERT_EQ(posts.size(), 3u);
  EXPECT_EQ(posts[2].second["action"], "close");
}

TEST_F(ControlledSide, PermanentPasswordLogin) {
  cfg::Config::set_option("verification-method", "use-permanent-password");
  ASSERT_TRUE(cfg::Config::set_permanent_password("Perm4nent-Secret"));
  auto [peer, response] = login(nullptr, "Perm4nent-Secret");
  ASSERT_TRUE(response) << response.error().message;
  EXPECT_TRUE(response->has_peer_info()) << response->error();
}

TEST_F(ControlledSide, WrongPasswordKeepsTheConnectionForAnotherTry) {
  cfg::update_temporary_password();
  auto good = cfg::get_temporary_password();
  auto [peer, response] = login(nullptr, "wrong");
  ASSERT_TRUE(response) << response.error().message;
  EXPECT_EQ(response->error(), "Wrong Password");
  auto second = run([&]() -> Task<zqh_common::Result<zqh::LoginResponse>> {
    co_await peer->send_login(peer->login_request(good));
    co_return co_await peer->next_login_response();
  }());
  ASSERT_TRUE(second) << second.error().message;
  EXPECT_TRUE(second->has_peer_info());
}

// With nobody here to accept a login without a password, the peer is asked for the password
// and the connection stays for it.
TEST_F(ControlledSide, WithNobodyToAcceptAnEmptyPasswordIsAskedForAndTheRightOneLogsIn) {
  cfg::update_temporary_password();
  auto good = cfg::get_temporary_password();
  auto [peer, response] = login(nullptr, "");
  ASSERT_TRUE(response) << response.error().message;
  EXPECT_EQ(response->error(), "Empty Password");
  auto second = run([&]() -> Task<zqh_common::Result<zqh::LoginResponse>> {
    co_await peer->send_login(peer->login_request(good));
    co_return co_await peer->next_login_response();
  }());
  ASSERT_TRUE(second) << second.error().message;
  EXPECT_TRUE(second->has_peer_info()) << second->error();
}

struct RefusalCase {
  std::string name;
  std::function<void()> setup;
  std::function<void(zqh::LoginRequest&)> edit;
  std::string text;
};

TEST_F(ControlledSide, RefusalsCloseTheConnection) {
  cfg::update_temporary_password();
  // A view-only access mode refuses every session kind that needs a permission, whatever the
  // permission options say.
  auto view_only = [] {
    for (const char* key : {"enable-tunnel", "enable-file-transfer", "enable-camera", "enable-terminal"}) {
      cfg::Config::set_option(key, "Y");
    }
    cfg::Config::set_option("access-mode", "view");
  };
  const std::vector<RefusalCase> cases = {
      {"no tunnel permission", [] { cfg::Config::set_option("enable-tunnel", "N"); },
       [](zqh::LoginRequest& lr) { lr.mutable_port_forward()->set_port(1); }, "No permission of IP tunneling"},
      {"no file permission", [] { cfg::Config::set_option("enable-file-transfer", "N"); },
       [](zqh::LoginRequest& lr) { lr.mutable_file_transfer()->set_dir("/"); }, "No permission of file transfer"},
      {"ID not allowed", [] { cfg::Config::set_option("id-whitelist", "555*, abc"); }, nullptr,
       "Your ID is blocked by the peer"},
      {"another device's ID", nullptr, [](zqh::LoginRequest& lr) { lr.set_username("987654321"); }, "Offline"},
      {"view only: port forward", view_only, [](zqh::LoginRequest& lr) { lr.mutable_port_forward()->set_port(1); },
       "No permission of IP tunneling"},
      {"view only: file transfer", view_only, [](zqh::LoginRequest& lr) { lr.mutable_file_transfer()->set_dir("/"); },
       "No permission of file transfer"},
      {"view only: camera", view_only, [](zqh::LoginRequest& lr) { lr.mutable_view_camera(); },
       "No permission of viewing camera"},
      {"view only: terminal", view_only, [](zqh::LoginRequest& lr) { lr.mutable_terminal(); },
       "No permission of terminal"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    cfg::Config::set_option("enable-tunnel", "");
    cfg::Config::set_option("enable-file-transfer", "");
    cfg::Config::set_option("id-whitelist", "");
    for (const char* key : {"enable-camera", "enable-terminal", "access-mode"}) cfg::Config::set_option(key, "");
    if (c.setup) c.setup();
    auto [peer, response] = login(c.edit, cfg::get_temporary_password());
    ASSERT_TRUE(response) << response.error().message;
    EXPECT_EQ(response->error(), c.text);
    EXPECT_TRUE(run(peer->wait_closed()));
  }
}

TEST_F(ControlledSide, ScopeChangeAfterAWrongPasswordIsRefused) {
  cfg::update_temporary_password();
  auto [peer, response] = login(nullptr, "wrong");
  ASSERT_TRUE(response);
  EXPECT_EQ(response->error(), "Wrong Password");
  auto second = run([&]() -> Task<zqh_common::Result<zqh::LoginResponse>> {
    auto lr = peer->login_request(cfg::get_temporary_password());
    lr.mutable_file_transfer()->set_dir("/");
    co_await peer->send_login(lr);
    co_return co_await peer->next_login_response();
  }());
  ASSERT_TRUE(second);
  EXPECT_EQ(second->error(), "Connection not allowed");
  EXPECT_TRUE(run(peer->wait_closed()));
}

TEST_F(ControlledSide, IpListRefusesAtStart) {
  cfg::Config::set_option("whitelist", "10.0.0.0/8");
  auto result = run([&]() -> Task<zqh_common::Result<zqh::LoginResponse>> {
    auto peer = co_await ServerTestPeer::connect_raw(endpoint);
    if (!peer) co_return peer.error();
    co_return co_await (*peer)->next_login_response();
  }());
  ASSERT_TRUE(result) << result.error().message;
  EXPECT_EQ(result->error(), "Your ip is blocked by the peer");
}

TEST_F(ControlledSide, FrameOverTheUnauthenticatedCapClosesTheConnection) {
  bool closed = run([&]() -> Task<bool> {
    auto peer = co_await ServerTestPeer::connect(endpoint);
    if (!peer) co_return false;
    std::vector<uint8_t> big(200 * 1024, 'x');
    co_await (*peer)->stream().send_bytes(big);
    co_return co_await (*peer)->wait_closed();
  }());
  EXPECT_TRUE(closed);
}

TEST_F(ControlledSide, PeerWithoutKeyExchangeIsRefused) {
  auto closed = run([&]() -> Task<bool> {
    auto stream = co_await zqh_common::PacketStream::connect(
        "127.0.0.1:" + std::to_string(endpoint.port()), std::nullopt, 5000);
    if (!stream) co_return false;
    co_await (*stream)->next();  // signed_id
    zqh::Message empty_key;
    empty_key.mutable_public_key();
    co_await (*stream)->send(empty_key);
    auto next = co_await (*stream)->next();
    co_return next && !*next;
  }());
  EXPECT_TRUE(closed) << "no session runs in clear text";
}

// Silence and the login deadline run on a manual clock.
TEST_F(ControlledSide, SilenceAndLoginDeadlineCloseWithTimeout) {
  zqh_common::ManualClock clock;
  zqh_common::ScopedClock installed(clock);
  auto peer_result = run(ServerTestPeer::connect(endpoint));
  ASSERT_TRUE(peer_result) << peer_result.error().message;
  auto peer = std::move(*peer_result);
  auto closed = asio::co_spawn(io, peer->wait_closed(100'000), asio::use_future);
  // 29 seconds of silence are tolerated; the tick after 30 s closes.
  for (int s = 0; s < 29; ++s) {
    clock.advance(1s);
    std::this_thread::sleep_for(5ms);
  }
  EXPECT_EQ(closed.wait_for(50ms), std::future_status::timeout);
  for (int s = 0; s < 3; ++s) {
    clock.advance(1s);
    std::this_thread::sleep_for(5ms);
  }
  EXPECT_TRUE(closed.get());
}

TEST_F(ControlledSide, UnauthenticatedPeerIsClosedAtTheLoginDeadline) {
  zqh_common::ManualClock clock;
  zqh_common::ScopedClock installed(clock);
  auto peer_result = run(ServerTestPeer::connect(endpoint));
  ASSERT_TRUE(peer_result);
  auto peer = std::move(*peer_result);
  auto closed = asio::co_spawn(io, peer->wait_closed(30'000), asio::use_future);
  // The peer keeps talking (test-delay echoes), so only the 180 s deadline ends it.
  for (int s = 0; s < 181 && closed.wait_for(0ms) != std::future_status::ready; ++s) {
    zqh::Message td;
    td.mutable_test_delay()->set_from_client(true);
    run(peer->send(td));
    std::this_thread::sleep_for(2ms);
    clock.advance(1s);
    if (s == 170) {
      EXPECT_EQ(closed.wait_for(20ms), std::future_status::timeout);
    }
  }
  EXPECT_TRUE(closed.get());
}

}  // namespace
}  // namespace vantor::server

namespace vantor::server {
namespace {

asio::ip::address loopback(int last) { return asio::ip::make_address("127.0.0." + std::to_string(last)); }

TEST_F(ControlledSide, SixtyFourPeersAtOnceThenEvictionAndThePerAddressLimit) {
  cfg::Config::set_option("verification-method", "use-permanent-password");
  ASSERT_TRUE(cfg::Config::set_permanent_password("Sixty-4-peers"));

  // 64 peers from 127.0.0.2 .. 127.0.0.65, the even ones with a wrong password.
  struct Outcome {
    std::unique_ptr<ServerTestPeer> peer;
    std::string result;  // "authorised", the login error, or the failure
  };
  auto attempt = [this](int last) -> Task<Outcome> {
    auto peer = co_await ServerTestPeer::connect(endpoint, loopback(last));
    if (!peer) co_return Outcome{nullptr, peer.error().message};
    co_await (*peer)->send_login((*peer)->login_request(last % 2 ? "Sixty-4-peers" : "wrong"));
    auto response = co_await (*peer)->next_login_response();
    if (!response) co_return Outcome{nullptr, response.error().message};
    co_return Outcome{std::move(*peer), response->has_peer_info() ? "authorised" : response->error()};
  };
  std::vector<std::future<Outcome>> futures;
  for (int last = 2; last <= 65; ++last) futures.push_back(asio::co_spawn(io, attempt(last), asio::use_future));
  std::vector<Outcome> outcomes;
  for (auto& f : futures) outcomes.push_back(f.get());
  int authorised = 0, wrong = 0;
  for (const auto& o : outcomes) {
    authorised += o.result == "authorised";
    wrong += o.result == "Wrong Password";
  }
  EXPECT_EQ(authorised, 32);
  EXPECT_EQ(wrong, 32);
  EXPECT_EQ(unauthenticated_count(), 32u) << "wrong passwords keep their place; logins give theirs up";

  // Fill the registry with peers that never log in; the next arrival is refused and the
  // oldest unauthenticated connection is told to make room.
  std::vector<std::unique_ptr<ServerTestPeer>> idle;
  for (int last = 66; last < 98; ++last) {
    auto p = run(ServerTestPeer::connect(endpoint, loopback(last)));
    ASSERT_TRUE(p) << p.error().message;
    idle.push_back(std::move(*p));
  }
  EXPECT_EQ(unauthenticated_count(), 64u);
  auto refused = run(ServerTestPeer::connect_raw(endpoint, loopback(98)));
  EXPECT_FALSE(refused) << "a full registry refuses before the handshake";
  std::vector<std::future<bool>> closings;
  for (auto& o : outcomes) {
    if (o.result == "Wrong Password") closings.push_back(asio::co_spawn(io, o.peer->wait_closed(500), asio::use_future));
  }
  int evicted = 0;
  for (auto& c : closings) evicted += c.get();
  EXPECT_EQ(evicted, 1);
  for (int i = 0; i < 100 && unauthenticated_count() != 63; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(unauthenticated_count(), 63u);

  // Everyone leaves: nothing stays registered.
  outcomes.clear();
  idle.clear();
  for (int i = 0; i < 300 && (!live_conn_ids().empty() || unauthenticated_count()); ++i) std::this_thread::sleep_for(10ms);
  EXPECT_TRUE(live_conn_ids().empty());
  EXPECT_EQ(unauthenticated_count(), 0u);
  EXPECT_TRUE(server->read([](const Server& s) { return s.connections.empty(); }));

  // One address: 16 wait at the login, the 17th is refused.
  std::vector<std::unique_ptr<ServerTestPeer>> same;
  for (int i = 0; i < 16; ++i) {
    auto p = run(ServerTestPeer::connect(endpoint, loopback(200)));
    ASSERT_TRUE(p) << p.error().message;
    same.push_back(std::move(*p));
  }
  EXPECT_FALSE(run(ServerTestPeer::connect_raw(endpoint, loopback(200))));
  EXPECT_TRUE(run(ServerTestPeer::connect_raw(endpoint, loopback(201)))) << "other addresses are still admitted";
}

}  // namespace
}  // namespace vantor::server

namespace vantor::server {
namespace {

// Logs in with the temporary password; the peer is ready for session messages.
std::unique_ptr<ServerTestPeer> logged_in(ControlledSide& side, std::function<void(zqh::LoginRequest&)> edit = nullptr) {
  cfg::update_temporary_password();
  auto [peer, response] = side.login(edit, cfg::get_temporary_password());
  if (!response || !response->has_peer_info()) return nullptr;
  return std::move(peer);
}

TEST_F(ControlledSide, SwitchSidesStartsTheControllingSessionWithTheTokenOnStandardInput) {
  auto dir = home.root() / "switch";
  std::filesystem::create_directories(dir);
  auto script = dir / "vantor";
  testkit::write_file(script, "#!/bin/sh\necho \"$@\" > \"$0.args\"\ncat > \"$0.stdin\"\n");
  std::filesystem::permissions(script, std::filesystem::perms::owner_all);
  connection_hooks().program_path = [script] { return script.string(); };
  auto peer = logged_in(*this);
  ASSERT_TRUE(peer);
  auto token = new_switch_token();
  zqh::Message request;
  request.mutable_misc()->mutable_switch_sides_request()->set_uuid(token.data(), token.size());
  run(peer->send(request));
  EXPECT_TRUE(run(peer->wait_closed()));
  for (int i = 0; i < 200 && !std::filesystem::exists(dir / "vantor.stdin"); ++i) std::this_thread::sleep_for(10ms);
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(testkit::read_file(dir / "vantor.args"), "--connect 123456789 --switch_uuid -\n");
  EXPECT_EQ(testkit::read_file(dir / "vantor.stdin"), token_text(token) + "\n");
  connection_hooks().program_path = [] { return std::string("/proc/self/exe"); };
}

// The peer's answer to a switch this side asked for: its login request with the token.
zqh::Message switch_sides_response(const ServerTestPeer& peer, const SwitchToken& token) {
  zqh::Message m;
  auto* response = m.mutable_switch_sides_response();
  *response->mutable_lr() = peer.login_request("");
  response->set_uuid(token_text(token));
  return m;
}

bool admitted(const ServerTestPeer& peer) {
  return std::any_of(peer.seen.begin(), peer.seen.end(), [](const zqh::Message& m) {
    return m.has_login_response() && m.login_response().has_peer_info();
  });
}

// A switch of sides lets in one session without a password: presenting the token again, on
// the same connection or another, lets nobody in.
TEST_F(ControlledSide, ASwitchSidesTokenAdmitsOneSession) {
  const auto token = new_switch_token();
  auto connect = [&] {
    return run([&]() -> Task<std::unique_ptr<ServerTestPeer>> {
      auto peer = co_await ServerTestPeer::connect(endpoint);
      co_return peer ? std::move(*peer) : nullptr;
    }());
  };
  auto first = connect();
  ASSERT_TRUE(first);
  record_outgoing_switch_token(first->login_request("").my_id(), token);
  ASSERT_TRUE(send_and_sync(*first, switch_sides_response(*first, token)));
  EXPECT_TRUE(admitted(*first));
  auto second = connect();
  ASSERT_TRUE(second);
  ASSERT_TRUE(send_and_sync(*second, switch_sides_response(*second, token)));
  EXPECT_FALSE(admitted(*second)) << "the token was spent by the first session";
}

// A switch of sides opens a desktop session, so while another session hides the screen it is
// refused as a desktop login is; the owner keeps privacy mode.
TEST_F(ControlledSide, ASwitchSidesResponseIsRefusedWhileAnotherSessionHoldsPrivacyMode) {
  cfg::Config::set_option("enable-privacy-mode", "Y");
  auto platform = testing::install_fake_privacy_platform();
  auto owner = logged_in(*this);
  ASSERT_TRUE(owner);
  ASSERT_EQ(turn_privacy_mode_on(*this, *owner), zqh::BackNotification::PrvOnSucceeded);

  auto switched = run([&]() -> Task<std::unique_ptr<ServerTestPeer>> {
    auto peer = co_await ServerTestPeer::connect(endpoint);
    co_return peer ? std::move(*peer) : nullptr;
  }());
  ASSERT_TRUE(switched);
  const auto token = new_switch_token();
  record_outgoing_switch_token(switched->login_request("").my_id(), token);
  EXPECT_FALSE(send_and_sync(*switched, switch_sides_response(*switched, token))) << "the connection ends";
  EXPECT_FALSE(admitted(*switched)) << "a second session sees the hidden screen";
  EXPECT_TRUE(std::any_of(switched->seen.begin(), switched->seen.end(), [](const zqh::Message& m) {
    return m.has_login_response() && m.login_response().error() == "Someone turns on privacy mode, exit";
  }));
  EXPECT_TRUE(platform->on);
  owner.reset();
  switched.reset();
  for (int i = 0; i < 500 && platform->on; ++i) std::this_thread::sleep_for(10ms);
  privacy_mode::set_backend(nullptr);
}

// A connection's kind is fixed by its first login: a switch-sides answer does not turn a file
// transfer into a desktop session.
TEST_F(ControlledSide, ASwitchSidesResponseDoesNotChangeTheSessionKind) {
  auto peer = logged_in(*this, [](zqh::LoginRequest& lr) { lr.mutable_file_transfer()->set_dir("/"); });
  ASSERT_TRUE(peer);
  const auto token = new_switch_token();
  record_outgoing_switch_token(peer->login_request("").my_id(), token);
  EXPECT_FALSE(send_and_sync(*peer, switch_sides_response(*peer, token))) << "the connection ends";
  EXPECT_TRUE(std::any_of(peer->seen.begin(), peer->seen.end(), [](const zqh::Message& m) {
    return m.has_login_response() && m.login_response().error() == "Connection not allowed";
  }));
}

TEST_F(ControlledSide, OutOfScopeMessageClosesWhenTheOwnerAsksForIt) {
  auto file_peer = logged_in(*this, [](zqh::LoginRequest& lr) { lr.mutable_file_transfer()->set_dir("/"); });
  ASSERT_TRUE(file_peer);
  zqh::Message key;
  key.mutable_key_event();
  run(file_peer->send(key));  // dropped: the owner did not ask for closing
  cfg::Config::set_option("allow-scope-violation-close", "Y");
  run(file_peer->send(key));
  EXPECT_TRUE(run(file_peer->wait_closed()));
  bool told = false;
  for (const auto& m : file_peer->seen) told |= m.has_misc() && m.misc().close_reason() == "Connection not allowed";
  EXPECT_TRUE(told);
}

// One member of a Message as the wire carries it: tag, length, body.
std::string member(int field, std::string_view body) {
  std::string out;
  auto varint = [&out](uint64_t v) {
    for (; v >= 0x80; v >>= 7) out.push_back(static_cast<char>(v | 0x80));
    out.push_back(static_cast<char>(v));
  };
  varint(static_cast<uint64_t>(field) << 3 | 2);
  varint(body.size());
  out.append(body);
  return out;
}

std::string test_delay_body(int64_t time, uint32_t last_delay = 0) {
  zqh::TestDelay td;
  td.set_from_client(true);
  td.set_time(time);
  td.set_last_delay(last_delay);
  return base::encode(td);
}

// A peer's test delay comes back as the connection read it, so the echo shows what the wire
// codec made of a frame. A refused frame is dropped whole and the connection goes on.
// Services queue from their own threads while the connection drains: every message reaches the
// peer, each sender's video frames and main-queue messages in the order they were queued, however
// the wake-ups of the loop fall between the sends.
TEST_F(ControlledSide, MessagesQueuedFromManyThreadsAllArriveInOrder) {
  auto peer = logged_in(*this);
  ASSERT_TRUE(peer);
  // The connection joins the server's list just after it answered the login.
  std::optional<ConnHandle> handle;
  ASSERT_TRUE(testkit::eventually([&] {
    handle = server->read([](const Server& s) {
      return s.connections.empty() ? std::optional<ConnHandle>() : std::optional<ConnHandle>(s.connections.begin()->second);
    });
    return handle.has_value();
  }));
  constexpr int kSenders = 4, kEach = 300;
  // Sender i sends video frames of display i (the pts counts) and chat lines "i n".
  std::vector<std::thread> senders;
  for (int i = 0; i < kSenders; ++i) {
    senders.emplace_back([&handle, i] {
      for (int n = 0; n < kEach; ++n) {
        auto frame = std::make_shared<zqh::Message>();
        frame->mutable_video_frame()->set_display(i);
        frame->mutable_video_frame()->mutable_vp9s()->add_frames()->set_pts(n);
        handle->send(frame);
        auto chat = std::make_shared<zqh::Message>();
        chat->mutable_misc()->mutable_chat_message()->set_text(std::to_string(i) + " " + std::to_string(n));
        handle->send(chat);
        if (n % 50 == 0) std::this_thread::sleep_for(1ms);  // let the loop go idle now and then
      }
    });
  }
  for (auto& t : senders) t.join();
  std::vector<std::vector<int64_t>> frames(kSenders), chats(kSenders);
  const bool all = run([&]() -> Task<bool> {
    for (size_t seen = 0; seen < 2u * kSenders * kEach;) {
      auto m = co_await peer->next(5000);
      if (!m || !*m) co_return false;
      if ((*m)->has_video_frame()) {
        const auto& f = (*m)->video_frame();
        frames.at(static_cast<size_t>(f.display())).push_back(f.vp9s().frames(0).pts());
        ++seen;
      } else if ((*m)->has_misc() && (*m)->misc().has_chat_message()) {
        int sender = 0, n = 0;
        std::istringstream((*m)->misc().chat_message().text()) >> sender >> n;
        chats.at(static_cast<size_t>(sender)).push_back(n);
        ++seen;
      }
    }
    co_return true;
  }());
  EXPECT_TRUE(all) << "messages were left in the queues";
  std::vector<int64_t> in_order(kEach);
  std::iota(in_order.begin(), in_order.end(), 0);
  for (int i = 0; i < kSenders; ++i) {
    EXPECT_EQ(frames[i], in_order) << "video frames of sender " << i;
    EXPECT_EQ(chats[i], in_order) << "chat lines of sender " << i;
  }
}

TEST_F(ControlledSide, FramesAfterLoginAreReadByTheWireCodec) {
  auto peer = logged_in(*this);
  ASSERT_TRUE(peer);
  constexpr int kScreenshotRequest = 29, kTestDelay = 5;
  zqh::ScreenshotRequest in_range;
  in_range.set_display(-1);
  struct Case {
    const char* name;
    int64_t time;
    std::string frame;
    std::optional<uint32_t> echoed_last_delay;  // nothing: the frame is dropped
  };
  const Case cases[] = {
      {"int32 past its range", 9001,
       member(kScreenshotRequest, "\x08\xff\xff\xff\xff\x0f") + member(kTestDelay, test_delay_body(9001)), std::nullopt},
      {"int32 in its range", 9002, member(kScreenshotRequest, base::encode(in_range)) + member(kTestDelay, test_delay_body(9002)),
       0u},
      {"second member replaces the first", 9003,
       member(kTestDelay, test_delay_body(9003, 55)) + member(kTestDelay, test_delay_body(9003)), 0u},
      {"not a message", 9004, std::string("\x00", 1) + member(kTestDelay, test_delay_body(9004)), std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    peer->seen.clear();
    ASSERT_TRUE(run(peer->stream().send_bytes(base::as_bytes(c.frame))));
    ASSERT_TRUE(send_and_sync(*peer, std::vector<zqh::Message>{})) << "the connection goes on";
    std::optional<uint32_t> echoed;
    for (const auto& m : peer->seen) {
      if (m.has_test_delay() && m.test_delay().from_client() && m.test_delay().time() == c.time) {
        echoed = m.test_delay().last_delay();
      }
    }
    EXPECT_EQ(echoed, c.echoed_last_delay);
  }
}

}  // namespace
}  // namespace vantor::server

namespace vantor::server {
namespace {

TEST_F(ControlledSide, RecentSessionComesBackWithItsOldTemporaryPassword) {
  cfg::update_temporary_password();
  const auto old_password = cfg::get_temporary_password();
  {
    auto [peer, response] = login(nullptr, old_password);
    ASSERT_TRUE(response && response->has_peer_info());
  }
  ASSERT_NE(cfg::get_temporary_password(), old_password);
  auto [again, response] = login(nullptr, old_password);
  ASSERT_TRUE(response);
  EXPECT_TRUE(response->has_peer_info()) << response->error();
  auto [other, refused] = login([](zqh::LoginRequest& lr) { lr.set_session_id(43); }, old_password);
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->error(), "Wrong Password") << "another session cannot use the old password";
}

TEST_F(ControlledSide, IdleScreenSessionIsClosedAfterItsTimeout) {
  zqh_common::ManualClock clock;
  zqh_common::ScopedClock installed(clock);
  cfg::Config::set_option("allow-auto-disconnect", "Y");
  cfg::Config::set_option("auto-disconnect-timeout", "1");
  cfg::update_temporary_password();
  auto [peer, response] = login(nullptr, cfg::get_temporary_password());
  ASSERT_TRUE(response && response->has_peer_info());
  // One second of the session: optional input, then a probe whose echo proves the connection
  // is still served. False once the connection has closed.
  int64_t probe_id = 0;
  auto second = [&](bool with_input) {
    bool alive = run([&]() -> Task<bool> {
      if (with_input) {
        zqh::Message input;
        input.mutable_mouse_event();
        co_await peer->send(input);
      }
      zqh::Message probe;
      probe.mutable_test_delay()->set_from_client(true);
      probe.mutable_test_delay()->set_time(++probe_id);
      if (!co_await peer->send(probe)) co_return false;
      for (;;) {
        auto msg = co_await peer->next(1'000'000);
        if (!msg || !*msg) co_return false;
        peer->seen.push_back(**msg);
        if ((*msg)->has_test_delay() && (*msg)->test_delay().from_client() && (*msg)->test_delay().time() == probe_id) {
          co_return true;
        }
      }
    }());
    clock.advance(1s);
    return alive;
  };
  int closed_at = 0;
  for (int t = 1; t <= 130 && !closed_at; ++t) {
    if (!second(t >= 50 && t < 55)) closed_at = t;  // input from second 50 to 54
  }
  // The last input came at 54 s; more than a minute later the session ends.
  EXPECT_GE(closed_at, 115);
  EXPECT_LE(closed_at, 118);
  bool told = false;
  for (const auto& m : peer->seen) told |= m.has_misc() && m.misc().close_reason() == "Connection failed due to inactivity";
  EXPECT_TRUE(told);
}

}  // namespace
}  // namespace vantor::server

namespace vantor::server {
namespace {

std::vector<uint8_t> sealed(std::string_view plain) {
  std::vector<uint8_t> bytes(plain.begin(), plain.end());
  return ps::encrypt_stored_bytes(bytes, ps::kVersion, ps::kRecordFieldLimit);
}

// The stored setting demands the code, its current code goes to the configured bot, and only a
// code of the setting's secret logs in.
TEST_F(ControlledSide, SecondFactorFromTheStoredSettingWithTheCodeSentToTheBot) {
  std::mutex mutex;
  std::vector<std::string> bot_bodies;
  testkit::LocalHttpServer bot([&](const testkit::LocalHttpServer::Request& request) {
    std::lock_guard lock(mutex);
    if (request.target() == "/bot7012:bot-token/sendMessage") bot_bodies.push_back(request.body());
    return testkit::LocalHttpServer::answer(200, R"({"ok":true})");
  });
  const std::string secret = "0123456789abcdefghij";
  cfg::Config::set_option(auth_2fa::kBotApiOption, bot.url());
  cfg::Config::set_option(auth_2fa::kBotOption, auth_2fa::telegram_bot_to_json({sealed("7012:bot-token"), "42", ""}));
  cfg::Config::set_option(auth_2fa::kTotpOption, auth_2fa::totp_info_to_json({"id", sealed(secret), 6, 0}));
  auto totp = auth_2fa::totp_from_info({"id", {secret.begin(), secret.end()}, 6, 0});
  ASSERT_TRUE(totp);

  cfg::update_temporary_password();
  auto [peer, response] = login(nullptr, cfg::get_temporary_password());
  ASSERT_TRUE(response);
  EXPECT_EQ(response->error(), "2FA Required");
  std::string body;
  for (int i = 0; i < 1000 && body.empty(); ++i) {
    {
      std::lock_guard lock(mutex);
      if (!bot_bodies.empty()) body = bot_bodies.front();
    }
    if (body.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_FALSE(body.empty()) << "the bot got no message";
  auto sent = nlohmann::json::parse(body);
  EXPECT_EQ(sent["chat_id"], "42");
  const std::string text = sent["text"];
  ASSERT_TRUE(text.starts_with("2FA code: ")) << text;
  EXPECT_TRUE(totp->check_current(text.substr(10, 6))) << text;
  EXPECT_EQ(text.substr(16), "\n\nA new connection has been established to your device with ID " + cfg::Config::get_id() +
                                 ". The source IP address is 127.0.0.1.");

  auto answer = [&](const std::string& code) {
    return run([&]() -> Task<zqh_common::Result<zqh::LoginResponse>> {
      zqh::Message m;
      m.mutable_auth_2fa()->set_code(code);
      co_await peer->send(m);
      co_return co_await peer->next_login_response();
    }());
  };
  std::string wrong_code = totp->generate_current() == "000000" ? "111111" : "000000";
  auto wrong = answer(wrong_code);
  ASSERT_TRUE(wrong);
  EXPECT_EQ(wrong->error(), "Wrong 2FA Code");
  auto right = answer(totp->generate_current());
  ASSERT_TRUE(right);
  EXPECT_TRUE(right->has_peer_info());

  // The audit record of the session tells that the code was passed.
  auto authorised_post = [&]() -> std::optional<nlohmann::json> {
    for (const auto& post : transport->snapshot())
      if (post.second.contains("peer")) return post.second;
    return std::nullopt;
  };
  for (int i = 0; i < 200 && !authorised_post(); ++i) std::this_thread::sleep_for(10ms);
  auto post = authorised_post();
  ASSERT_TRUE(post);
  EXPECT_EQ((*post)["primary_auth"], 2);
  EXPECT_EQ(post->value("two_factor", 0), 1) << post->dump();
}

// Logins that passed the second factor already are not asked again: the same session coming
// back, and the peer this side asked to switch sides with.
TEST_F(ControlledSide, RecentSessionAndSwitchSidesSkipTheSecondFactor) {
  const std::string secret = "0123456789abcdefghij";
  cfg::Config::set_option(auth_2fa::kTotpOption, auth_2fa::totp_info_to_json({"id", sealed(secret), 6, 0}));
  auto totp = auth_2fa::totp_from_info({"id", {secret.begin(), secret.end()}, 6, 0});
  ASSERT_TRUE(totp);
  cfg::update_temporary_password();
  const std::string password = cfg::get_temporary_password();
  {
    auto [peer, asked] = login(nullptr, password);
    ASSERT_TRUE(asked);
    ASSERT_EQ(asked->error(), "2FA Required");
    auto passed = run([&]() -> Task<zqh_common::Result<zqh::LoginResponse>> {
      zqh::Message m;
      m.mutable_auth_2fa()->set_code(totp->generate_current());
      co_await peer->send(m);
      co_return co_await peer->next_login_response();
    }());
    ASSERT_TRUE(passed && passed->has_peer_info());
  }
  auto [again, resumed] = login(nullptr, password);
  ASSERT_TRUE(resumed);
  EXPECT_TRUE(resumed->has_peer_info()) << resumed->error();
  auto [other, asked] = login([](zqh::LoginRequest& lr) { lr.set_session_id(4711); }, cfg::get_temporary_password());
  ASSERT_TRUE(asked);
  EXPECT_EQ(asked->error(), "2FA Required") << "another session is asked";

  const auto token = new_switch_token();
  auto switched = run([&]() -> Task<zqh_common::Result<zqh::LoginResponse>> {
    auto peer = co_await ServerTestPeer::connect(endpoint);
    if (!peer) co_return peer.error();
    zqh::Message m;
    auto* response = m.mutable_switch_sides_response();
    *response->mutable_lr() = (*peer)->login_request("");
    response->mutable_lr()->set_session_id(99);
    record_outgoing_switch_token(response->lr().my_id(), token);
    response->set_uuid(token_text(token));
    co_await (*peer)->send(m);
    co_return co_await (*peer)->next_login_response();
  }());
  ASSERT_TRUE(switched);
  EXPECT_TRUE(switched->has_peer_info()) << switched->error();
}

// A setting that cannot be read (here: the secret stored in the clear) refuses the login rather
// than letting it in without the second factor.
TEST_F(ControlledSide, AnUnreadableSecondFactorSettingRefusesTheLogin) {
  cfg::Config::set_option(auth_2fa::kTotpOption,
                          auth_2fa::totp_info_to_json({"id", {'0', '1', '2', '3', '4', '5', '6', '7', '8', '9', 'a', 'b', 'c', 'd', 'e', 'f'}, 6, 0}));
  cfg::update_temporary_password();
  auto [peer, response] = login(nullptr, cfg::get_temporary_password());
  ASSERT_TRUE(response);
  EXPECT_EQ(response->error(), ::base::login::k2faUnreadable);
  EXPECT_FALSE(response->has_peer_info());
}

// A login waiting for its code while another session hides the screen is refused when the code
// comes, as it would have been on arrival; the owner keeps privacy mode.
TEST_F(ControlledSide, ALoginWaitingForItsCodeIsRefusedOnceAnotherSessionTookPrivacyMode) {
  cfg::Config::set_option("enable-privacy-mode", "Y");
  auto platform = testing::install_fake_privacy_platform();
  const std::string secret = "0123456789abcdefghij";
  cfg::Config::set_option(auth_2fa::kTotpOption, auth_2fa::totp_info_to_json({"id", sealed(secret), 6, 0}));
  auto totp = auth_2fa::totp_from_info({"id", {secret.begin(), secret.end()}, 6, 0});
  ASSERT_TRUE(totp);
  auto answer_code = [&](ServerTestPeer& peer) {
    return run([&]() -> Task<zqh_common::Result<zqh::LoginResponse>> {
      zqh::Message m;
      m.mutable_auth_2fa()->set_code(totp->generate_current());
      co_await peer.send(m);
      co_return co_await peer.next_login_response();
    }());
  };

  cfg::update_temporary_password();
  auto [waiting, asked] = login([](zqh::LoginRequest& lr) { lr.set_session_id(4711); }, cfg::get_temporary_password());
  ASSERT_TRUE(asked);
  ASSERT_EQ(asked->error(), "2FA Required");
  auto [owner, owner_asked] = login(nullptr, cfg::get_temporary_password());
  ASSERT_TRUE(owner_asked);
  ASSERT_EQ(owner_asked->error(), "2FA Required");
  auto admitted = answer_code(*owner);
  ASSERT_TRUE(admitted && admitted->has_peer_info());
  const auto state = turn_privacy_mode_on(*this, *owner);
  ASSERT_EQ(state, zqh::BackNotification::PrvOnSucceeded);

  auto late = answer_code(*waiting);
  ASSERT_TRUE(late);
  EXPECT_EQ(late->error(), "Someone turns on privacy mode, exit");
  EXPECT_FALSE(late->has_peer_info()) << "a second session sees the hidden screen";
  EXPECT_TRUE(platform->on);
  owner.reset();
  waiting.reset();
  for (int i = 0; i < 500 && platform->on; ++i) std::this_thread::sleep_for(10ms);
  privacy_mode::set_backend(nullptr);
  cfg::Config::set_option(auth_2fa::kTotpOption, "");
}

// A password login that another session's privacy mode overtakes while the login still checks
// (here: whether this machine shows its logon screen) is refused, not let in to the hidden screen.
TEST_F(ControlledSide, APasswordLoginOvertakenByPrivacyModeIsRefused) {
  cfg::Config::set_option("enable-privacy-mode", "Y");
  auto platform = testing::install_fake_privacy_platform();
  auto saved_screen_check = session_services().at_logon_or_lock_screen;
  cfg::BUILTIN_SETTINGS.set("allow-logon-screen-password", "Y");
  std::promise<void> reached;
  std::promise<void> go;
  std::shared_future<void> gone = go.get_future().share();
  std::atomic<bool> armed{false};
  session_services().at_logon_or_lock_screen = [&] {
    if (armed.exchange(false)) {
      reached.set_value();
      gone.wait_for(10s);
    }
    return false;
  };

  cfg::update_temporary_password();
  auto [owner, admitted] = login(nullptr, cfg::get_temporary_password());
  ASSERT_TRUE(admitted && admitted->has_peer_info());
  armed = true;
  std::optional<std::pair<std::unique_ptr<ServerTestPeer>, zqh_common::Result<zqh::LoginResponse>>> late;
  std::thread second([&, password = cfg::get_temporary_password()] {
    late.emplace(login([](zqh::LoginRequest& lr) { lr.set_session_id(4711); }, password));
  });
  const bool checking = reached.get_future().wait_for(10s) == std::future_status::ready;
  const auto state = checking ? turn_privacy_mode_on(*this, *owner) : zqh::BackNotification::PrvStateUnknown;
  go.set_value();
  second.join();
  session_services().at_logon_or_lock_screen = saved_screen_check;
  cfg::BUILTIN_SETTINGS.set("allow-logon-screen-password", "");
  ASSERT_TRUE(checking) << "the login never asked for the logon screen";
  ASSERT_EQ(state, zqh::BackNotification::PrvOnSucceeded);

  ASSERT_TRUE(late && late->second) << (late ? late->second.error().message : "no answer");
  EXPECT_EQ(late->second->error(), kPrivacyModeTakenText);
  EXPECT_FALSE(late->second->has_peer_info()) << "a second session sees the hidden screen";
  EXPECT_TRUE(platform->on);
  owner.reset();
  late.reset();
  for (int i = 0; i < 500 && platform->on; ++i) std::this_thread::sleep_for(10ms);
  privacy_mode::set_backend(nullptr);
}

}  // namespace
}  // namespace vantor::server

namespace vantor::server {
namespace {

TEST_F(ControlledSide, EighthWrongPasswordInAMinuteIsToldToWait) {
  cfg::update_temporary_password();
  auto [peer, first] = login(nullptr, "wrong");
  ASSERT_TRUE(first);
  EXPECT_EQ(first->error(), "Wrong Password");
  std::vector<std::string> answers;
  for (int i = 0; i < 7; ++i) {
    const std::string password = i < 6 ? std::string("wrong") : cfg::get_temporary_password();
    const auto request = peer->login_request(password);
    auto r = run([&]() -> Task<zqh_common::Result<zqh::LoginResponse>> {
      co_await peer->send_login(request);
      co_return co_await peer->next_login_response();
    }());
    ASSERT_TRUE(r);
    answers.push_back(r->has_peer_info() ? "in" : r->error());
  }
  EXPECT_EQ(answers, (std::vector<std::string>{"Wrong Password", "Wrong Password", "Wrong Password", "Wrong Password",
                                                "Wrong Password", "Wrong Password", "Please try 1 minute later"}))
      << "even the right password waits once the minute's attempts are spent";
}

}  // namespace
}  // namespace vantor::server
