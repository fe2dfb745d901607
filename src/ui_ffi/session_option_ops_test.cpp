// test-label: api
// Session options and view settings: what a toggle stores and tells the peer, the messages of
// image quality and frame rate, and the operations through the exports on a registered
// session (the peer's file, the UI's settings, the keyboard-mode checks, unknown sessions).
#include "libs/zqh_common/src/config/local_config.h"
#include "libs/zqh_common/src/config/peer_profile.h"
#include "src/client/clipboard_sync.h"
#include "src/ui_ffi/operations.h"
#include "src/ui_ffi/session_ops.h"
#include "src/ui_session_interface/registry.h"
#include "tests/fixtures/config_home.h"
#include "tests/fixtures/port_capture.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>

namespace vantor::ui_ffi {
namespace {

using nlohmann::json;
using testkit::PortCapture;
using zqh_common::config::PeerProfile;
using namespace std::chrono_literals;
using O = zqh::OptionMessage;

// The line of the peer's file that holds `key` (the reader holds some numbers to a range; the
// file keeps what was written).
std::string stored_line(const PeerProfile&, const std::string& key) {
  std::ifstream in(PeerProfile::path("option-peer"));
  for (std::string line; std::getline(in, line);) {
    if (line.starts_with(key + " ") || line.starts_with("\"" + key + "\" ")) return line;
  }
  return "";
}

ui_session_interface::SessionId usi_id(uint8_t n) {
  ui_session_interface::SessionId id;
  id.bytes.fill(n);
  return id;
}

client::SessionLoginState state_for(const std::string& peer) {
  client::SessionLoginState s;
  s.peer_id = peer;
  s.profile = PeerProfile::load(peer);
  return s;
}

TEST(ToggleOption, StoresTheFieldAndTellsThePeer) {
  testkit::TempConfigHome home;
  struct Case {
    const char* name;
    std::function<void(PeerProfile&)> before;  // stored first
    std::optional<std::string> want;            // OptionMessage text form; nothing: no message
    std::function<bool(const PeerProfile&)> stored;
  } cases[] = {
      {"show-remote-cursor", nullptr, "show_remote_cursor: Yes", [](auto& p) { return p.show_remote_cursor; }},
      {"enable-file-copy-paste", [](auto& p) { p.enable_file_copy_paste = true; }, "enable_file_transfer: No",
       [](auto& p) { return !p.enable_file_copy_paste; }},
      {"allow_swap_key", nullptr, "", [](auto& p) { return p.allow_swap_key; }},
      {"privacy-mode", [](auto& p) { p.privacy_mode = true; }, "privacy_mode: No", [](auto& p) { return p.privacy_mode; }},
      {"view-only", nullptr,
       "lock_after_session_end: No show_remote_cursor: Yes disable_clipboard: Yes enable_file_transfer: No "
       "disable_keyboard: Yes",
       [](auto& p) { return p.view_only; }},
      {"view-only",
       [](auto& p) {
         p.view_only = true;
         p.enable_file_copy_paste = false;
         p.disable_clipboard = true;
         p.show_my_cursor = true;
       },
       "lock_after_session_end: No show_remote_cursor: No disable_clipboard: Yes enable_file_transfer: No "
       "disable_keyboard: No show_my_cursor: No",
       [](auto& p) { return !p.view_only && !p.show_my_cursor; }},
      {"foo", nullptr, std::nullopt, [](auto& p) { return p.options.at("foo") == "Y"; }},
      {"foo", [](auto& p) { p.options["foo"] = "x"; }, std::nullopt, [](auto& p) { return !p.options.contains("foo"); }},
      {"foo", [](auto& p) { p.options["foo"] = ""; }, std::nullopt, [](auto& p) { return p.options.at("foo") == "Y"; }},
  };
  int n = 0;
  for (const auto& c : cases) {
    const std::string peer = "toggle-" + std::to_string(n++);
    PeerProfile start = PeerProfile::load(peer);
    if (c.before) c.before(start);
    PeerProfile::store(start, peer);
    auto s = state_for(peer);
    auto msg = s.toggle_option(c.name);
    ASSERT_EQ(msg.has_value(), c.want.has_value()) << c.name;
    if (msg) { EXPECT_EQ(msg->misc().option().ShortDebugString(), *c.want) << c.name; }
    EXPECT_TRUE(c.stored(PeerProfile::load(peer))) << c.name;
    EXPECT_EQ(s.profile, PeerProfile::load(peer)) << c.name << ": the copy is what was stored";
  }
}

TEST(ToggleOption, BlockInputOnlyTellsThePeer) {
  testkit::TempConfigHome home;
  auto s = state_for("blocker");
  EXPECT_EQ(s.toggle_option("block-input")->misc().option().block_input(), O::Yes);
  EXPECT_EQ(s.toggle_option("unblock-input")->misc().option().block_input(), O::No);
  EXPECT_FALSE(PeerProfile::exists("blocker"));
}

TEST(ImageQuality, MessagesInOrderAndTheFrameRateFallsBack) {
  testkit::TempConfigHome home;
  struct Case {
    const char* quality;
    std::optional<int32_t> fps;
    std::vector<std::string> want;
    std::optional<int32_t> fps_after;
  } cases[] = {
      {"custom", 60, {}, 60},
      {"best", 60, {"image_quality: Best", "custom_fps: 30"}, 30},
      {"low", 30, {"image_quality: Low"}, 30},
      {"balanced", std::nullopt, {"image_quality: Balanced"}, std::nullopt},
      {"sharp", 45, {"custom_fps: 30"}, 30},
  };
  for (const auto& c : cases) {
    auto s = state_for("quality");
    s.save_option("custom-fps", "60");
    s.custom_fps = c.fps;
    std::vector<std::string> got;
    for (auto& m : image_quality_messages(s, c.quality)) got.push_back(m.misc().option().ShortDebugString());
    EXPECT_EQ(got, c.want) << c.quality;
    EXPECT_EQ(s.custom_fps, c.fps_after) << c.quality;
    const auto stored = PeerProfile::load("quality");
    EXPECT_EQ(stored.image_quality, c.quality);
    EXPECT_EQ(stored.options.at("custom-fps"), "60") << c.quality << ": the saved frame rate stays";
  }
}

TEST(ImageQuality, CustomQualityAndFrameRateAreStoredAndSent) {
  testkit::TempConfigHome home;
  auto s = state_for("custom");
  EXPECT_EQ(s.set_custom_image_quality(50)->misc().option().custom_image_quality(), 12800);
  EXPECT_EQ(PeerProfile::load("custom").image_quality, "custom");
  EXPECT_EQ(PeerProfile::load("custom").custom_image_quality, std::vector<int32_t>{50});
  // 2^23 × 256 does not fit: refused, nothing stored.
  EXPECT_FALSE(s.set_custom_image_quality(1 << 23));
  EXPECT_FALSE(s.set_custom_image_quality(-(1 << 23) - 1));
  EXPECT_EQ(s.set_custom_image_quality(-(1 << 23))->misc().option().custom_image_quality(), INT32_MIN);
  s.set_custom_image_quality(70);
  EXPECT_EQ(PeerProfile::load("custom").custom_image_quality, std::vector<int32_t>{70});

  EXPECT_EQ(s.set_custom_fps(45, true).misc().option().ShortDebugString(), "custom_fps: 45");
  EXPECT_EQ(s.custom_fps, 45);
  EXPECT_EQ(PeerProfile::load("custom").options.at("custom-fps"), "45");
  s.set_custom_fps(20, false);
  EXPECT_EQ(s.custom_fps, 20);
  EXPECT_EQ(PeerProfile::load("custom").options.at("custom-fps"), "45");
}

using namespace testkit::wire_calls;

class OptionOps : public ::testing::Test {
 public:
  int64_t next() { return port_++; }

