// test-label: session
// The peer's smaller notices: the boxes and events of elevation, block-input and privacy-mode
// results and what the peer's profile keeps of them; the peer's own message boxes; the switch
// back; the terminal service kept for the next login; what the login answer tells about the
// peer and whether it serves the session; and what the first frame restores.
#include "src/client/io_loop/peer_notices.h"

#include "libs/zqh_common/src/config/config.h"
#include "libs/zqh_common/src/config/peer_profile.h"
#include "src/client/headless_sink.h"

#include <gtest/gtest.h>

#include "tests/fixtures/config_home.h"

namespace vantor::client {
namespace {

using BN = zqh::BackNotification;
using Box = HeadlessSink::MsgBox;

constexpr const char* kPeer = "123456789";

struct Fixture {
  explicit Fixture(zqh::ConnType type = zqh::DEFAULT_CONN) {
    SessionConfig config;
    config.peer_id = kPeer;
    config.conn_type = type;
    config.sink = sink;
    session = Session::create(std::move(config));
  }
  std::vector<std::string> box_texts() const {
    std::vector<std::string> out;
    for (const Box& b : sink->boxes()) out.push_back(b.type + "|" + b.title + "|" + b.text + "|" + b.link);
    return out;
  }
  std::vector<std::string> event_texts() const {
    std::vector<std::string> out;
    for (const auto& e : sink->events()) out.push_back(e.name + e.fields.dump());
    return out;
  }
  testkit::TempConfigHome home;
  std::shared_ptr<HeadlessSink> sink = std::make_shared<HeadlessSink>();
  std::shared_ptr<Session> session;
};

zqh::Misc uac(bool on) {
  zqh::Misc m;
  m.set_uac(on);
  return m;
}
zqh::Misc elevated(bool on) {
  zqh::Misc m;
  m.set_foreground_window_elevated(on);
  return m;
}
zqh::Misc elevation_response(const char* text) {
  zqh::Misc m;
  m.set_elevation_response(text);
  return m;
}

TEST(ElevationNotices, PromptsNeedTheKeyboardAndEndingsCloseTheirBoxes) {
  const std::vector<std::string> none;
  const std::vector<std::string> close_uac{R"(cancel_msgbox{"tag":"on-uac"})", R"(cancel_msgbox{"tag":"wait-uac"})",
                                           R"(cancel_msgbox{"tag":"elevation-error"})"};
  const std::vector<std::string> close_elevated{R"(cancel_msgbox{"tag":"on-foreground-elevated"})",
                                                R"(cancel_msgbox{"tag":"wait-uac"})",
                                                R"(cancel_msgbox{"tag":"elevation-error"})"};
  struct Case {
    const char* name;
    zqh::Misc misc;
    bool keyboard;
    std::vector<std::string> boxes, events;
  } cases[] = {
      {"uac on", uac(true), true, {"on-uac|Prompt|Please wait for confirmation of UAC...|"}, none},
      {"uac on without keyboard", uac(false), false, {}, close_uac},
      {"uac off", uac(false), true, {}, close_uac},
      {"elevated window", elevated(true), true, {"on-foreground-elevated|Prompt|elevated_foreground_window_tip|"}, none},
      {"elevated window without keyboard", elevated(true), false, {}, close_elevated},
      {"elevated window gone", elevated(false), true, {}, close_elevated},
      {"elevation under way", elevation_response(""), true, {"wait-uac|||"}, none},
      {"elevation failed", elevation_response("Wrong password"), true, {"elevation-error|Elevation Error|Wrong password|"},
       {R"(cancel_msgbox{"tag":"wait-uac"})"}},
  };
  for (const auto& c : cases) {
    Fixture f;
    f.session->keyboard_permission = c.keyboard;
    handle_elevation_notice(*f.session, c.misc);
    EXPECT_EQ(f.box_texts(), c.boxes) << c.name;
    EXPECT_EQ(f.event_texts(), c.events) << c.name;
  }
}

TEST(BackNotifications, BoxesEventsAndThePrivacyModeTheProfileKeeps) {
  auto privacy = [](BN::PrivacyModeState state, const char* details = "", const char* impl = "") {
    BN n;
    n.set_privacy_mode_state(state);
    n.set_details(details);
    n.set_impl_key(impl);
    return n;
  };
  auto block = [](BN::BlockInputState state, const char* details = "") {
    BN n;
    n.set_block_input_state(state);
    n.set_details(details);
    return n;
  };
  const std::string input_on = R"(update_block_input_state{"input_state":"on"})";
  const std::string input_off = R"(update_block_input_state{"input_state":"off"})";
  const std::string privacy_event = "update_privacy_mode{}";
  // The profile's privacy mode after the notice, starting from on; nullopt: left as it was.
  struct Case {
    const char* name;
    BN notice;
    bool goes_on;
    std::vector<std::string> boxes, events;
    std::optional<bool> privacy_mode;
    std::string impl_key;
  } cases[] = {
      {"block on", block(BN::BlkOnSucceeded), true, {}, {input_on}, std::nullopt, ""},
      {"block on failed", block(BN::BlkOnFailed), true, {"custom-error|Block user input|Failed|"}, {input_off},
       std::nullopt, ""},
      {"block off", block(BN::BlkOffSucceeded), true, {}, {input_off}, std::nullopt, ""},
      {"block off failed", block(BN::BlkOffFailed, "busy"), true, {"custom-error|Unblock user input|busy|"}, {},
       std::nullopt, ""},
      {"block unknown", block(BN::BlkStateUnknown), true, {}, {}, std::nullopt, ""},
      {"taken by another", privacy(BN::PrvOnByOther), false,
       {"error|Connecting...|Someone turns on privacy mode, exit|"}, {}, std::nullopt, ""},
      {"not supported", privacy(BN::PrvNotSupported), true, {"custom-error|Privacy mode|Unsupported|"},
       {privacy_event}, false, ""},
      {"on without key", privacy(BN::PrvOnSucceeded), true, {"custom-nocancel|Privacy mode|Enter privacy mode|"},
       {privacy_event}, true, "privacy_mode_impl_mag"},
      {"on with key", privacy(BN::PrvOnSucceeded, "", "privacy_mode_impl_virtual_display"), true,
       {"custom-nocancel|Privacy mode|Enter privacy mode|"}, {privacy_event}, true, "privacy_mode_impl_virtual_display"},
      {"denied", privacy(BN::PrvOnFailedDenied), true, {"custom-error|Privacy mode|Peer denied|"}, {privacy_event},
       false, ""},
      {"plugin failed", privacy(BN::PrvOnFailedPlugin, "no plugin"), true, {"custom-error|Privacy mode|no plugin|"},
       {privacy_event}, false, ""},
      {"failed", privacy(BN::PrvOnFailed), true, {"custom-error|Privacy mode|Failed|"}, {privacy_event}, false, ""},
      {"off", privacy(BN::PrvOffSucceeded), true, {"custom-nocancel|Privacy mode|Exit privacy mode|"}, {privacy_event},
       false, ""},
      {"off by peer", privacy(BN::PrvOffByPeer), true, {"custom-error|Privacy mode|Peer exit|"}, {privacy_event}, false,
       ""},
      {"off failed", privacy(BN::PrvOffFailed), true, {"custom-error|Privacy mode|Failed to turn off|"}, {},
       std::nullopt, ""},
      {"off unknown", privacy(BN::PrvOffUnknown), true, {"custom-error|Privacy mode|Turned off|"}, {privacy_event},
       false, ""},
      {"state unknown", privacy(BN::PrvStateUnknown), true, {}, {}, std::nullopt, ""},
      {"neither state", BN{}, true, {}, {}, std::nullopt, ""},
  };
  for (const auto& c : cases) {
    Fixture f;
    f.session->write([](SessionLoginState& s) {
      s.update_profile([](zqh_common::config::PeerProfile& p) { p.privacy_mode = true; });
    });
    EXPECT_EQ(handle_back_notification(*f.session, c.notice), c.goes_on) << c.name;
    EXPECT_EQ(f.box_texts(), c.boxes) << c.name;
    EXPECT_EQ(f.event_texts(), c.events) << c.name;
    const auto stored = zqh_common::config::PeerProfile::load(kPeer);
    EXPECT_EQ(stored.privacy_mode, c.privacy_mode.value_or(true)) << c.name;
    const auto key = stored.options.find("privacy-mode-impl-key");
    EXPECT_EQ(key == stored.options.end() ? "" : key->second, c.impl_key) << c.name;
    EXPECT_EQ(f.session->read([](const SessionLoginState& s) { return s.profile.privacy_mode; }),
              c.privacy_mode.value_or(true))
        << c.name << ": the session's copy follows the stored profile";
  }
}

TEST(PeerMessageBoxes, NoRedirectLookAlikeAndOnlyHelpLinks) {
  auto peer_box = [](const char* type, const char* link) {
    zqh::MessageBox b;
    b.set_msgtype(type);
    b.set_title("T");
    b.set_text("x");
    b.set_link(link);
    return b;
  };
  const std::string home_link = zqh_common::config::help_link("docs home").value();
  struct Case {
    const char* name;
    zqh::MessageBox box;
    std::vector<std::string> shown;
  } cases[] = {
      {"plain", peer_box("custom-nook", ""), {"custom-nook|T|x|"}},
      {"help link", peer_box("custom-nook", "docs home"), {"custom-nook|T|x|" + home_link}},
      {"other link", peer_box("custom-nook", "https://example.invalid/phish"), {"custom-nook|T|x|"}},
      {"redirect look-alike", peer_box("qv-session-redirect-x", ""), {}},
      {"redirect type", peer_box("qv-session-redirect", ""), {}},
  };
  for (const auto& c : cases) {
    Fixture f;
    show_peer_message_box(*f.session, c.box);
    EXPECT_EQ(f.box_texts(), c.shown) << c.name;
  }
}

// A new encoding from the peer is kept and logged in the debug form, every field shown.
TEST(SupportedEncodingUpdate, KeptAndLoggedInTheDebugForm) {
  Fixture f;
  testkit::LogCapture log;
  zqh::SupportedEncoding encoding;
  encoding.set_h264(true);
  store_supported_encoding(*f.session, encoding);
  EXPECT_TRUE(f.session->read([](const SessionLoginState& s) { return s.supported_encoding.h264(); }));
  EXPECT_EQ(log.count("update supported encoding:SupportedEncoding { h264: true, h265: false, "), 1u);
}

TEST(SwitchBack, HonouredOnceAfterAConfirmedSwitch) {
  Fixture f;
  handle_switch_back(*f.session);
  EXPECT_TRUE(f.event_texts().empty()) << "unsolicited";
  f.session->write([](SessionLoginState& s) { s.switch_back = true; });
  handle_switch_back(*f.session);
  handle_switch_back(*f.session);
  EXPECT_EQ(f.event_texts(), std::vector<std::string>{std::string(R"(switch_back{"peer_id":")") + kPeer + "\"}"});
}

TEST(TerminalService, AnOpenedServiceIsKeptUnderTheSessionsKindOfTerminal) {
  auto opened = [](bool success, const char* id) {
    zqh::TerminalResponse r;
    r.mutable_opened()->set_success(success);
    r.mutable_opened()->set_service_id(id);
    return r;
  };
  struct Case {
    const char* name;
    bool admin;
    zqh::TerminalResponse response;
    const char* user_id;
    const char* admin_id;
  } cases[] = {
      {"user terminal", false, opened(true, "svc-1"), "svc-1", ""},
      {"admin terminal", true, opened(true, "svc-2"), "", "svc-2"},
      {"failed", false, opened(false, "svc-3"), "", ""},
      {"no id", false, opened(true, ""), "", ""},
  };
  for (const auto& c : cases) {
    if (c.admin) setenv("IS_TERMINAL_ADMIN", "Y", 1);
    Fixture f(zqh::TERMINAL);
    unsetenv("IS_TERMINAL_ADMIN");
    ASSERT_EQ(f.session->read([](const SessionLoginState& s) { return s.terminal_admin; }), c.admin) << c.name;
    handle_terminal_response(*f.session, c.response);
    const auto stored = zqh_common::config::PeerProfile::load(kPeer);
    auto option = [&](const char* key) {
      auto it = stored.options.find(key);
      return it == stored.options.end() ? std::string() : it->second;
    };
    EXPECT_EQ(option("terminal-service-id"), c.user_id) << c.name;
    EXPECT_EQ(option("terminal-admin-service-id"), c.admin_id) << c.name;
    ASSERT_EQ(f.sink->events().size(), 1u) << c.name << ": the answer is shown in every case";
    EXPECT_EQ(f.sink->events()[0].name, "terminal_response") << c.name;
    // The next login of this terminal asks for the kept service.
    const auto login = f.session->read([](const SessionLoginState& s) { return s.build_login_request("", "", ""); });
    EXPECT_EQ(login.login_request().terminal().service_id(), c.admin ? c.admin_id : c.user_id) << c.name;
  }
}

zqh::PeerInfo peer_info(const char* platform, const char* version, const char* additions,
                        std::optional<bool> terminal = std::nullopt) {
  zqh::PeerInfo info;
  info.set_platform(platform);
  info.set_version(version);
  info.set_platform_additions(additions);
  if (terminal) info.mutable_features()->set_terminal(*terminal);
  return info;
}

TEST(PeerFactsOfTheLogin, AdditionsAreReadOnlyFromAJsonObject) {
  PeerFacts facts;
  record_peer_facts(facts, peer_info("Windows", "1.5.3",
                                     R"({"is_installed":true,"support_view_camera":"true","idd_impl":"amyuni_idd"})",
                                     true));
  EXPECT_EQ(facts.platform, "Windows");
  EXPECT_TRUE(facts.terminal_supported);
  EXPECT_TRUE(facts.installed);
  EXPECT_FALSE(facts.camera_supported) << "only a JSON true counts";
  EXPECT_EQ(facts.idd_impl, "amyuni_idd");

  record_peer_facts(facts, peer_info("Windows", "1.5.3", "not json"));
  EXPECT_TRUE(facts.installed) << "text that is no object leaves the additions as they were";
  EXPECT_TRUE(facts.terminal_supported) << "no features: the terminal flag stays";
  record_peer_facts(facts, peer_info("Linux", "1.5.3", "{}", false));
  EXPECT_EQ(facts.platform, "Linux");
  EXPECT_FALSE(facts.terminal_supported);
  EXPECT_FALSE(facts.installed);
  EXPECT_EQ(facts.idd_impl, "");
}

TEST(PeerServesSession, CameraAndTerminalNeedThePeersSupport) {
  struct Case {
    const char* name;
    zqh::ConnType type;
    zqh::PeerInfo info;
    bool serves;
    std::vector<std::string> boxes;
  } cases[] = {
      {"camera supported", zqh::VIEW_CAMERA, peer_info("Linux", "1.3.8", R"({"support_view_camera":true})"), true, {}},
      {"camera on an old Linux peer", zqh::VIEW_CAMERA, peer_info("Linux", "1.3.8", "{}"), false,
       {"error|Download new version|upgrade_remote_lumeo_client_to_{1.3.9}_tip|"}},
      {"camera on an old Mac", zqh::VIEW_CAMERA, peer_info("Mac OS", "1.3.8", "{}"), false,
       {"error|Error|view_camera_unsupported_tip|"}},
      {"camera on a new peer without it", zqh::VIEW_CAMERA, peer_info("Windows", "1.3.9", "{}"), false,
       {"error|Error|view_camera_unsupported_tip|"}},
      {"terminal supported", zqh::TERMINAL, peer_info("Linux", "1.4.0", "{}", true), true, {}},
      {"terminal on an old peer", zqh::TERMINAL, peer_info("Linux", "1.4.0", "{}"), false,
       {"error|Remote terminal not supported|Remote terminal is not supported by the remote side. Please upgrade to "
        "version 1.4.1 or higher.|"}},
      {"terminal on a new peer without it", zqh::TERMINAL, peer_info("Linux", "1.4.1", "{}", false), false,
       {"error|Error|Remote terminal is not supported by the remote side|"}},
      {"desktop", zqh::DEFAULT_CONN, peer_info("Linux", "1.0.0", "{}"), true, {}},
  };
  for (const auto& c : cases) {
    Fixture f(c.type);
    PeerFacts facts;
    record_peer_facts(facts, c.info);
    EXPECT_EQ(peer_serves_session(*f.session, facts, c.info), c.serves) << c.name;
    EXPECT_EQ(f.box_texts(), c.boxes) << c.name;
  }
}

TEST(FirstFrameRestores, VirtualDisplaysAndPrivacyModeOnlyWhereThePeerTakesThem) {
  const PeerFacts with_idd{"Windows", false, true, false, "lumeo_idd"};
  const PeerFacts not_installed{"Windows", false, false, false, "lumeo_idd"};
  const PeerFacts mac{"Mac OS", false, true, false, "lumeo_idd"};
  struct Case {
    const char* name;
    zqh::ConnType type;
    PeerFacts facts;
    const char* version;
    bool privacy_mode;
    const char* impl_key;
    std::vector<std::string> sent;  // display 0 is the field's default and is not printed
  } cases[] = {
      {"virtual displays", zqh::DEFAULT_CONN, with_idd, "1.2.3", false, "",
       {"toggle_virtual_display { on: true }", "toggle_virtual_display { display: 2 on: true }"}},
      {"not installed", zqh::DEFAULT_CONN, not_installed, "1.2.3", false, "", {}},
      {"not Windows", zqh::DEFAULT_CONN, mac, "1.2.3", false, "", {}},
      {"camera view", zqh::VIEW_CAMERA, with_idd, "1.5.3", true, "privacy_mode_impl_mag", {}},
      {"privacy mode", zqh::DEFAULT_CONN, mac, "1.2.4", true, "privacy_mode_impl_mag",
       {R"(toggle_privacy_mode { impl_key: "privacy_mode_impl_mag" on: true })"}},
      {"privacy mode on an old peer", zqh::DEFAULT_CONN, mac, "1.2.3", true, "privacy_mode_impl_mag", {}},
      {"virtual-display privacy on a Mac", zqh::DEFAULT_CONN, mac, "1.5.3", true, "privacy_mode_impl_virtual_display",
       {}},
      {"virtual-display privacy with the driver", zqh::DEFAULT_CONN, with_idd, "1.5.3", true,
       "privacy_mode_impl_virtual_display",
       {"toggle_virtual_display { on: true }", "toggle_virtual_display { display: 2 on: true }",
        R"(toggle_privacy_mode { impl_key: "privacy_mode_impl_virtual_display" on: true })"}},
  };
  for (const auto& c : cases) {
    SessionLoginState s;
    s.conn_type = c.type;
    s.profile.options["virtual-display"] = "0,x,2";
    s.profile.privacy_mode = c.privacy_mode;
    s.profile.options["privacy-mode-impl-key"] = c.impl_key;
    s.peer_info = peer_info(c.facts.platform.c_str(), c.version, "{}");
    std::vector<std::string> sent;
    for (const auto& msg : first_frame_restores(s, c.facts)) sent.push_back(msg.misc().ShortDebugString());
    EXPECT_EQ(sent, c.sent) << c.name;
  }
}

}  // namespace
}  // namespace vantor::client
