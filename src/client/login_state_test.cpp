// test-label: client
#include "src/client/login_state.h"

#include <gtest/gtest.h>

#include <functional>

#include "libs/zqh_common/src/config/config.h"
#include "libs/zqh_common/src/config/local_config.h"
#include "libs/zqh_common/src/config/options.h"
#include "libs/zqh_common/src/config/peer_profile.h"
#include "libs/zqh_common/src/password_security/password_security.h"
#include "src/client/headless_sink.h"
#include "src/client/session.h"
#include "src/common/builtin_config.h"
#include "tests/fixtures/config_home.h"
#include "tests/fixtures/login_answer.h"

namespace vantor::client {
namespace {

namespace cfg = zqh_common::config;

TEST(SessionTransportFlags, RelayProxyAndWebSocket) {
  struct Case {
    const char* name;
    bool force_relay, proxy, websocket;
    bool relay_or_proxy, no_udp;
  } cases[] = {
      {"plain", false, false, false, false, false},
      {"forced relay", true, false, false, true, true},
      {"proxy", false, true, false, true, true},
      {"websocket", false, false, true, false, true},
  };
  for (const auto& c : cases) {
    testkit::TempConfigHome home;
    if (c.proxy) cfg::Config::set_socks(cfg::Socks5Server{"127.0.0.1:1080", "", ""});
    if (c.websocket) cfg::Config::set_option("allow-websocket", "Y");
    SessionLoginState state;
    if (c.force_relay) state.set_option("force-always-relay", "Y");
    state.init_connect_state(PeerTarget{}, false, std::nullopt);
    EXPECT_EQ(state.relay_or_proxy(), c.relay_or_proxy) << c.name;
    EXPECT_EQ(state.no_udp(), c.no_udp) << c.name;
  }
}

TEST(SessionTextDigest, Sha256OrEmpty) {
  SessionLoginState state;
  EXPECT_EQ(state.text_digest(), "");
  state.digest_text = "";
  EXPECT_EQ(state.text_digest(), "");
  state.digest_text = "abc";
  const std::string digest = state.text_digest();
  ASSERT_EQ(digest.size(), 32u);
  // SHA-256("abc") begins ba 78 16 bf and ends f2 00 15 ad.
  EXPECT_EQ(static_cast<uint8_t>(digest[0]), 0xba);
  EXPECT_EQ(static_cast<uint8_t>(digest[3]), 0xbf);
  EXPECT_EQ(static_cast<uint8_t>(digest[31]), 0xad);
}

}  // namespace
}  // namespace vantor::client

