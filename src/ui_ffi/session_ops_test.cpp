// test-label: api
// Session operations whose answers follow from their inputs: mouse messages, the virtual
// display list, the size a display's texture keeps, and what every operation answers for a
// session id that no session holds.
#include "libs/zqh_common/src/config/peer_profile.h"
#include "src/keyboard/api.h"
#include "src/ui_ffi/operations.h"
#include "src/ui_ffi/session_ops.h"
#include "tests/fixtures/config_home.h"
#include "tests/fixtures/fake_keyboard_session.h"
#include "tests/fixtures/held_workers.h"
#include "tests/fixtures/port_capture.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>

namespace vantor::ui_ffi {
namespace {

using nlohmann::json;
using testkit::PortCapture;
using testkit::wire_calls::sync;
using testkit::wire_calls::uuid_list;
namespace wire_calls = testkit::wire_calls;
using namespace std::chrono_literals;

TEST(MouseMessage, KeysBecomeMaskCoordinatesAndModifiers) {
  struct Case {
    const char* msg;
    std::optional<MouseMessage> want;
  } cases[] = {
      {R"({"type":"down","buttons":"left","x":"10","y":"-4","ctrl":""})", MouseMessage{1, 0x08, 10, -4, false, true, false, false}},
      {R"({"type":"up","buttons":"right","alt":"x","shift":"y","command":"z"})", MouseMessage{2, 0x10, 0, 0, true, false, true, true}},
      {R"({"type":"wheel","buttons":"wheel","y":"-3"})", MouseMessage{3, 0x20, 0, -3, false, false, false, false}},
      {R"({"type":"trackpad","buttons":"back","x":"1"})", MouseMessage{4, 0x40, 1, 0, false, false, false, false}},
      {R"({"type":"move_relative","buttons":"forward"})", MouseMessage{5, 0x80, 0, 0, false, false, false, false}},
      {R"({"x":"abc"})", MouseMessage{}},
      {R"({})", MouseMessage{}},
      {R"({"type":"hover","buttons":"middle","x":"2147483648"})", MouseMessage{}},
      {R"({"x":1})", std::nullopt},
      {R"(["type"])", std::nullopt},
      {R"({"x":"1"} trailing)", std::nullopt},
  };
  for (const auto& c : cases) {
    auto got = parse_mouse_message(c.msg);
    ASSERT_EQ(got.has_value(), c.want.has_value()) << c.msg;
    if (!got) continue;
    EXPECT_EQ(std::tie(got->type, got->buttons, got->x, got->y, got->alt, got->ctrl, got->shift, got->command),
              std::tie(c.want->type, c.want->buttons, c.want->x, c.want->y, c.want->alt, c.want->ctrl, c.want->shift,
                       c.want->command))
        << c.msg;
  }
}

TEST(MouseMessage, RelativeModeMarkerIsCheckedBeforeItCounts) {
  testkit::LogCapture logs;
  struct Case {
    const char* msg;
    bool sent;
    bool mode_after;
    const char* warning;
  } cases[] = {
      {R"({"relative_mouse_mode":"1","type":"move_relative","x":"0","y":"0"})", true, true, nullptr},
      {R"({"relative_mouse_mode":"0"})", false, false, nullptr},
      {R"({"relative_mouse_mode":"Y","type":"move_relative","x":"3","y":"0"})", false, false,
       "relative_mouse_mode activation marker has non-zero coordinates: x=3, y=0. Dropping."},
      {R"({"relative_mouse_mode":"on","type":"move_relative","x":"0","y":"0","ctrl":""})", false, false,
       "relative_mouse_mode activation marker contains unexpected fields (buttons/alt/ctrl/shift/command). Dropping."},
      {R"({"relative_mouse_mode":"1","x":"0","y":"0"})", false, false,
       "relative_mouse_mode activation marker has invalid type: None, expected 'move_relative'. Dropping."},
      {R"({"relative_mouse_mode":"1","type":"down"})", false, false,
       "relative_mouse_mode activation marker has invalid type: Some(\"down\"), expected 'move_relative'. Dropping."},
  };
  for (const auto& c : cases) {
    keyboard::relative_mouse_active().store(false);
    logs.clear();
    auto got = parse_mouse_message(c.msg);
    EXPECT_EQ(got.has_value(), c.sent) << c.msg;
    if (got) { EXPECT_EQ(got->type, 5) << c.msg; }
    EXPECT_EQ(keyboard::relative_mouse_active().load(), c.mode_after) << c.msg;
    if (c.warning) { EXPECT_EQ(logs.count(c.warning), 1u) << c.msg; }
  }
  keyboard::relative_mouse_active().store(true);
  keyboard::exit_relative_mouse_armed().store(true);
  EXPECT_FALSE(parse_mouse_message(R"({"relative_mouse_mode":"off"})"));
  EXPECT_FALSE(keyboard::relative_mouse_active().load());
  EXPECT_FALSE(keyboard::exit_relative_mouse_armed().load());
}

// The mode the user interface reports is the one the keyboard grab reads: while it is on,
// Control+G asks the user interface to leave it and never reaches the peer.
TEST(MouseMessage, RelativeModeReachesTheKeyboardGrab) {
  using keytap::ListenerKey;
  using vantor::testing::key;
  vantor::testing::KeyboardRecordsReset reset;
  auto session = std::make_shared<vantor::testing::FakeKeyboardSession>(keyboard::SessionId{0, 7}, "Linux", "map");
  keyboard::add_session(session);
  keyboard::tap_input_source_active() = true;
  keyboard::wire_session_enter_or_leave(session->id(), true);
  auto control_g = [] {
    EXPECT_FALSE(keyboard::tap_grab_callback(key(ListenerKey::ControlLeft, true)));
    EXPECT_FALSE(keyboard::tap_grab_callback(key(ListenerKey::KeyG, true)));
    (void)keyboard::tap_grab_callback(key(ListenerKey::KeyG, false));
    (void)keyboard::tap_grab_callback(key(ListenerKey::ControlLeft, false));
  };
  const std::string g_down = "down: true chr: " + std::to_string(*keytap::listener_key_to_xorg_keycode(ListenerKey::KeyG));
  auto sent_g = [&] {
    for (const auto& e : session->sent()) {
      if (e.ShortDebugString().starts_with(g_down)) return true;
    }
    return false;
  };

  ASSERT_TRUE(parse_mouse_message(R"({"relative_mouse_mode":"1","type":"move_relative","x":"0","y":"0"})"));
  control_g();
  const json exit_request = {{"name", "exit_relative_mouse_mode"}, {"fields", json::object()}};
  EXPECT_EQ(session->pushed(), std::vector<json>{exit_request});
  EXPECT_FALSE(sent_g());

  // Off again: Control+G is an ordinary key for the peer.
  session->clear();
  EXPECT_FALSE(parse_mouse_message(R"({"relative_mouse_mode":"0"})"));
  control_g();
  EXPECT_TRUE(session->pushed().empty());
  EXPECT_TRUE(sent_g());
}

TEST(VirtualDisplays, TogglesKeepTheListAsThePeerExpectsIt) {
  struct Step {
    int32_t index;
    bool on;
    std::optional<std::string> after;  // nothing: unchanged
  };
  struct Case {
    const char* name;
    std::string start;
    std::vector<Step> steps;
  } cases[] = {
      {"on and off", "", {{2, true, ",2"}, {3, true, ",2,3"}, {2, false, ",3"}, {-1, false, ""}, {-1, false, std::nullopt}}},
      {"already on", ",2", {{2, true, std::nullopt}}},
      {"display 0 twice, then off", "", {{0, true, ",0"}, {0, true, ",0,0"}, {0, false, ",0"}}},
      {"display 0 off drops the last 0, not the last entry", ",0,3", {{0, false, ",3"}}},
      {"off when not listed", ",2", {{5, false, std::nullopt}}},
  };
  for (const auto& c : cases) {
    std::string value = c.start;
    for (const auto& s : c.steps) {
      auto next = toggle_virtual_display_parts(value, s.index, s.on);
      EXPECT_EQ(next, s.after) << c.name << ": " << s.index << (s.on ? " on" : " off") << " from \"" << value << "\"";
      if (next) value = *next;
    }
  }
}

// The virtual displays turned on are kept in the peer's file: a later change of another setting
// (which reloads the file) keeps them, and so does the next session to the peer.
TEST(VirtualDisplays, TheListIsStoredInThePeersFile) {
  testkit::TempConfigHome home;
  PortCapture::instance().clear();
  vantor_set_post_routine(&PortCapture::routine);
  const std::string peer = "virtual-display-peer";
  auto add = [&](uint8_t id) {
    return sync(wire_session_add_sync(uuid_list(id), wire_calls::text(peer), false, false, false, false, false,
                                      wire_calls::text(""), false, wire_calls::text(""), false, nullptr,
                                      wire_calls::text("")));
  };
  auto done = [](int64_t port) { return PortCapture::instance().wait(port, 5s, [](auto& p) { return !p.empty(); }); };
  ASSERT_EQ(add(0x68), json::array({"", true}));
  wire_session_toggle_virtual_display(9150, uuid_list(0x68), 2, true);
  ASSERT_TRUE(done(9150));
  wire_session_set_view_style(9151, uuid_list(0x68), wire_calls::text("adaptive"));
  ASSERT_TRUE(done(9151));
  const auto stored = zqh_common::config::PeerProfile::load(peer);
  EXPECT_EQ(stored.options.count("virtual-display") ? stored.options.at("virtual-display") : "(none)", ",2");
  EXPECT_EQ(stored.view_style, "adaptive");
  wire_session_close(9152, uuid_list(0x68));
  ASSERT_TRUE(done(9152));

  ASSERT_EQ(add(0x69), json::array({"", true}));
  wire_session_get_option(9153, uuid_list(0x69), wire_calls::text("virtual-display"));
  ASSERT_TRUE(done(9153));
  EXPECT_EQ(PortCapture::instance().posts(9153), std::vector<json>{json::array({0, ",2"})});
  wire_session_close(9154, uuid_list(0x69));
  ASSERT_TRUE(done(9154));
}

TEST(UnknownSession, OperationsAnswerTheirDefaults) {
  testkit::TempConfigHome home;
  PortCapture::instance().clear();
  vantor_set_post_routine(&PortCapture::routine);
  const uint8_t nobody = 0xee;
  EXPECT_EQ(sync(wire_session_get_rgba_size(uuid_list(nobody), 0)), json::array({0, true}));
  EXPECT_EQ(sync(wire_session_get_conn_session_id(uuid_list(nobody))), json::array({"", true}));
  EXPECT_EQ(sync(wire_session_get_common(uuid_list(nobody), wire_calls::text("login_method"), wire_calls::text(""))),
            json::array({nullptr, true}));
  EXPECT_EQ(sync(wire_will_session_close_close_session(uuid_list(nobody))), json::array({false, true}));
  EXPECT_EQ(sync(wire_session_get_is_recording(uuid_list(nobody))), json::array({false, true}));
  EXPECT_EQ(sync(wire_session_next_rgba(uuid_list(nobody), 0)), json::array({nullptr, true}));
  const std::string text = "eeeeeeee-eeee-eeee-eeee-eeeeeeeeeeee";
  EXPECT_EQ(session_get_rgba(text.c_str(), 0), nullptr);
  EXPECT_EQ(session_get_rgba(nullptr, 0), nullptr);
  EXPECT_EQ(session_get_rgba("not a uuid", 0), nullptr);
  wire_session_get_platform(9001, uuid_list(nobody), true);
  wire_session_send_mouse(9002, uuid_list(nobody), wire_calls::text(R"({"type":"down"})"));
  wire_session_handle_screenshot(9003, uuid_list(nobody), wire_calls::text("0"));
  wire_session_start(9004, uuid_list(nobody), wire_calls::text("peer-x"));
  ASSERT_TRUE(PortCapture::instance().wait_total(4, 5s));
  EXPECT_EQ(PortCapture::instance().posts(9001), std::vector<json>{json::array({0, ""})});
  EXPECT_EQ(PortCapture::instance().posts(9002), std::vector<json>{json::array({0, nullptr})});
  EXPECT_EQ(PortCapture::instance().posts(9003), std::vector<json>{json::array({0, "No cached screenshot"})});
  EXPECT_EQ(PortCapture::instance().posts(9004),
            std::vector<json>{json::array({1, "RESULT_ERROR",
                                           "No session with peer id peer-x, session id: " + text, nullptr})});
}

TEST(AddSession, ASecondAddOfOneIdIsAFailureText) {
  testkit::TempConfigHome home;
  PortCapture::instance().clear();
  vantor_set_post_routine(&PortCapture::routine);
  auto add = [&] {
    return sync(wire_session_add_sync(uuid_list(0x61), wire_calls::text("ops-peer"), false, false, false, false, false,
                                      wire_calls::text(""), false, wire_calls::text(""), false, nullptr, wire_calls::text("")));
  };
  EXPECT_EQ(add(), json::array({"", true}));
  EXPECT_EQ(add(), json::array({"Failed to add session with id ops-peer, same session id is found", true}));
  EXPECT_EQ(sync(wire_peer_get_sessions_count(wire_calls::text("ops-peer"), 0)), json::array({1, true}));
  const int key = sync(wire_get_next_texture_key())[0].get<int>();
  EXPECT_GE(key, 1);
  EXPECT_EQ(sync(wire_get_next_texture_key()), json::array({key + 1, true}));
  wire_session_close(9100, uuid_list(0x61));
  ASSERT_TRUE(PortCapture::instance().wait(9100, 5s, [](auto& p) { return !p.empty(); }));
  EXPECT_EQ(sync(wire_peer_get_sessions_count(wire_calls::text("ops-peer"), 0)), json::array({0, true}));
}

// The administrator's terminal mark is meant for the one terminal session added after it was set.
TEST(AddSession, TheTerminalAdminMarkServesOneTerminalSession) {
  testkit::TempConfigHome home;
  PortCapture::instance().clear();
  vantor_set_post_routine(&PortCapture::routine);
  auto add_terminal = [&](uint8_t id, const char* peer) {
    EXPECT_EQ(sync(wire_session_add_sync(uuid_list(id), wire_calls::text(peer), false, false, false, false, true,
                                         wire_calls::text(""), false, wire_calls::text(""), false, nullptr,
                                         wire_calls::text(""))),
              json::array({"", true}));
    auto ref = ui_session_interface::get_session_by_session_id(*wire::SessionId::decode(uuid_list(id)));
    EXPECT_TRUE(ref);
    return ref && ref->session->read([](const client::SessionLoginState& s) { return s.terminal_admin; });
  };
  setenv("IS_TERMINAL_ADMIN", "Y", 1);
  EXPECT_TRUE(add_terminal(0x63, "admin-terminal-peer"));
  EXPECT_EQ(std::getenv("IS_TERMINAL_ADMIN"), nullptr);
  EXPECT_FALSE(add_terminal(0x64, "other-terminal-peer"));
  unsetenv("IS_TERMINAL_ADMIN");
  for (uint8_t id : {0x63, 0x64}) {
    wire_session_close(9120 + id, uuid_list(id));
    ASSERT_TRUE(PortCapture::instance().wait(9120 + id, 5s, [](auto& p) { return !p.empty(); }));
  }
}

// A second window of a peer opens with the first one's connection token: the session logs in
// with its password and session ID; the login method asks the peer's user to accept.
TEST(AddSession, TheConnectionTokenAndLoginMethodReachTheSession) {
  testkit::TempConfigHome home;
  PortCapture::instance().clear();
  vantor_set_post_routine(&PortCapture::routine);
  const std::string token = R"({"password":[7,8],"password_source":{"SharedAb":"pw"},"session_id":99})";
  EXPECT_EQ(sync(wire_session_add_sync(uuid_list(0x62), wire_calls::text("token-peer"), false, false, false, false, false,
                                       wire_calls::text(""), false, wire_calls::text(""), false, wire_calls::text(token),
                                       wire_calls::text("request-approval"))),
            json::array({"", true}));
  EXPECT_EQ(sync(wire_session_get_conn_token(uuid_list(0x62))), json::array({token, true}));
  EXPECT_EQ(sync(wire_session_get_conn_session_id(uuid_list(0x62))), json::array({"99", true}));
  auto ref = ui_session_interface::get_session_by_session_id(*wire::SessionId::decode(uuid_list(0x62)));
  ASSERT_TRUE(ref);
  EXPECT_TRUE(ref->session->read([](const client::SessionLoginState& s) { return s.request_approval; }));
  // A window opened from this one asks for the same login method.
  EXPECT_EQ(sync(wire_session_get_common_sync(uuid_list(0x62), wire_calls::text("login_method"), wire_calls::text(""))),
            json::array({"request-approval", true}));
  wire_session_get_remember(9110, uuid_list(0x62));
  wire_session_get_remember(9111, uuid_list(0xee));
  ASSERT_TRUE(PortCapture::instance().wait_total(2, 5s));
  EXPECT_EQ(PortCapture::instance().posts(9110), std::vector<json>{json::array({0, false})});
  EXPECT_EQ(PortCapture::instance().posts(9111), std::vector<json>{json::array({0, nullptr})});
  EXPECT_EQ(sync(wire_session_get_conn_token(uuid_list(0xee))), json::array({nullptr, true}));
  wire_session_close(9112, uuid_list(0x62));
  ASSERT_TRUE(PortCapture::instance().wait(9112, 5s, [](auto& p) { return !p.empty(); }));
  // A session that logs in with its password asks for no login method.
  EXPECT_EQ(sync(wire_session_add_sync(uuid_list(0x65), wire_calls::text("password-peer"), false, false, false, false,
                                       false, wire_calls::text(""), false, wire_calls::text("pw"), false, nullptr,
                                       wire_calls::text(""))),
            json::array({"", true}));
  EXPECT_EQ(sync(wire_session_get_common_sync(uuid_list(0x65), wire_calls::text("login_method"), wire_calls::text(""))),
            json::array({"", true}));
  wire_session_close(9113, uuid_list(0x65));
  ASSERT_TRUE(PortCapture::instance().wait(9113, 5s, [](auto& p) { return !p.empty(); }));
}

// Two windows show display 0 of one peer. The second asks the frame's length; the first gives
// the frame back and a smaller frame (a lower resolution) is stored: the second window would
// wrap it with the length of the frame before, so it is not lent.
TEST(FrameLending, AWindowIsLentOnlyAFrameOfTheLengthItWasTold) {
  testkit::TempConfigHome home;
  PortCapture::instance().clear();
  vantor_set_post_routine(&PortCapture::routine);
  for (uint8_t id : {0x71, 0x72}) {
    ASSERT_EQ(sync(wire_session_add_sync(uuid_list(id), wire_calls::text("frames-peer"), false, false, false, false,
                                         false, wire_calls::text(""), false, wire_calls::text(""), false, nullptr,
                                         wire_calls::text(""))),
              json::array({"", true}));
  }
  auto ref = ui_session_interface::get_session_by_session_id(*wire::SessionId::decode(uuid_list(0x71)));
  ASSERT_TRUE(ref);
  ref->sink->write_views([](ui_session_interface::ViewMap& views) {
    int64_t port = 9230;
    for (auto& [id, view] : views) {
      view.displays = {0};
      view.stream = ui_ffi::PortSink{port++};
    }
  });
  const std::string first = "71717171-7171-7171-7171-717171717171", second = "72727272-7272-7272-7272-727272727272";
  auto store = [&](size_t width, size_t height) {
    grabix::RgbImage image{std::vector<uint8_t>(width * height * 4, 0x5a), width, height, grabix::RgbLayout::Bgra, 1};
    ref->sink->on_rgba(0, image);
  };
  store(64, 32);
  EXPECT_EQ(sync(wire_session_get_rgba_size(uuid_list(0x72), 0)), json::array({64 * 32 * 4, true}));
  ASSERT_NE(session_get_rgba(first.c_str(), 0), nullptr);
  (void)sync(wire_session_next_rgba(uuid_list(0x71), 0));
  store(16, 8);
  EXPECT_EQ(session_get_rgba(second.c_str(), 0), nullptr) << "lent a frame shorter than the length it was told";

  // Asked again, the length is the stored frame's and the frame is lent.
  EXPECT_EQ(sync(wire_session_get_rgba_size(uuid_list(0x72), 0)), json::array({16 * 8 * 4, true}));
  EXPECT_NE(session_get_rgba(second.c_str(), 0), nullptr);
  (void)sync(wire_session_next_rgba(uuid_list(0x72), 0));
  for (uint8_t id : {0x71, 0x72}) {
    wire_session_close(9130 + id, uuid_list(id));
    ASSERT_TRUE(PortCapture::instance().wait(9130 + id, 5s, [](auto& p) { return !p.empty(); }));
  }
}

// The window tells the core each new size of a display as the peer's display changes, without
// waiting for the answer: the texture keeps the size told last, also when slow calls held every
// worker while the sizes were queued, and the frames of that size are shown.
TEST(FrameSize, TheSizeToldLastIsTheTexturesSize) {
  testkit::TempConfigHome home;
  PortCapture::instance().clear();
  vantor_set_post_routine(&PortCapture::routine);
  constexpr uint8_t id = 0x73;
  ASSERT_EQ(sync(wire_session_add_sync(uuid_list(id), wire_calls::text("sizes-peer"), false, false, false, false, false,
                                       wire_calls::text(""), false, wire_calls::text(""), false, nullptr,
                                       wire_calls::text(""))),
            json::array({"", true}));
  auto ref = ui_session_interface::get_session_by_session_id(*wire::SessionId::decode(uuid_list(id)));
  ASSERT_TRUE(ref);
  auto renderer = ref->sink->read_views([&](const ui_session_interface::ViewMap& views) {
    return views.begin()->second.renderer;
  });
  (void)sync(wire_session_register_pixelbuffer_texture(uuid_list(id), 0, 1));
  constexpr int kRounds = 20, kSizesPerRound = 8;
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE(round);
    ASSERT_TRUE(testkit::call_while_workers_held(kSizesPerRound, [&](int64_t port, int n) {
      wire_session_set_size(port, uuid_list(id), 0, 100 + n + 1, 50 + round);
    }));
    const size_t width = 100 + kSizesPerRound, height = 50 + round;
    const std::vector<uint8_t> pixels(width * height * 4);
    EXPECT_TRUE(renderer->on_rgba(0, {pixels.data(), pixels.size(), width, height, 1})) << "a frame of the last size";
  }
  wire_session_close(9140, uuid_list(id));
  ASSERT_TRUE(PortCapture::instance().wait(9140, 5s, [](auto& p) { return !p.empty(); }));
}

}  // namespace
}  // namespace vantor::ui_ffi

