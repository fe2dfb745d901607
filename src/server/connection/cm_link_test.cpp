// test-label: server
// The connection's side of the connection manager, with a fake manager: approvals, permission
// switches, closing, chat, voice calls and privacy mode.

#include "libs/zqh_common/src/password_security/password_security.h"
#include "src/auth_2fa/two_factor.h"
#include "src/privacy_mode/privacy_mode.h"
#include "src/privacy_mode/registry.h"
#include "tests/fixtures/fake_privacy_platform.h"
#include "src/server/audio_service/audio_service.h"
#include "src/server/connection/session_services.h"
#include "src/server/connection/switch_sides.h"
#include "src/server/service.h"
#include "tests/fixtures/controlled_side.h"
#include "tests/fixtures/counting_restart.h"
#include "tests/fixtures/file_clipboard_stops.h"
#include "tests/fixtures/fake_input_service.h"
#include "tests/fixtures/fake_manager.h"

#include <algorithm>
#include <mutex>
#include <thread>

namespace vantor::server {
namespace {

using testing::ControlledSide;
using testing::ManagerLink;
using testing::ServerTestPeer;
using zqh_common::Task;
namespace cfg = zqh_common::config;
namespace asio = boost::asio;
using namespace std::chrono_literals;

TEST_F(ManagerLink, ClickApprovalLetsThePeerIn) {
  cfg::Config::set_option("approve-mode", "click");
  manager.on_notice = [this](ConnId id, const ToCm& n) {
    if (auto* login = std::get_if<CmLogin>(&n); login && !login->authorized) {
      std::lock_guard lock(manager.mutex);
      manager.senders[id](CmAuthorize{});
    }
  };
  cfg::update_temporary_password();
  auto [peer, first] = login(nullptr, "");
  ASSERT_TRUE(first) << first.error().message;
  EXPECT_EQ(first->error(), "No Password Access");
  auto second = run(peer->next_login_response());
  ASSERT_TRUE(second) << second.error().message;
  EXPECT_TRUE(second->has_peer_info());
}

// The local user lets in a peer that was asked for its code: a code the peer sends afterwards
// is not judged, so a mistyped one reaches the admitted session as no login error.
TEST_F(ManagerLink, ApprovalWhileTheCodeIsAskedEndsTheCodeStep) {
  namespace ps = zqh_common::password_security;
  const std::vector<uint8_t> secret(20, 'k');
  const auto sealed = ps::encrypt_stored_bytes(secret, ps::kVersion, ps::kRecordFieldLimit);
  cfg::Config::set_option(auth_2fa::kTotpOption, auth_2fa::totp_info_to_json({"id", sealed, 6, 0}));
  cfg::update_temporary_password();
  auto [peer, asked] = login(nullptr, cfg::get_temporary_password());
  ASSERT_TRUE(asked) << asked.error().message;
  ASSERT_EQ(asked->error(), "2FA Required");
  manager.send_all(CmAuthorize{});
  auto admitted = run(peer->next_login_response());
  ASSERT_TRUE(admitted) << admitted.error().message;
  ASSERT_TRUE(admitted->has_peer_info()) << admitted->error();

  zqh::Message mistyped;
  mistyped.mutable_auth_2fa()->set_code("not a code");
  ASSERT_TRUE(send_and_sync(*peer, mistyped));
  for (const auto& m : peer->seen) EXPECT_FALSE(m.has_login_response()) << m.login_response().error();
}

// A peer let in by the local user or by a switch of sides did not pass the second factor, even
// when a recent session of its key did: its audit record claims none.
TEST_F(ManagerLink, LoginsNotLetInByTheCodeClaimNoSecondFactor) {
  namespace ps = zqh_common::password_security;
  const std::vector<uint8_t> secret(20, 'k');
  const auto sealed = ps::encrypt_stored_bytes(secret, ps::kVersion, ps::kRecordFieldLimit);
  cfg::Config::set_option(auth_2fa::kTotpOption, auth_2fa::totp_info_to_json({"id", sealed, 6, 0}));
  auto totp = auth_2fa::totp_from_info({"id", secret, 6, 0});
  ASSERT_TRUE(totp);
  // The session whose key the later logins present passed the code and stays connected.
  cfg::update_temporary_password();
  auto [recent, asked] = login(nullptr, cfg::get_temporary_password());
  ASSERT_TRUE(asked) << asked.error().message;
  ASSERT_EQ(asked->error(), "2FA Required");
  auto passed = run([&]() -> Task<zqh_common::Result<zqh::LoginResponse>> {
    zqh::Message m;
    m.mutable_auth_2fa()->set_code(totp->generate_current());
    co_await recent->send(m);
    co_return co_await recent->next_login_response();
  }());
  ASSERT_TRUE(passed && passed->has_peer_info());

  struct Case {
    const char* name;
    int primary_auth;
    std::function<zqh_common::Result<zqh::LoginResponse>()> let_in;
  };
  const Case cases[] = {
      {"the local user's approval", 1,
       [&] {
         manager.on_notice = [this](ConnId id, const ToCm& n) {
           if (auto* login = std::get_if<CmLogin>(&n); login && !login->authorized) {
             std::lock_guard lock(manager.mutex);
             manager.senders[id](CmAuthorize{});
           }
         };
         auto admitted = login(nullptr, "").second;
         std::lock_guard lock(manager.mutex);
         manager.on_notice = nullptr;
         return admitted;
       }},
      {"a switch of sides after a wrong password", 4,
       [&] {
         return run([&]() -> Task<zqh_common::Result<zqh::LoginResponse>> {
           auto peer = co_await ServerTestPeer::connect(endpoint);
           if (!peer) co_return peer.error();
           co_await (*peer)->send_login((*peer)->login_request("wrong"));
           auto refused = co_await (*peer)->next_login_response();
           if (!refused) co_return refused.error();
           const auto token = new_switch_token();
           zqh::Message m;
           *m.mutable_switch_sides_response()->mutable_lr() = (*peer)->login_request("");
           record_outgoing_switch_token(m.switch_sides_response().lr().my_id(), token);
           m.mutable_switch_sides_response()->set_uuid(token_text(token));
           co_await (*peer)->send(m);
           co_return co_await (*peer)->next_login_response();
         }());
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto admitted = c.let_in();
    ASSERT_TRUE(admitted) << admitted.error().message;
    ASSERT_TRUE(admitted->has_peer_info()) << admitted->error();
    auto record = [&]() -> std::optional<nlohmann::json> {
      for (const auto& post : transport->snapshot())
        if (post.second.contains("peer") && post.second.value("primary_auth", 0) == c.primary_auth) return post.second;
      return std::nullopt;
    };
    for (int i = 0; i < 200 && !record(); ++i) std::this_thread::sleep_for(10ms);
    auto post = record();
    ASSERT_TRUE(post);
    EXPECT_FALSE(post->contains("two_factor")) << post->dump();
  }
}

// With only the password accepted, a click in the connection manager lets nobody in: neither a
// peer that offered no password nor one that offered a wrong one. Each is told at once that a
// password is wanted (rather than left waiting for an approval that cannot come), and may still
// log in with the right password afterwards.
TEST_F(ManagerLink, PasswordOnlyModeIgnoresTheManagersApproval) {
  cfg::Config::set_option("approve-mode", "password");
  cfg::update_temporary_password();
  manager.on_notice = [this](ConnId id, const ToCm& n) {
    if (auto* login = std::get_if<CmLogin>(&n); login && !login->authorized) {
      std::lock_guard lock(manager.mutex);
      manager.senders[id](CmAuthorize{});
    }
  };
  struct Case {
    const char* offered;
    const char* answer;
  };
  for (const Case& c : {Case{"", "Empty Password"}, Case{"wrong", "Wrong Password"}}) {
    SCOPED_TRACE(*c.offered ? "wrong password" : "no password");
    auto peer = run([&]() -> Task<std::unique_ptr<ServerTestPeer>> {
      auto connected = co_await ServerTestPeer::connect(endpoint);
      if (!connected) co_return nullptr;
      co_await (*connected)->send_login((*connected)->login_request(c.offered));
      co_return std::move(*connected);
    }());
    ASSERT_TRUE(peer);
    auto refused = run(peer->next_login_response(3000));
    ASSERT_TRUE(refused) << refused.error().message;
    ASSERT_EQ(refused->error(), c.answer);
    auto clicked = run(peer->next_login_response(1000));
    EXPECT_FALSE(clicked && clicked->has_peer_info()) << "let in by a click";
    run(peer->send_login(peer->login_request(cfg::get_temporary_password())));
    auto admitted = run(peer->next_login_response());
    ASSERT_TRUE(admitted) << admitted.error().message;
    EXPECT_TRUE(admitted->has_peer_info()) << admitted->error();
  }
}

TEST_F(ManagerLink, WithoutALocalUserApprovalIsRefusedAtOnce) {
  connection_hooks().has_graphical_session = [] { return false; };
  cfg::Config::set_option("approve-mode", "click");
  auto [peer, response] = login(nullptr, "");
  ASSERT_TRUE(response);
  EXPECT_EQ(response->error(), kNoApproverText);
}

// Peers from 1.2.0 on are told that only approval lets them in; older ones get no answer. The
// version text is the peer's: numbers too long for a version part count as its largest value.
TEST_F(ManagerLink, ApprovalOnlyAnswersByThePeersVersion) {
  cfg::Config::set_option("approve-mode", "click");
  const std::pair<const char*, bool> cases[] = {
      {"1.1.9", false},          {"1.2.0", true},           {"1.10.0", true},
      {"1.2.2147483647", true},  {"1.1.99999999999", false}, {"99999999999.0.0", true},
  };
  for (const auto& [version, told] : cases) {
    auto peer = run([&]() -> Task<std::unique_ptr<ServerTestPeer>> {
      auto connected = co_await ServerTestPeer::connect(endpoint);
      if (!connected) co_return nullptr;
      auto lr = (*connected)->login_request("");
      lr.set_version(version);
      co_await (*connected)->send_login(lr);
      co_return std::move(*connected);
    }());
    ASSERT_TRUE(peer) << version;
    ASSERT_TRUE(send_and_sync(*peer, std::vector<zqh::Message>{})) << version;
    const bool answered = std::any_of(peer->seen.begin(), peer->seen.end(), [](const zqh::Message& m) {
      return m.has_login_response() && m.login_response().error() == "No Password Access";
    });
    EXPECT_EQ(answered, told) << version;
  }
}

TEST_F(ManagerLink, PermissionSwitchesReachThePeerAndTakeEffectAtOnce) {
  auto peer = session([](zqh::LoginRequest& lr) { lr.mutable_file_transfer(); });
  ASSERT_TRUE(peer);
  auto file_actions = [this] {
    auto listings = manager.fs_requests<FsReadDir>();
    return std::count_if(listings.begin(), listings.end(), [](auto& r) { return r.dir == "/x"; });
  };
  for (int i = 0; i < 100 && manager.count<CmLogin>() == 0; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(manager.count<CmLogin>(), 1u);
  zqh::Message action;
  action.mutable_file_action()->mutable_read_dir()->set_path("/x");
  run(peer->send(action));
  // Frames are served in order: the echo of a probe means the action was served before it.
  zqh::Message probe;
  probe.mutable_test_delay()->set_from_client(true);
  probe.mutable_test_delay()->set_time(4242);
  run(peer->send(probe));
  ASSERT_TRUE(wait_for(*peer, [](const zqh::Message& m) { return m.has_test_delay() && m.test_delay().time() == 4242; }));

  manager.send_all(CmSwitchPermission{"recording", true});
  ASSERT_TRUE(wait_for(*peer, [](const zqh::Message& m) {
    return m.has_misc() && m.misc().has_permission_info() &&
           m.misc().permission_info().permission() == zqh::PermissionInfo::Recording;
  }));
  EXPECT_FALSE(peer->seen.back().misc().permission_info().enabled()) << "recording is never switched on";

  manager.send_all(CmSwitchPermission{"file", false});
  ASSERT_TRUE(wait_for(*peer, [](const zqh::Message& m) {
    return m.has_misc() && m.misc().has_permission_info() && m.misc().permission_info().permission() == zqh::PermissionInfo::File;
  }));
  run(peer->send(action));
  run(peer->send(probe));
  ASSERT_TRUE(wait_for(*peer, [](const zqh::Message& m) { return m.has_test_delay() && m.test_delay().time() == 4242; }));
  EXPECT_EQ(file_actions(), 1) << "the file action after the switch was not served";
}

// Each permission the local user switches during a session gates the peer's next message of
// its kind: refused while off, acted on again once back on.
TEST_F(ManagerLink, PermissionSwitchedDuringASessionGatesTheNextMessage) {
  using P = zqh::PermissionInfo;
  testing::FakeInputInstalled input;
  auto restart = std::make_shared<testing::CountingRestart>();
  platform::set_system_restart(restart);
  const auto saved_update = session_services().update_clipboard;
  std::atomic<int> clipboard_writes{0};
  session_services().update_clipboard = [&](std::vector<zqh::Clipboard>, ClipboardSide) { ++clipboard_writes; };
  const char* keys[] = {"enable-keyboard", "enable-clipboard", "enable-remote-restart", "enable-block-input",
                        "enable-privacy-mode"};
  for (const char* key : keys) cfg::Config::set_option(key, "Y");
  auto notes = [](const ServerTestPeer& peer, auto state_of) {
    return static_cast<int>(std::count_if(peer.seen.begin(), peer.seen.end(), [&](const zqh::Message& m) {
      return m.has_misc() && m.misc().has_back_notification() && state_of(m.misc().back_notification());
    }));
  };
  struct Case {
    const char* name;
    P::Permission permission;
    std::function<void(zqh::Message&)> fill;
    // What the message did so far, and how often the peer was told it was refused.
    std::function<int(const ServerTestPeer&)> acted, refused;
    int refusals_told;  // per message while off
    int effects_seen;   // per message while on (block input shows nothing here)
  };
  const Case cases[] = {
      {"keyboard", P::Keyboard, [](zqh::Message& m) { m.mutable_mouse_event()->set_x(5); },
       [&](const ServerTestPeer&) { return static_cast<int>(input.fake->applied().size()); },
       [](const ServerTestPeer&) { return 0; }, 0, 1},
      {"clipboard", P::Clipboard, [](zqh::Message& m) { m.mutable_clipboard()->set_content("pasted"); },
       [&](const ServerTestPeer&) { return clipboard_writes.load(); }, [](const ServerTestPeer&) { return 0; }, 0, 1},
      {"restart", P::Restart, [](zqh::Message& m) { m.mutable_misc()->set_restart_remote_device(true); },
       [&](const ServerTestPeer&) { return restart->calls.load(); }, [](const ServerTestPeer&) { return 0; }, 0, 1},
      {"block_input", P::BlockInput,
       [](zqh::Message& m) { m.mutable_misc()->mutable_option()->set_block_input(zqh::OptionMessage::Yes); },
       [](const ServerTestPeer&) { return 0; },
       [&](const ServerTestPeer& p) {
         return notes(p, [](const zqh::BackNotification& n) {
           return n.block_input_state() == zqh::BackNotification::BlkOnFailed && n.details() == "No permission";
         });
       },
       1, 0},
      // A permitted request is answered by the implementation, or "not supported" without one.
      {"privacy_mode", P::PrivacyMode, [](zqh::Message& m) { m.mutable_misc()->mutable_toggle_privacy_mode()->set_on(true); },
       [&](const ServerTestPeer& p) {
         return notes(p, [](const zqh::BackNotification& n) {
           return n.has_privacy_mode_state() && n.privacy_mode_state() != zqh::BackNotification::PrvOnFailedDenied;
         });
       },
       [&](const ServerTestPeer& p) {
         return notes(p, [](const zqh::BackNotification& n) {
           return n.privacy_mode_state() == zqh::BackNotification::PrvOnFailedDenied;
         });
       },
       1, 1},
  };
  zqh::Message probe;
  probe.mutable_test_delay()->set_from_client(true);
  probe.mutable_test_delay()->set_time(4242);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto peer = session();
    ASSERT_TRUE(peer);
    zqh::Message msg;
    c.fill(msg);
    for (bool enabled : {false, true}) {
      SCOPED_TRACE(enabled ? "switched back on" : "switched off");
      manager.send_all(CmSwitchPermission{c.name, enabled});
      ASSERT_TRUE(wait_for(*peer, [&](const zqh::Message& m) {
        return m.has_misc() && m.misc().has_permission_info() && m.misc().permission_info().permission() == c.permission &&
               m.misc().permission_info().enabled() == enabled;
      }));
      // The input thread applies what it was given a moment later.
      std::this_thread::sleep_for(50ms);
      const int acted = c.acted(*peer), refused = c.refused(*peer);
      run(peer->send(msg));
      run(peer->send(probe));
      ASSERT_TRUE(wait_for(*peer, [](const zqh::Message& m) { return m.has_test_delay() && m.test_delay().time() == 4242; }));
      std::this_thread::sleep_for(50ms);
      EXPECT_EQ(c.acted(*peer) - acted, enabled ? c.effects_seen : 0);
      EXPECT_EQ(c.refused(*peer) - refused, enabled ? 0 : c.refusals_told);
    }
    peer.reset();
    for (int i = 0; i < 200 && !live_conn_ids().empty(); ++i) std::this_thread::sleep_for(10ms);
  }
  session_services().update_clipboard = saved_update;
  platform::set_system_restart(nullptr);
  for (const char* key : keys) cfg::Config::set_option(key, "");
}

// Switching permissions on never hands the screen's services (clipboard, cursor, audio) to a
// session that is not a remote desktop.
TEST_F(ManagerLink, PermissionSwitchesLeaveOtherSessionKindsWithoutDesktopServices) {
  cfg::Config::set_option("enable-camera", "Y");
  const char* desktop_services[] = {"audio", "clipboard", "file-clipboard", "mouse_cursor", "mouse_pos"};
  for (const char* name : desktop_services) {
    server->write([&](Server& s) { s.add_service(ServiceState<ConnHandle>::create(name, false)); });
  }
  const std::pair<const char*, std::function<void(zqh::LoginRequest&)>> kinds[] = {
      {"file transfer", [](zqh::LoginRequest& lr) { lr.mutable_file_transfer(); }},
      {"camera", [](zqh::LoginRequest& lr) { lr.mutable_view_camera(); }},
  };
  for (const auto& [kind, edit] : kinds) {
    SCOPED_TRACE(kind);
    auto peer = session(edit);
    ASSERT_TRUE(peer);
    const ConnId id = authed_conns().back().id;
    for (const char* name : {"keyboard", "clipboard", "audio", "file"}) {
      manager.send_all(CmSwitchPermission{name, true});
      ASSERT_TRUE(wait_for(*peer, [](const zqh::Message& m) { return m.has_misc() && m.misc().has_permission_info(); }));
    }
    zqh::Message probe;
    probe.mutable_test_delay()->set_from_client(true);
    probe.mutable_test_delay()->set_time(4242);
    run(peer->send(probe));
    ASSERT_TRUE(wait_for(*peer, [](const zqh::Message& m) { return m.has_test_delay() && m.test_delay().time() == 4242; }));
    for (const char* name : desktop_services) {
      EXPECT_FALSE(server->read([&](const Server& s) { return s.services.at(name)->is_subscribed(id); })) << name;
    }
    peer.reset();
    for (int i = 0; i < 200 && !live_conn_ids().empty(); ++i) std::this_thread::sleep_for(10ms);
  }
}

// Keys the peer holds down come up when the local user takes its keyboard away: the peer's own
// releases are dropped from then on. A plain key stays down as well as a modifier, and repeats
// on this machine while it does; keys the peer already let go of are left alone.
TEST_F(ManagerLink, KeyboardSwitchedOffReleasesTheKeysThePeerHolds) {
  testing::FakeInputInstalled input;
  input.fake->modifier_keys = {56};
  auto peer = session();
  ASSERT_TRUE(peer);
  auto key = [](uint32_t code, bool down, bool press = false) {
    zqh::Message m;
    m.mutable_key_event()->set_chr(code);
    m.mutable_key_event()->set_down(down);
    m.mutable_key_event()->set_press(press);
    m.mutable_key_event()->set_mode(zqh::Map);
    return m;
  };
  // Shift and A held; S down and up; D as one whole stroke.
  ASSERT_TRUE(send_and_sync(*peer, {key(56, true), key(38, true), key(39, true), key(39, false), key(40, false, true)}));
  ASSERT_TRUE(input.fake->wait_for(6));

  manager.send_all(CmSwitchPermission{"keyboard", false});
  ASSERT_TRUE(wait_for(*peer, [](const zqh::Message& m) {
    return m.has_misc() && m.misc().has_permission_info() &&
           m.misc().permission_info().permission() == zqh::PermissionInfo::Keyboard;
  }));
  ASSERT_TRUE(send_and_sync(*peer, {key(56, false), key(38, false)}));
  for (int i = 0; i < 200 && input.fake->released_keys().size() < 2; ++i) std::this_thread::sleep_for(10ms);
  auto released = input.fake->released_keys();
  std::sort(released.begin(), released.end());
  EXPECT_EQ(released, (std::vector<uint32_t>{38, 56}));
  EXPECT_EQ(input.fake->applied().size(), 6u) << "the peer's own releases came without the permission";
}

// Copying files through the clipboard needs the clipboard permission too: switching it off
// stops the file clipboard and switching it on again starts it.
TEST_F(ManagerLink, ClipboardSwitchStopsAndStartsTheFileClipboard) {
  server->write([](Server& s) { s.add_service(ServiceState<ConnHandle>::create("file-clipboard", false)); });
  auto peer = session([](zqh::LoginRequest& lr) { lr.mutable_option()->set_enable_file_transfer(zqh::OptionMessage::Yes); });
  ASSERT_TRUE(peer);
  ASSERT_TRUE(send_and_sync(*peer, std::vector<zqh::Message>{}));
  const ConnId id = authed_conns().back().id;
  auto file_clipboard = [&] {
    return server->read([&](const Server& s) { return s.services.at("file-clipboard")->is_subscribed(id); });
  };
  ASSERT_TRUE(file_clipboard());
  for (bool on : {false, true}) {
    SCOPED_TRACE(on);
    manager.send_all(CmSwitchPermission{"clipboard", on});
    ASSERT_TRUE(wait_for(*peer, [](const zqh::Message& m) {
      return m.has_misc() && m.misc().has_permission_info() &&
             m.misc().permission_info().permission() == zqh::PermissionInfo::Clipboard;
    }));
    ASSERT_TRUE(send_and_sync(*peer, std::vector<zqh::Message>{}));
    EXPECT_EQ(file_clipboard(), on);
  }
}

// The local user taking the clipboard or the file permission away ends that connection's file
// copy and paste, as the peer turning file transfer off does; other switches leave it alone.
TEST_F(ManagerLink, ClipboardOrFileSwitchedOffEndsTheFileCopyAndPaste) {
  vantor::testing::FileClipboardStops recorded;
  auto stops = [&] { return recorded.take(); };
  auto peer = session([](zqh::LoginRequest& lr) { lr.mutable_option()->set_enable_file_transfer(zqh::OptionMessage::Yes); });
  ASSERT_TRUE(peer);
  ASSERT_TRUE(send_and_sync(*peer, std::vector<zqh::Message>{}));
  const ConnId id = authed_conns().back().id;
  struct Step {
    const char* name;
    bool enabled;
    std::vector<int32_t> stops;
  };
  const std::vector<Step> steps = {
      {"audio", false, {}},      {"clipboard", false, {id}}, {"file", false, {}},
      {"clipboard", true, {}},   {"file", true, {}},         {"file", false, {id}},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(std::string(step.name) + (step.enabled ? " on" : " off"));
    manager.send_all(CmSwitchPermission{step.name, step.enabled});
    ASSERT_TRUE(wait_for(*peer, [](const zqh::Message& m) { return m.has_misc() && m.misc().has_permission_info(); }));
    ASSERT_TRUE(send_and_sync(*peer, std::vector<zqh::Message>{}));
    EXPECT_EQ(stops(), step.stops);
  }
}

TEST_F(ManagerLink, ManagerErrorsAndClose) {
  auto peer = session();
  ASSERT_TRUE(peer);
  manager.send_all(CmError{"expected"});
  manager.send_all(CmChatMessage{"still here"});
  ASSERT_TRUE(wait_for(*peer, [](const zqh::Message& m) { return m.has_misc() && m.misc().has_chat_message(); }));
  manager.send_all(CmClose{});
  ASSERT_TRUE(wait_for(*peer, [](const zqh::Message& m) { return m.has_misc() && m.misc().has_close_reason(); }));
  EXPECT_EQ(peer->seen.back().misc().close_reason(), "Closed manually by the peer");
  EXPECT_TRUE(run(peer->wait_closed()));
  for (int i = 0; i < 100 && manager.count<CmClosed>() == 0; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(manager.count<CmClosed>(), 1u);
}

TEST_F(ManagerLink, VoiceCallsAreNeverStartedByThePeer) {
  testkit::LogCapture logs;
  auto peer = session();
  ASSERT_TRUE(peer);
  zqh::Message request;
  request.mutable_voice_call_request()->set_is_connect(true);
  request.mutable_voice_call_request()->set_req_timestamp(77);
  run(peer->send(request));
  ASSERT_TRUE(wait_for(*peer, [](const zqh::Message& m) { return m.has_voice_call_response(); }));
  EXPECT_FALSE(peer->seen.back().voice_call_response().accepted());
  EXPECT_EQ(peer->seen.back().voice_call_response().req_timestamp(), 77);

  request.mutable_voice_call_request()->set_is_connect(false);
  run(peer->send(request));
  zqh::Message probe;
  probe.mutable_test_delay()->set_from_client(true);
  probe.mutable_test_delay()->set_time(4242);
  run(peer->send(probe));
  ASSERT_TRUE(wait_for(*peer, [](const zqh::Message& m) { return m.has_test_delay() && m.test_delay().time() == 4242; }));
  manager.send_all(CmVoiceCallResponse{true});
  manager.send_all(CmChatMessage{"marker"});
  ASSERT_TRUE(wait_for(*peer, [](const zqh::Message& m) { return m.has_misc() && m.misc().has_chat_message(); }));
  EXPECT_EQ(manager.count<CmVoiceCallClosed>(), 1u);
  EXPECT_EQ(logs.count("Possible a voice call attack."), 1u);
}

// The microphone a voice call chose is given back when the call ends, by the peer's word or
// because the connection ends.
TEST_F(ManagerLink, VoiceCallInputIsResetWhenTheCallOrTheConnectionEnds) {
  namespace audio = audio_service;
  audio::set_voice_call_input_device(std::nullopt, true);
  audio::set_voice_call_input_device("mic", false);
  audio::set_voice_call_input_device("other", false);
  ASSERT_EQ(audio::get_voice_call_input_device(), "mic") << "a chosen device is kept unless forced";

  auto peer = session();
  ASSERT_TRUE(peer);
  zqh::Message hang_up;
  hang_up.mutable_voice_call_request()->set_is_connect(false);
  ASSERT_TRUE(send_and_sync(*peer, hang_up));
  EXPECT_EQ(manager.count<CmVoiceCallClosed>(), 1u);
  EXPECT_EQ(audio::get_voice_call_input_device(), std::nullopt);

  audio::set_voice_call_input_device("mic", true);
  peer.reset();
  for (int i = 0; i < 200 && manager.count<CmClosed>() == 0; ++i) std::this_thread::sleep_for(10ms);
  ASSERT_EQ(manager.count<CmClosed>(), 1u);
  EXPECT_EQ(audio::get_voice_call_input_device(), std::nullopt);
}

TEST_F(ManagerLink, PrivacyModeWithoutAnImplementation) {
  auto peer = session();
  ASSERT_TRUE(peer);
  zqh::Message toggle;
  toggle.mutable_misc()->mutable_toggle_privacy_mode()->set_on(true);
  toggle.mutable_misc()->mutable_toggle_privacy_mode()->set_impl_key("key1");
  run(peer->send(toggle));
  ASSERT_TRUE(wait_for(*peer, [](const zqh::Message& m) { return m.has_misc() && m.misc().has_back_notification(); }));
  const auto& note = peer->seen.back().misc().back_notification();
  EXPECT_EQ(note.privacy_mode_state(), zqh::BackNotification::PrvNotSupported);
  EXPECT_EQ(note.impl_key(), "key1");
}

// The local user taking the privacy-mode permission away ends the privacy mode the peer holds,
// tells the peer how that went, and refuses the peer's next request to turn it on.
TEST_F(ManagerLink, PrivacyModeSwitchedOffByTheLocalUserEndsThePeersPrivacyMode) {
  using B = zqh::BackNotification;
  cfg::Config::set_option("enable-privacy-mode", "Y");
  auto platform = testing::install_fake_privacy_platform();
  zqh::Message toggle;
  toggle.mutable_misc()->mutable_toggle_privacy_mode()->set_on(true);
  toggle.mutable_misc()->mutable_toggle_privacy_mode()->set_impl_key(privacy_mode::kDefaultImplKey);
  auto privacy_note = [](const zqh::Message& m) {
    return m.has_misc() && m.misc().has_back_notification() && m.misc().back_notification().has_privacy_mode_state();
  };
  const std::pair<bool, B::PrivacyModeState> cases[] = {{false, B::PrvOffByPeer}, {true, B::PrvOffFailed}};
  for (const auto& [refuse_off, told] : cases) {
    SCOPED_TRACE(refuse_off ? "turning off fails" : "turning off works");
    platform->refuse_off = refuse_off;
    auto peer = session();
    ASSERT_TRUE(peer);
    run(peer->send(toggle));
    ASSERT_TRUE(wait_for(*peer, privacy_note));
    ASSERT_EQ(peer->seen.back().misc().back_notification().privacy_mode_state(), B::PrvOnSucceeded);
    ASSERT_TRUE(platform->on);

    manager.send_all(CmSwitchPermission{"privacy_mode", false});
    ASSERT_TRUE(wait_for(*peer, privacy_note));
    const auto note = peer->seen.back().misc().back_notification();
    EXPECT_EQ(note.privacy_mode_state(), told);
    EXPECT_EQ(note.impl_key(), privacy_mode::kDefaultImplKey);
    ASSERT_TRUE(wait_for(*peer, [](const zqh::Message& m) {
      return m.has_misc() && m.misc().has_permission_info() &&
             m.misc().permission_info().permission() == zqh::PermissionInfo::PrivacyMode;
    }));
    EXPECT_FALSE(peer->seen.back().misc().permission_info().enabled());
    EXPECT_FALSE(platform->on) << "the screen is shown again";
    if (!refuse_off) EXPECT_FALSE(privacy_mode::backend()->is_in_privacy_mode());

    run(peer->send(toggle));
    ASSERT_TRUE(wait_for(*peer, privacy_note));
    EXPECT_EQ(peer->seen.back().misc().back_notification().privacy_mode_state(), B::PrvOnFailedDenied);
    EXPECT_FALSE(platform->on);
    peer.reset();
    for (int i = 0; i < 200 && !live_conn_ids().empty(); ++i) std::this_thread::sleep_for(10ms);
  }
  privacy_mode::set_backend(nullptr);
  cfg::Config::set_option("enable-privacy-mode", "");
}

// A login waiting for the local user's approval while another session hides the screen is
// refused when the approval comes, as it would have been on arrival; the owner stays.
TEST_F(ManagerLink, ApprovalAfterAnotherSessionTookPrivacyModeIsRefused) {
  cfg::Config::set_option("enable-privacy-mode", "Y");
  auto platform = testing::install_fake_privacy_platform();
  cfg::Config::set_option("approve-mode", "click");
  auto [waiting, asked] = login(nullptr, "");
  ASSERT_TRUE(asked) << asked.error().message;
  ASSERT_EQ(asked->error(), "No Password Access");
  cfg::Config::set_option("approve-mode", "");
  auto owner = session([](zqh::LoginRequest& lr) { lr.set_session_id(4711); });
  ASSERT_TRUE(owner);
  zqh::Message toggle;
  toggle.mutable_misc()->mutable_toggle_privacy_mode()->set_on(true);
  toggle.mutable_misc()->mutable_toggle_privacy_mode()->set_impl_key(privacy_mode::kDefaultImplKey);
  run(owner->send(toggle));
  ASSERT_TRUE(wait_for(*owner, [](const zqh::Message& m) { return m.has_misc() && m.misc().has_back_notification(); }));
  ASSERT_EQ(owner->seen.back().misc().back_notification().privacy_mode_state(), zqh::BackNotification::PrvOnSucceeded);

  manager.send_all(CmAuthorize{});
  auto late = run(waiting->next_login_response());
  ASSERT_TRUE(late) << late.error().message;
  EXPECT_EQ(late->error(), "Someone turns on privacy mode, exit");
  EXPECT_FALSE(late->has_peer_info()) << "a second session sees the hidden screen";
  EXPECT_TRUE(send_and_sync(*owner, std::vector<zqh::Message>{})) << "the approval reached the owner too";
  EXPECT_TRUE(platform->on);
  owner.reset();
  waiting.reset();
  for (int i = 0; i < 500 && platform->on; ++i) std::this_thread::sleep_for(10ms);
  privacy_mode::set_backend(nullptr);
}

TEST_F(ManagerLink, StopServiceClosesEveryConnection) {
  cfg::Config::set_option("enable-camera", "Y");
  const std::pair<const char*, std::function<void(zqh::LoginRequest&)>> kinds[] = {
      {"remote desktop", nullptr},
      {"camera", [](zqh::LoginRequest& lr) { lr.mutable_view_camera(); }},
  };
  for (const auto& [kind, edit] : kinds) {
    SCOPED_TRACE(kind);
    auto peer = session(edit);
    ASSERT_TRUE(peer);
    for (int i = 0; i < 100 && server->read([](const Server& s) { return s.connections.empty(); }); ++i) {
      std::this_thread::sleep_for(10ms);
    }
    server->write([](Server& s) { s.stop_all_connections(); });
    ASSERT_TRUE(wait_for(*peer, [](const zqh::Message& m) { return m.has_misc() && m.misc().has_close_reason(); }));
    EXPECT_EQ(peer->seen.back().misc().close_reason(), "Closed manually by the peer");
    EXPECT_TRUE(run(peer->wait_closed()));
    for (int i = 0; i < 200 && !live_conn_ids().empty(); ++i) std::this_thread::sleep_for(10ms);
  }
}

}  // namespace
}  // namespace vantor::server