namespace vantor::client {
namespace {

const std::string kSalted(32, 's');

void store_password(const std::string& id, const std::string& salted) {
  cfg::PeerProfile p = cfg::PeerProfile::load(id);
  p.password.assign(salted.begin(), salted.end());
  cfg::PeerProfile::store(p, id);
}

std::string stored_password(const std::string& id) {
  const auto p = cfg::PeerProfile::load(id);
  return std::string(p.password.begin(), p.password.end());
}

TEST(InitForPeer, LoginMethodTokenAndRemember) {
  struct Case {
    const char* name;
    std::optional<std::string> token;
    std::string login_method;
    bool stored;
    std::string password;
    PasswordSource source;
    uint64_t session_id;  // 0: any random one but 0
    bool approval, remember;
  } cases[] = {
      {"no token", std::nullopt, "", false, "", {}, 0, false, false},
      {"request approval", std::nullopt, "request-approval", false, "", {}, 0, true, false},
      {"password method only warns", std::nullopt, "password", true, "", {}, 0, false, true},
      {"token", R"({"password":[1,2,255],"password_source":{"SharedAb":"pw"},"session_id":77})", "", false,
       "\x01\x02\xff", PasswordSource::shared_ab("pw"), 77, false, false},
      {"token with session id 0", R"({"password":[9],"password_source":{"PersonalAb":[9]},"session_id":0})", "",
       false, "\x09", PasswordSource::personal_ab("\x09"), 0, false, false},
      {"undefined source", R"({"password":[5],"password_source":"Undefined","session_id":3})", "", false, "\x05",
       {}, 3, false, false},
      {"not JSON", "{password", "", false, "", {}, 0, false, false},
      {"byte out of range", R"({"password":[256],"password_source":"Undefined","session_id":3})", "", false, "", {},
       0, false, false},
      {"unknown source", R"({"password":[5],"password_source":{"Other":1},"session_id":3})", "", false, "", {}, 0,
       false, false},
      {"negative session id", R"({"password":[5],"password_source":"Undefined","session_id":-3})", "", false, "",
       {}, 0, false, false},
  };
  for (const auto& c : cases) {
    testkit::TempConfigHome home;
    if (c.stored) store_password("123456789", kSalted);
    SessionLoginState state;
    state.init_for_peer("123456789", zqh::DEFAULT_CONN, std::nullopt, false, std::nullopt, c.token, c.login_method);
    EXPECT_EQ(state.peer_id, "123456789") << c.name;
    EXPECT_EQ(state.password, c.password) << c.name;
    EXPECT_EQ(state.password_source, c.source) << c.name;
    if (c.session_id) {
      EXPECT_EQ(state.session_id, c.session_id) << c.name;
    } else {
      EXPECT_NE(state.session_id, 0u) << c.name;
    }
    EXPECT_EQ(state.request_approval, c.approval) << c.name;
    EXPECT_EQ(state.remember, c.remember) << c.name;
  }
}

TEST(InitForPeer, RelaySuffixAndSharedPassword) {
  testkit::TempConfigHome home;
  SessionLoginState state;
  state.init_for_peer("123456789/r", zqh::TERMINAL, std::string(""), false, std::string("shared"), std::nullopt, "");
  EXPECT_EQ(state.peer_id, "123456789");
  EXPECT_EQ(state.conn_type, zqh::TERMINAL);
  EXPECT_TRUE(state.force_relay && state.relay_only && state.proxy_or_force_relay);
  EXPECT_EQ(state.switch_uuid, std::nullopt);
  EXPECT_EQ(state.shared_password, "shared");
}

TEST(InitForPeer, TerminalAdminOnlyForATerminalWithTheVariableSetToY) {
  struct Case {
    zqh::ConnType type;
    const char* variable;  // null: unset
    bool admin;
  } cases[] = {
      {zqh::TERMINAL, "Y", true},      {zqh::TERMINAL, "y", false},     {zqh::TERMINAL, "YES", false},
      {zqh::TERMINAL, nullptr, false}, {zqh::DEFAULT_CONN, "Y", false},
  };
  for (const auto& c : cases) {
    testkit::TempConfigHome home;
    if (c.variable) setenv("IS_TERMINAL_ADMIN", c.variable, 1);
    SessionLoginState state;
    state.init_for_peer("123456789", c.type, std::nullopt, false, std::nullopt, std::nullopt, "");
    unsetenv("IS_TERMINAL_ADMIN");
    EXPECT_EQ(state.terminal_admin, c.admin) << c.type << " " << (c.variable ? c.variable : "(unset)");
    EXPECT_EQ(state.terminal_service_option(), std::string(c.admin ? "terminal-admin-service-id" : "terminal-service-id"));
  }
}

TEST(PeerEncoding, TakenFromThePeersInformationAndClearedForANewPeer) {
  testkit::TempConfigHome home;
  SessionLoginState state;
  state.init_for_peer("123456789", zqh::DEFAULT_CONN, std::nullopt, false, std::nullopt, std::nullopt, "");
  zqh::PeerInfo info;
  info.set_version("1.5.3");
  info.mutable_encoding()->set_vp8(true);
  info.mutable_encoding()->set_av1(true);
  testkit::LogCapture log;
  state.handle_peer_info(info);
  EXPECT_TRUE(state.supported_encoding.vp8() && state.supported_encoding.av1());
  // Logged in the debug form, every field shown.
  EXPECT_EQ(log.count("peer info supported_encoding:SupportedEncoding { h264: false, h265: false, vp8: true, av1: true, "), 1u);
  state.init_for_peer("123456789", zqh::DEFAULT_CONN, std::nullopt, false, std::nullopt, std::nullopt, "");
  EXPECT_FALSE(state.supported_encoding.vp8() || state.supported_encoding.av1());
}

TEST(ConnToken, WrittenInOrderAndReadBackByAnotherWindow) {
  testkit::TempConfigHome home;
  SessionLoginState first;
  first.init_for_peer("123456789", zqh::DEFAULT_CONN, std::nullopt, false, std::nullopt, std::nullopt, "");
  EXPECT_EQ(first.get_conn_token(), std::nullopt) << "no password, no token";
  first.password = "\x01\x80";
  first.password_source = PasswordSource::personal_ab("\x01\x80");
  first.session_id = 42;
  EXPECT_EQ(first.get_conn_token(),
            R"({"password":[1,128],"password_source":{"PersonalAb":[1,128]},"session_id":42})");
  first.password_source = PasswordSource::shared_ab("clear");
  EXPECT_EQ(first.get_conn_token(), R"({"password":[1,128],"password_source":{"SharedAb":"clear"},"session_id":42})");

  SessionLoginState second;
  second.init_for_peer("123456789", zqh::DEFAULT_CONN, std::nullopt, false, std::nullopt, first.get_conn_token(), "");
  EXPECT_EQ(second.password, first.password);
  EXPECT_EQ(second.password_source, first.password_source);
  EXPECT_EQ(second.session_id, 42u);
}

// What the peer's profile keeps of the session password once the login succeeded, and whether
// the personal address book is offered the saved one.
TEST(PeerInfoPassword, RememberedKeptOrRemoved) {
  const std::string kOther(32, 'o');
  zqh::Hash hash;
  hash.set_salt("salt");
  const auto shared_digest = zqh_common::password_security::sha256_concat("shared", "salt");
  const std::string shared_salted(shared_digest.begin(), shared_digest.end());
  struct Case {
    const char* name;
    std::string stored;  // before the session
    bool approval;
    bool remember;  // the user's choice at login (the state starts with "a password was stored")
    std::string password;
    PasswordSource source;
    std::string kept;
    bool offered;  // the saved password goes to the personal address book
  } cases[] = {
      {"remembered", "", false, true, kSalted, {}, kSalted, true},
      {"replaced when remembered", kOther, false, true, kSalted, {}, kSalted, true},
      {"shared password never remembered", kOther, false, true, shared_salted, PasswordSource::shared_ab("shared"),
       kOther, false},
      {"removed without remember", kOther, false, false, kSalted, {}, "", false},
      {"personal address book kept", "", false, false, kSalted, PasswordSource::personal_ab(kSalted), kSalted, false},
      {"approval touches nothing", kOther, true, false, kSalted, {}, kOther, false},
  };
  for (const auto& c : cases) {
    testkit::TempConfigHome home;
    if (!c.stored.empty()) store_password("123456789", c.stored);
    SessionLoginState state;
    state.init_for_peer("123456789", zqh::DEFAULT_CONN, std::nullopt, false, std::nullopt, std::nullopt,
                        c.approval ? "request-approval" : "");
    state.remember = c.remember;
    state.hash = hash;
    state.password = c.password;
    state.password_source = c.source;
    zqh::PeerInfo info;
    info.set_username("alice");
    info.set_hostname("desk");
    info.set_platform("Linux");
    info.set_version("1.5.3");
    const auto offered = state.handle_peer_info(info);
    EXPECT_EQ(stored_password("123456789"), c.kept) << c.name;
    EXPECT_EQ(offered.has_value(), c.offered) << c.name;
    if (offered) { EXPECT_EQ(*offered, c.kept) << c.name; }
    const auto profile = cfg::PeerProfile::load("123456789");
    EXPECT_EQ(profile.info.username, "alice") << c.name;
    EXPECT_EQ(profile.info.platform, "Linux") << c.name;
    EXPECT_FALSE(profile.keyboard_mode.empty()) << c.name;
  }
}

// A peer found through another rendezvous server is asked for by the id it has there, and is
// told how to reach us back through our own server.
TEST(LoginRequest, AnotherServersPeerIsAskedForByItsOwnId) {
  struct Case {
    const char* typed;
    std::string username;
    std::string my_id_suffix;
  } cases[] = {
      {"123456789", "123456789", ""},
      {"123456789@rs.example?key=k", "123456789", "@ours.example:21116"},
      {"123456789/r@rs.example", "123456789", "@ours.example:21116"},
  };
  for (const auto& c : cases) {
    testkit::TempConfigHome home;
    cfg::Config::set_option("custom-rendezvous-server", "ours.example");
    SessionLoginState state;
    state.init_for_peer(c.typed, zqh::DEFAULT_CONN, std::nullopt, false, std::nullopt, std::nullopt, "");
    const auto lr = state.build_login_request("", "", kSalted).login_request();
    EXPECT_EQ(lr.username(), c.username) << c.typed;
    EXPECT_EQ(lr.my_id(), cfg::Config::get_id() + c.my_id_suffix) << c.typed;
  }
}

// What the user chose for the peer in an earlier session goes with the login, so that the peer
// starts the way the user's controls show.
TEST(LoginRequest, SavedViewChoicesGoWithTheLogin) {
  struct Case {
    const char* name;
    std::function<void(cfg::PeerProfile&)> saved;
    bool direct;
    const char* expected;  // the option fields other than the decodings
  } cases[] = {
      {"nothing chosen", [](cfg::PeerProfile&) {}, false, ""},
      {"follow the cursor", [](cfg::PeerProfile& p) { p.follow_remote_cursor = true; }, false,
       "follow_remote_cursor: Yes"},
      {"follow the window", [](cfg::PeerProfile& p) { p.follow_remote_window = true; }, false,
       "follow_remote_window: Yes"},
      {"view only with my cursor",
       [](cfg::PeerProfile& p) {
         p.view_only = true;
         p.show_my_cursor = true;
       },
       false, "show_remote_cursor: Yes disable_clipboard: Yes disable_keyboard: Yes show_my_cursor: Yes"},
      {"my cursor alone is for view only", [](cfg::PeerProfile& p) { p.show_my_cursor = true; }, false, ""},
      {"custom quality and frame rate, direct",
       [](cfg::PeerProfile& p) {
         p.image_quality = "custom";
         p.custom_image_quality = {60};
         p.options["custom-fps"] = "60";
       },
       true, "custom_image_quality: 15360 custom_fps: 60"},
      {"custom frame rate capped when relayed",
       [](cfg::PeerProfile& p) {
         p.image_quality = "custom";
         p.custom_image_quality = {60};
         p.options["custom-fps"] = "60";
       },
       false, "custom_image_quality: 15360 custom_fps: 30"},
      {"a frame rate that is no number",
       [](cfg::PeerProfile& p) {
         p.image_quality = "custom";
         p.options["custom-fps"] = "fast";
       },
       true, "custom_image_quality: 12800 custom_fps: 30"},
      {"no frame rate without custom quality",
       [](cfg::PeerProfile& p) {
         p.image_quality = "best";
         p.options["custom-fps"] = "60";
       },
       true, "image_quality: Best"},
  };
  for (const auto& c : cases) {
    testkit::TempConfigHome home;
    cfg::PeerProfile profile = cfg::PeerProfile::load("123456789");
    profile.enable_file_copy_paste = false;  // on by default; beside the point here
    c.saved(profile);
    cfg::PeerProfile::store(profile, "123456789");
    SessionLoginState state;
    state.init_for_peer("123456789", zqh::DEFAULT_CONN, std::nullopt, false, std::nullopt, std::nullopt, "");
    state.direct = c.direct ? DirectState::Direct : DirectState::Relayed;
    auto option = state.build_login_request("", "", kSalted).login_request().option();
    option.clear_supported_decoding();
    EXPECT_EQ(option.ShortDebugString(), c.expected) << c.name;
  }
}

// The frame rate the login asks for is the session's until the user changes it: the status
// tick's own frame-rate requests go by it.
TEST(LoginRequest, TheSessionRunsAtTheFrameRateItLoggedInWith) {
  testkit::TempConfigHome home;
  cfg::PeerProfile profile = cfg::PeerProfile::load("123456789");
  profile.image_quality = "custom";
  profile.options["custom-fps"] = "24";
  cfg::PeerProfile::store(profile, "123456789");
  SessionConfig config;
  config.peer_id = "123456789";
  config.password = "pw";
  config.sink = std::make_shared<HeadlessSink>();
  auto session = Session::create(std::move(config));
  EXPECT_EQ(testing::answer_to_challenge(*session).login_request().option().custom_fps(), 24);
  EXPECT_EQ(session->read([](const SessionLoginState& s) { return s.custom_fps; }), std::optional<int32_t>(24));
}

// A peer that trusted this machine by its hardware identifier is sent it while the peer option
// asks for it, in every kind of session; otherwise it is left out.
TEST(LoginRequest, TheHardwareIdentifierGoesOnlyWhereThePeerTrustsThisDevice) {
  testkit::TempConfigHome home;
  const auto uid = common::hashed_machine_uid();
  const std::string hwid(uid.begin(), uid.end());
  for (auto kind : {zqh::DEFAULT_CONN, zqh::FILE_TRANSFER, zqh::PORT_FORWARD}) {
    for (const char* option : {"", "y", "Y"}) {
      SessionLoginState state;
      state.init_for_peer("123456789", kind, std::nullopt, false, std::nullopt, std::nullopt, "");
      state.set_option("trust-this-device", option);
      const bool sent = std::string_view(option) == "Y";
      EXPECT_EQ(state.build_login_request("", "", kSalted).login_request().hwid(), sent ? hwid : std::string())
          << kind << " " << option;
    }
  }
}

// Who the peer sees: the built-in name and picture win over the signed-in account's, a picture
// on the API server is sent as its address, and a user who does not share the picture sends none.
TEST(LoginRequest, TheUsersNameAndPictureFollowTheBuiltInSettingsThenTheAccount) {
  struct Case {
    const char* name;
    std::string builtin_name, builtin_avatar, user_info, share_avatar;
    std::string my_name, avatar;
  } cases[] = {
      {"account name and picture on the API server", "", "",
       R"({"name":"ann","display_name":"Ann B","avatar":" /avatars/7.png "})", "", "Ann B",
       "https://api.example.test/avatars/7.png"},
      {"the account's user name when it has no display name", "", "",
       R"({"name":"ann","avatar":"https://cdn.example.test/a.png"})", "", "ann", "https://cdn.example.test/a.png"},
      {"built-in name and picture first", "Help Desk", "https://cdn.example.test/desk.png",
       R"({"name":"ann","display_name":"Ann B","avatar":"/avatars/7.png"})", "", "Help Desk",
       "https://cdn.example.test/desk.png"},
      {"a picture not shared", "", "", R"({"name":"ann","avatar":"/avatars/7.png"})", "N", "ann", ""},
  };
  for (const auto& c : cases) {
    testkit::TempConfigHome home;
    cfg::Config::set_option("api-server", "https://api.example.test/");
    cfg::LocalConfig::set_option("user_info", c.user_info);
    cfg::LocalConfig::set_option("qv-share-avatar", c.share_avatar);
    cfg::BUILTIN_SETTINGS.set("display-name", c.builtin_name);
    cfg::BUILTIN_SETTINGS.set("avatar", c.builtin_avatar);
    SessionLoginState state;
    state.init_for_peer("123456789", zqh::DEFAULT_CONN, std::nullopt, false, std::nullopt, std::nullopt, "");
    const auto lr = state.build_login_request("", "", kSalted).login_request();
    EXPECT_EQ(lr.my_name(), c.my_name) << c.name;
    EXPECT_EQ(lr.avatar(), c.avatar) << c.name;
  }
  cfg::BUILTIN_SETTINGS.set("display-name", "");
  cfg::BUILTIN_SETTINGS.set("avatar", "");
}

TEST(PeerInfoPassword, RequestApprovalSendsNoPassword) {
  testkit::TempConfigHome home;
  SessionLoginState state;
  state.init_for_peer("123456789", zqh::DEFAULT_CONN, std::nullopt, false, std::nullopt, std::nullopt,
                      "request-approval");
  EXPECT_EQ(state.build_login_request("", "", kSalted).login_request().password(), "");
  state.request_approval = false;
  EXPECT_EQ(state.build_login_request("", "", kSalted).login_request().password(), kSalted);
}

}  // namespace
}  // namespace vantor::client