namespace vantor::ui_ffi {
namespace {

// The cached screenshot: copying without a clipboard keeps it, saving writes it and empties the
// cache, a copy goes through the installed writer.
TEST(Screenshot, SavedOnceThenGone) {
  testkit::TempConfigHome home;
  PortCapture::instance().clear();
  vantor_set_post_routine(&PortCapture::routine);
  auto handle = [](int64_t port, const std::string& action) {
    wire_session_handle_screenshot(port, uuid_list(1), wire_calls::text(action));
    EXPECT_TRUE(PortCapture::instance().wait(port, 5s, [](auto& p) { return !p.empty(); }));
    return PortCapture::instance().posts(port).at(0);
  };
  client::store_screenshot("\x89PNG-bytes");
  set_screenshot_clipboard_writer(nullptr);
  EXPECT_EQ(handle(9200, "1"), json::array({0, "The clipboard is not available"}));
  const auto path = home.root() / "shot.png";
  EXPECT_EQ(handle(9201, "0:" + path.string()), json::array({0, ""}));
  std::ifstream saved(path, std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(saved), {}), "\x89PNG-bytes");
  EXPECT_EQ(handle(9202, "0:" + path.string()), json::array({0, "No cached screenshot"}));

  std::vector<zqh::Clipboard> copied;
  set_screenshot_clipboard_writer([&](const zqh::Clipboard& c) { copied.push_back(c); });
  client::store_screenshot("png-2");
  EXPECT_EQ(handle(9203, "1"), json::array({0, ""}));
  ASSERT_EQ(copied.size(), 1u);
  EXPECT_EQ(copied[0].format(), zqh::ImagePng);
  set_screenshot_clipboard_writer(nullptr);
}

}  // namespace
}  // namespace vantor::ui_ffi