 protected:
  void SetUp() override {
    PortCapture::instance().clear();
    vantor_set_post_routine(&PortCapture::routine);
    ASSERT_EQ(sync(wire_session_add_sync(uuid_list(kId), text(kPeer), false, false, false, false, false, text(""),
                                         false, text(""), false, nullptr, text(""))),
              json::array({"", true}));
  }
  void TearDown() override {
    reply(next(), [](int64_t p) { wire_session_close(p, uuid_list(kId)); });
  }

  static constexpr uint8_t kId = 0x71;
  static constexpr uint8_t kNobody = 0xef;
  static constexpr const char* kPeer = "option-peer";
  testkit::TempConfigHome home_;
  int64_t port_ = 12000;
};

TEST_F(OptionOps, ViewSettingsAreStoredUncheckedAndReadBack) {
  struct Case {
    const char* what;
    std::function<void(int64_t, wire_uint_8_list*)> set;
    std::function<json(OptionOps&)> get;
    json want;
    std::function<json(const PeerProfile&)> stored;
    json stored_want;
  } cases[] = {
      {"view style", [](int64_t p, auto* id) { wire_session_set_view_style(p, id, text("stretch")); },
       [](OptionOps& t) { return reply(t.next(), [](int64_t p) { wire_session_get_view_style(p, uuid_list(kId)); }); },
       json::array({0, "stretch"}), [](auto& p) { return json(p.view_style); }, "stretch"},
      {"edge thickness", [](int64_t p, auto* id) { wire_session_set_edge_scroll_edge_thickness(p, id, 500); },
       [](OptionOps& t) {
         return reply(t.next(), [](int64_t p) { wire_session_get_edge_scroll_edge_thickness(p, uuid_list(kId)); });
       },
       json::array({0, 500}), [](auto& p) { return json(stored_line(p, "edge_scroll_edge_thickness")); }, "edge_scroll_edge_thickness = 500"},
      {"trackpad speed", [](int64_t p, auto* id) { wire_session_set_trackpad_speed(p, id, 7); },
       [](OptionOps& t) { return reply(t.next(), [](int64_t p) { wire_session_get_trackpad_speed(p, uuid_list(kId)); }); },
       json::array({0, 7}), [](auto& p) { return json(stored_line(p, "trackpad-speed")); }, "trackpad-speed = 7"},
      {"reverse wheel", [](int64_t p, auto* id) { wire_session_set_reverse_mouse_wheel(p, id, text("Y")); },
       [](OptionOps&) { return sync(wire_session_get_reverse_mouse_wheel_sync(uuid_list(kId))); },
       json::array({"Y", true}), [](auto& p) { return json(p.reverse_mouse_wheel); }, "Y"},
      {"individual windows",
       [](int64_t p, auto* id) { wire_session_set_displays_as_individual_windows(p, id, text("N")); },
       [](OptionOps&) { return sync(wire_session_get_displays_as_individual_windows(uuid_list(kId))); },
       json::array({"N", true}), [](auto& p) { return json(p.displays_as_individual_windows); }, "N"},
      {"custom quality", [](int64_t p, auto* id) { wire_session_set_custom_image_quality(p, id, 50); },
       [](OptionOps& t) {
         return reply(t.next(), [](int64_t p) { wire_session_get_custom_image_quality(p, uuid_list(kId)); });
       },
       json::array({0, json::array({50})}), [](auto& p) { return json(p.custom_image_quality); }, json::array({50})},
      {"keyboard mode", [](int64_t p, auto* id) { wire_session_set_keyboard_mode(p, id, text("nonsense")); },
       [](OptionOps& t) { return reply(t.next(), [](int64_t p) { wire_session_get_keyboard_mode(p, uuid_list(kId)); }); },
       json::array({0, "legacy"}), [](auto& p) { return json(p.keyboard_mode); }, "nonsense"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(reply(next(), [&](int64_t p) { c.set(p, uuid_list(kId)); }), json::array({0, nullptr})) << c.what;
    EXPECT_EQ(c.get(*this), c.want) << c.what;
    // Stored in the peer's file as given (the keyboard mode too, though it falls back on reading).
    EXPECT_EQ(c.stored(PeerProfile::load(kPeer)), c.stored_want) << c.what;
  }
}

TEST_F(OptionOps, PeerAndUiOptions) {
  auto get_peer = [&](const char* name) {
    return reply(next(), [&](int64_t p) { wire_session_get_peer_option(p, uuid_list(kId), text(name)); });
  };
  reply(next(), [](int64_t p) { wire_session_peer_option(p, uuid_list(kId), text("codec-preference"), text("vp9")); });
  EXPECT_EQ(get_peer("codec-preference"), json::array({0, "vp9"}));
  reply(next(), [](int64_t p) { wire_session_peer_option(p, uuid_list(kId), text("codec-preference"), text("")); });
  EXPECT_EQ(PeerProfile::load(kPeer).options.at("codec-preference"), "") << "an empty value is kept, not removed";

  // A plain option toggled through the export: set, read as on, then removed.
  auto get_toggle = [&] {
    return reply(next(), [](int64_t p) { wire_session_get_toggle_option(p, uuid_list(kId), text("my-flag")); });
  };
  reply(next(), [](int64_t p) { wire_session_toggle_option(p, uuid_list(kId), text("my-flag")); });
  EXPECT_EQ(get_toggle(), json::array({0, true}));
  reply(next(), [](int64_t p) { wire_session_toggle_option(p, uuid_list(kId), text("my-flag")); });
  EXPECT_EQ(get_toggle(), json::array({0, false}));

  auto get_ui = [&] { return reply(next(), [](int64_t p) { wire_session_get_ui_option(p, uuid_list(kId), text("zoom")); }); };
  reply(next(), [](int64_t p) { wire_session_set_ui_option(p, uuid_list(kId), text("zoom"), text("1.5")); });
  EXPECT_EQ(get_ui(), json::array({0, "1.5"}));
  EXPECT_EQ(PeerProfile::load(kPeer).ui_options.at("zoom"), "1.5");
  reply(next(), [](int64_t p) { wire_session_set_ui_option(p, uuid_list(kId), text("zoom"), text("")); });
  EXPECT_EQ(get_ui(), json::array({0, ""}));
  EXPECT_FALSE(PeerProfile::load(kPeer).ui_options.contains("zoom"));
}

// The clipboard toggles recompute the process's clipboard needs for a connected session.
TEST_F(OptionOps, ClipboardTogglesRecomputeTheProcessesNeeds) {
  auto ref = ui_session_interface::get_session_by_session_id(usi_id(kId));
  ASSERT_TRUE(ref);
  ref->session->set_connection_state(0, client::ConnectionState::Connected);
  auto& clip = client::ClientClipboard::process();
  clip.add_session(ref->session);
  clip.update_text_clipboard_required();
  clip.update_file_clipboard_required();
  auto toggle = [&](const char* name) {
    reply(next(), [&](int64_t p) { wire_session_toggle_option(p, uuid_list(kId), text(name)); });
    return std::make_pair(clip.text_clipboard_required(), clip.file_clipboard_required());
  };
  ASSERT_TRUE(clip.text_clipboard_required());
  const bool files = clip.file_clipboard_required();
  EXPECT_EQ(toggle("enable-file-copy-paste"), std::make_pair(true, !files));
  if (files) { EXPECT_EQ(toggle("enable-file-copy-paste"), std::make_pair(true, true)); }
  EXPECT_EQ(toggle("disable-clipboard"), std::make_pair(false, true));
  EXPECT_EQ(toggle("disable-clipboard"), std::make_pair(true, true));
  EXPECT_EQ(toggle("view-only"), std::make_pair(false, false));
  EXPECT_EQ(toggle("view-only"), std::make_pair(true, true));
  clip.remove_session(ref->session.get());
  clip.update_text_clipboard_required();
  clip.update_file_clipboard_required();
}

TEST_F(OptionOps, LocalSettingsStoreOnlyChanges) {
  auto local_file = [&]() -> std::optional<std::filesystem::path> {
    for (auto& e : std::filesystem::recursive_directory_iterator(home_.root())) {
      if (e.path().filename().string().find("_local") != std::string::npos) return e.path();
    }
    return std::nullopt;
  };
  reply(next(), [](int64_t p) { wire_set_local_ui_option(p, text("theme"), text("dark")); });
  EXPECT_EQ(sync(wire_get_local_ui_option(text("theme"))), json::array({"dark", true}));
  auto path = local_file();
  ASSERT_TRUE(path);
  std::filesystem::remove(*path);
  reply(next(), [](int64_t p) { wire_set_local_ui_option(p, text("theme"), text("dark")); });
  reply(next(), [](int64_t p) { wire_set_local_ui_option(p, text("absent"), text("")); });
  EXPECT_FALSE(std::filesystem::exists(*path)) << "the same value again stores nothing";
  reply(next(), [](int64_t p) { wire_set_local_ui_option(p, text("theme"), text("")); });
  EXPECT_TRUE(std::filesystem::exists(*path));
  EXPECT_EQ(sync(wire_get_local_ui_option(text("theme"))), json::array({"", true}));

  reply(next(), [](int64_t p) { wire_set_local_kb_layout_type(p, text("ISO")); });
  EXPECT_EQ(sync(wire_get_local_kb_layout_type()), json::array({"ISO", true}));
}

TEST_F(OptionOps, KeyboardModeSupportFollowsPeerVersionAndPlatform) {
  auto ref = find_session(usi_id(kId));
  ASSERT_TRUE(ref);
  auto peer = [&](const char* version, const char* platform) {
    zqh::PeerInfo info;
    info.set_version(version);
    ref->sink->set_peer_info(info);
    ref->session->write([&](client::SessionLoginState& s) { s.profile.info.platform = platform; });
  };
  struct Case {
    const char* version;
    const char* platform;
    const char* mode;
    bool want;
  } cases[] = {
      {"1.3.0", "Linux", "Map", false}, {"1.3.0", "android", "map", false}, {"1.3.0", "Android", "translate", true},
      {"1.1.9", "Linux", "legacy", true}, {"1.1.9", "Linux", "translate", false}, {"1.2.0", "Linux", "auto", true},
  };
  for (const auto& c : cases) {
    peer(c.version, c.platform);
    EXPECT_EQ(sync(wire_session_is_keyboard_mode_supported(uuid_list(kId), text(c.mode))), json::array({c.want, true}))
        << c.version << " " << c.platform << " " << c.mode;
  }
  peer("1.3.0", "Linux");
  reply(next(), [](int64_t p) { wire_session_set_keyboard_mode(p, uuid_list(kId), text("map")); });
  EXPECT_EQ(reply(next(), [](int64_t p) { wire_session_get_keyboard_mode(p, uuid_list(kId)); }), json::array({0, "map"}));
  peer("1.1.0", "Linux");
  EXPECT_EQ(reply(next(), [](int64_t p) { wire_session_get_keyboard_mode(p, uuid_list(kId)); }),
            json::array({0, "legacy"}));
}

TEST_F(OptionOps, OutOfRangeCustomQualityIsAnError) {
  EXPECT_EQ(reply(next(), [](int64_t p) { wire_session_set_custom_image_quality(p, uuid_list(kId), 1 << 24); }),
            json::array({1, "RESULT_ERROR", "custom image quality 16777216 is out of range", nullptr}));
  EXPECT_TRUE(PeerProfile::load(kPeer).custom_image_quality != std::vector<int32_t>{1 << 24});
}

TEST_F(OptionOps, UnknownSessionAnswersDefaultsAndStoresNothing) {
  EXPECT_EQ(reply(next(), [](int64_t p) { wire_session_get_view_style(p, uuid_list(kNobody)); }), json::array({0, nullptr}));
  EXPECT_EQ(reply(next(), [](int64_t p) { wire_session_get_peer_option(p, uuid_list(kNobody), text("x")); }),
            json::array({0, ""}));
  EXPECT_EQ(sync(wire_session_get_toggle_option_sync(uuid_list(kNobody), text("view-only"))), json::array({false, true}));
  EXPECT_EQ(sync(wire_session_get_audit_server_sync(uuid_list(kNobody), text("conn"))), json::array({"", true}));
  EXPECT_EQ(sync(wire_session_get_common_sync(uuid_list(kNobody), text("login_method"), text(""))),
            json::array({nullptr, true}));
  const auto before = PeerProfile::peer_files(std::nullopt).size();
  reply(next(), [](int64_t p) { wire_session_set_view_style(p, uuid_list(kNobody), text("x")); });
  reply(next(), [](int64_t p) { wire_session_toggle_option(p, uuid_list(kNobody), text("view-only")); });
  reply(next(), [](int64_t p) { wire_session_set_image_quality(p, uuid_list(kNobody), text("best")); });
  EXPECT_EQ(PeerProfile::peer_files(std::nullopt).size(), before);
  // A known session without an account login has no audit server either.
  EXPECT_EQ(sync(wire_session_get_audit_server_sync(uuid_list(kId), text("conn"))), json::array({"", true}));
  EXPECT_EQ(sync(wire_session_get_common_sync(uuid_list(kId), text("other"), text(""))), json::array({"", true}));
}

}  // namespace
}  // namespace vantor::ui_ffi
