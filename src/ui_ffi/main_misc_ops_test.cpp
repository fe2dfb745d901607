// test-label: api
// The main window's platform and miscellaneous exports through the C boundary: fixed and
// derived answers, the hard settings they obey, the recordings folder, the theme broadcast
// that skips the main and connection-manager windows.
#include "libs/zqh_common/src/config/local_config.h"
#include "libs/zqh_common/src/config/options.h"
#include "src/client/recordings_folder.h"
#include "src/platform/linux/cursor.h"
#include "src/ui_ffi/main_misc.h"
#include "src/ui_ffi/operations.h"
#include "src/ui_ffi/session_ops.h"
#include "tests/fixtures/child_process.h"
#include "tests/fixtures/ci.h"
#include "tests/fixtures/config_home.h"
#include "tests/fixtures/port_capture.h"
#include "tests/fixtures/test_main.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>

namespace vantor::ui_ffi {
namespace {

using nlohmann::json;
using testkit::PortCapture;
using namespace std::chrono_literals;
using namespace testkit::wire_calls;
namespace cfg = zqh_common::config;
namespace fs = std::filesystem;

json value_of(const json& sync_answer) { return sync_answer.at(0); }

class MainMisc : public ::testing::Test {
 protected:
  void SetUp() override {
    PortCapture::instance().clear();
    vantor_set_post_routine(&PortCapture::routine);
  }
  void TearDown() override { cfg::HARD_SETTINGS.clear(); }
  int64_t port_ = 15000;
  testkit::TempConfigHome home_;
};

TEST_F(MainMisc, FixedAnswers) {
  struct Case {
    const char* what;
    std::function<WireSyncReturn()> call;
    json expected;
  } cases[] = {
      {"version 1.5.3", [] { return wire_version_to_number(text("1.5.3")); }, 1005030},
      {"version 1.2.4", [] { return wire_version_to_number(text("1.2.4")); }, 1002040},
      {"version 1.2.4-2", [] { return wire_version_to_number(text("1.2.4-2")); }, 1002042},
      {"version empty", [] { return wire_version_to_number(text("")); }, 0},
      {"version not a number", [] { return wire_version_to_number(text("1.x.3")); }, 1000030},
      {"multi ui 1.2.3", [] { return wire_is_support_multi_ui_session(text("1.2.3")); }, false},
      {"multi ui 1.2.4", [] { return wire_is_support_multi_ui_session(text("1.2.4")); }, true},
      {"multi ui 1.10.0", [] { return wire_is_support_multi_ui_session(text("1.10.0")); }, true},
      {"double click", [] { return wire_get_double_click_time(); }, 500},
      {"encrypt len", [] { return wire_main_max_encrypt_len(); }, 128},
      {"file clipboard", [] { return wire_main_has_file_clipboard(); }, true},
      {"install options", [] { return wire_install_install_options(); }, "{}"},
      {"install path", [] { return wire_install_install_path(); }, ""},
      {"printers", [] { return wire_main_get_printer_names(); }, ""},
      {"new version", [] { return wire_main_get_new_version(); }, ""},
      {"privacy impl", [] { return wire_main_default_privacy_mode_impl(); }, "privacy_mode_impl_macos"},
      {"privacy impls", [] { return wire_main_supported_privacy_mode_impls(); },
       R"([["privacy_mode_impl_macos","privacy_mode_impl_macos_tip"]])"},
      {"input sources", [] { return wire_main_supported_input_source(); },
       R"([["Input source 1","input_source_1_tip"],["Input source 2","input_source_2_tip"]])"},
      {"hwdecodings", [] { return wire_main_supported_hwdecodings(); }, R"({"h264":false,"h265":false})"},
      {"uri prefix", [] { return wire_main_uri_prefix_sync(); }, "vantor://"},
      {"custom client", [] { return wire_is_custom_client(); }, true},
  };
  for (const auto& c : cases) EXPECT_EQ(value_of(sync(c.call())), c.expected) << c.what;

  // Every export of the shared always-false body, the connection manager's included.
  for (auto call : {wire_cm_can_elevate, wire_is_selinux_enforcing, wire_main_has_gpu_texture_render,
                    wire_main_has_hwcodec, wire_main_has_vram, wire_main_is_installed_lower_version,
                    wire_main_is_login_wayland, wire_main_is_share_rdp}) {
    EXPECT_EQ(sync(call()), json::array({false, true}));
  }

  EXPECT_EQ(reply(port_++, [](int64_t p) { wire_main_get_version(p); }), json::array({0, "1.5.3"}));
  EXPECT_EQ(reply(port_++, [](int64_t p) { wire_main_get_build_date(p); }), json::array({0, "2026-11-30 17:47"}));
  EXPECT_EQ(reply(port_++, [](int64_t p) { wire_main_deploy_device(p, text("a"), text("b")); }),
            json::array({0, "Deployment is not supported on this platform."}));
  for (auto call : {wire_main_get_software_update_url, wire_main_start_service, wire_main_stop_service,
                    wire_main_start_dbus_server, wire_main_on_main_window_close, wire_main_check_hwcodec}) {
    EXPECT_EQ(reply(port_++, [&](int64_t p) { call(p); }), json::array({0, nullptr}));
  }

  const std::string device_text = value_of(sync(wire_main_get_login_device_info()));
  EXPECT_TRUE(device_text.starts_with(R"({"os":"linux","type":"client","name":)")) << device_text;
  auto device = json::parse(device_text);
  EXPECT_EQ(device.at("os"), "linux");
  EXPECT_EQ(device.at("type"), "client");
  EXPECT_FALSE(device.at("name").get<std::string>().empty());
}

TEST_F(MainMisc, NewVersionIsTheLastSegmentOfTheUpdateAddress) {
  struct Case {
    const char* url;
    const char* version;
  } cases[] = {
      {"https://example.test/releases/tag/1.6.0", "1.6.0"},
      {"https://example.test/releases/tag/1.6.0///", "1.6.0"},
      {"1.6.0", "1.6.0"},
      {"", ""},
  };
  for (const auto& c : cases) {
    set_software_update_url(c.url);
    EXPECT_EQ(value_of(sync(wire_main_get_new_version())), c.version) << c.url;
  }
  set_software_update_url("");
}

TEST_F(MainMisc, HardSettingsAndLocalFlags) {
  struct Case {
    const char* what;
    WireSyncReturn (*call)();
    const char* key;
    const char* on_value;
  } cases[] = {
      {"incoming only", wire_is_incoming_only, "conn-type", "incoming"},
      {"outgoing only", wire_is_outgoing_only, "conn-type", "outgoing"},
      {"settings", wire_is_disable_settings, "disable-settings", "Y"},
      {"address book", wire_is_disable_ab, "disable-ab", "Y"},
      {"account", wire_is_disable_account, "disable-account", "Y"},
      {"installation", wire_is_disable_installation, "disable-installation", "Y"},
  };
  for (const auto& c : cases) {
    cfg::HARD_SETTINGS.clear();
    EXPECT_EQ(value_of(sync(c.call())), false) << c.what << " unset";
    cfg::HARD_SETTINGS.set(c.key, "y");
    EXPECT_EQ(value_of(sync(c.call())), false) << c.what << " other value";
    cfg::HARD_SETTINGS.set(c.key, c.on_value);
    EXPECT_EQ(value_of(sync(c.call())), true) << c.what;
  }
  for (const auto& [value, expected] : {std::pair{"", false}, {"N", false}, {"y", false}, {"Y", true}}) {
    cfg::LocalConfig::set_option("disable-group-panel", value);
    cfg::LocalConfig::set_option("use-texture-render", value);
    EXPECT_EQ(value_of(sync(wire_is_disable_group_panel())), expected) << value;
    EXPECT_EQ(value_of(sync(wire_main_get_use_texture_render())), expected) << value;
  }
}

TEST_F(MainMisc, WaylandFollowsTheSessionType) {
  const char* saved = std::getenv("XDG_SESSION_TYPE");
  const std::string restore = saved ? saved : "";
  for (const auto& [type, expected] : {std::pair{"wayland", true}, {"x11", false}, {"", false}}) {
    ::setenv("XDG_SESSION_TYPE", type, 1);
    EXPECT_EQ(value_of(sync(wire_main_current_is_wayland())), expected) << type;
  }
  if (saved) ::setenv("XDG_SESSION_TYPE", restore.c_str(), 1);
  else ::unsetenv("XDG_SESSION_TYPE");
}

TEST_F(MainMisc, RecordingsFolder) {
  const fs::path home = std::getenv("HOME");
  // The configured folder is answered trimmed, without looking at it.
  cfg::LocalConfig::set_option("video-save-directory", "  /nowhere/recordings \n");
  EXPECT_EQ(value_of(sync(wire_main_video_save_directory())), "/nowhere/recordings");
  cfg::LocalConfig::set_option("video-save-directory", "");

  // The XDG videos folder from user-dirs.dirs, with a private sub-folder of the application.
  const char* xdg_config = std::getenv("XDG_CONFIG_HOME");
  const fs::path config = xdg_config && *xdg_config ? fs::path(xdg_config) : home / ".config";
  fs::create_directories(config);
  testkit::write_file(config / "user-dirs.dirs", "# comment\nXDG_VIDEOS_DIR=\"$HOME/Clips\"\n");
  const fs::path own = home / "Clips" / "Vantor";
  EXPECT_EQ(value_of(sync(wire_main_video_save_directory())), own.string());
  EXPECT_EQ(testkit::file_mode(own) & 0777, 0700u);

  // A videos folder in which the sub-folder cannot be made is answered itself.
  fs::remove(own);
  fs::permissions(home / "Clips", fs::perms::owner_read | fs::perms::owner_exec);
  if (::geteuid() != 0) { EXPECT_EQ(value_of(sync(wire_main_video_save_directory())), (home / "Clips").string()); }
  fs::permissions(home / "Clips", fs::perms::owner_all);

  // Without user-dirs.dirs the default folder name is used.
  fs::remove(config / "user-dirs.dirs");
  EXPECT_EQ(client::xdg_user_dir(home, "VIDEOS", "Videos"), home / "Videos");
  EXPECT_EQ(value_of(sync(wire_main_video_save_directory())), (home / "Videos" / "Vantor").string());
}

TEST_F(MainMisc, ThemeAndLanguageReachOnlyTheSubWindows) {
  constexpr int64_t kMain = 15900, kCm = 15901, kRemote = 15902;
  ASSERT_TRUE(ops::start_global_event_stream(PortSink{kMain}, "main"));
  ASSERT_TRUE(ops::start_global_event_stream(PortSink{kCm}, "cm"));
  ASSERT_TRUE(ops::start_global_event_stream(PortSink{kRemote}, "remote_1"));
  // No connection manager listens: the broadcast still completes.
  EXPECT_EQ(reply(port_++, [](int64_t p) { wire_main_change_theme(p, text("dark")); }), json::array({0, nullptr}));
  EXPECT_EQ(reply(port_++, [](int64_t p) { wire_main_change_language(p, text("fa")); }), json::array({0, nullptr}));

  std::vector<json> events;
  for (const auto& p : PortCapture::instance().posts(kRemote)) {
    if (p.is_array() && p.size() == 2 && p[1].is_string()) events.push_back(json::parse(p[1].get<std::string>()));
  }
  EXPECT_EQ(events, (std::vector<json>{{{"name", "theme"}, {"dark", "dark"}}, {{"name", "language"}, {"lang", "fa"}}}));
  for (int64_t port : {kMain, kCm}) {
    for (const auto& p : PortCapture::instance().posts(port)) {
      EXPECT_FALSE(p.dump().find("theme") != std::string::npos || p.dump().find("language") != std::string::npos)
          << port << ": " << p;
    }
  }
  for (const char* key : {"main", "cm", "remote_1"}) {
    reply(port_++, [&](int64_t p) { wire_stop_global_event_stream(p, text(key)); });
  }
}

// A session seen in two windows: whatever the input-source call did, the window that did not
// make it hears of it; a call for a session nobody has still changes the source.
TEST_F(MainMisc, InputSourceReachesTheSessionsOtherWindows) {
  constexpr uint8_t kMaker = 0x61, kOther = 0x62, kNobody = 0x6e;
  constexpr int64_t kMakerStream = 15910, kOtherStream = 15911;
  ASSERT_EQ(sync(wire_session_add_sync(uuid_list(kMaker), text("source-peer"), false, false, false, false, false,
                                       text(""), false, text(""), false, nullptr, text(""))),
            json::array({"", true}));
  ASSERT_EQ(sync(wire_session_add_existed_sync(text("source-peer"), uuid_list(kOther), new_int_32_list_0(0), false)),
            json::array({"", true}));
  // Both windows are there before either stream starts: nothing connects.
  wire_session_start(kMakerStream, uuid_list(kMaker), text("source-peer"));
  wire_session_start(kOtherStream, uuid_list(kOther), text("source-peer"));
  auto echoes_in = [](const std::vector<json>& posts) {
    size_t n = 0;
    for (const auto& p : posts) {
      const std::string t = p.dump();
      n += t.find("sync_peer_option") != std::string::npos && t.find("input_source") != std::string::npos;
    }
    return n;
  };
  auto echoes = [&](int64_t port) { return echoes_in(PortCapture::instance().posts(port)); };
  cfg::LocalConfig::set_option("input-source", "Input source 2");
  struct Case {
    const char* what;
    uint8_t session;
    const char* value;
    size_t echoes;  // heard by the other window so far
  } cases[] = {
      {"the stored source again", kMaker, "Input source 2", 1},
      {"a text that names no source", kMaker, "Input source 3", 2},
      {"a session nobody has", kNobody, "Input source 2", 2},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(reply(port_++, [&](int64_t p) { wire_main_set_input_source(p, uuid_list(c.session), text(c.value)); }),
              json::array({0, nullptr}))
        << c.what;
    EXPECT_EQ(value_of(sync(wire_main_get_input_source())), c.value) << c.what;
    if (c.echoes > 0) {
      EXPECT_TRUE(PortCapture::instance().wait(kOtherStream, 5s, [&](auto& posts) { return echoes_in(posts) >= c.echoes; }))
          << c.what;
    }
    EXPECT_EQ(echoes(kOtherStream), c.echoes) << c.what;
    EXPECT_EQ(echoes(kMakerStream), 0u) << c.what;
  }
  for (uint8_t id : {kMaker, kOther}) reply(port_++, [&](int64_t p) { wire_session_close(p, uuid_list(id)); });
}

TEST_F(MainMisc, RelayMarkersAndLastRemoteId) {
  struct Case {
    const char* id;
    const char* expected;
  } cases[] = {
      {"123456789\\r", "123456789"}, {"123456789/r", "123456789"}, {"\\r", ""}, {"/r", ""},
      {"r", "r"},  {"123/r/", "123/r/"}, {"12r", "12r"}, {"", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(reply(port_++, [&](int64_t p) { wire_main_handle_relay_id(p, text(c.id)); }), json::array({0, c.expected}))
        << c.id;
  }
  cfg::LocalConfig::set_remote_id("987654321");
  EXPECT_EQ(reply(port_++, [](int64_t p) { wire_main_get_last_remote_id(p); }), json::array({0, "987654321"}));
}

TEST_F(MainMisc, AvatarAddressesAndDataFolder) {
  replace_ui_options({{"api-server", "https://api.example.test//"}});
  struct Case {
    const char* avatar;
    const char* expected;
  } cases[] = {
      {"/avatars/7.png", "https://api.example.test/avatars/7.png"},
      {" \t/avatars/8.png \n", "https://api.example.test/avatars/8.png"},
      {"  https://cdn.example.test/a.png \n", "https://cdn.example.test/a.png"},
      {"", ""},
      {" \t ", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(value_of(sync(wire_main_resolve_avatar_url(text(c.avatar)))), c.expected);
  // Without an API server the path stays a path.
  replace_ui_options({});
  EXPECT_EQ(value_of(sync(wire_main_resolve_avatar_url(text(" /avatars/9.png ")))), "/avatars/9.png");

  const std::string data = value_of(sync(wire_main_get_data_dir_ios(text("/opt/data-app"))));
  EXPECT_TRUE(fs::is_directory(data)) << data;
  EXPECT_EQ(fs::path(data).filename(), "data");
  EXPECT_EQ(app_dir(), "/opt/data-app");
}

TEST_F(MainMisc, CursorPositionOnTheXDisplay) {
  const char* display = std::getenv("DISPLAY");
  if (!display || !*display) VANTOR_SKIP_UNLESS_CI("needs an X display (Xvfb)");
  for (const auto& [x, y] : {std::pair{10, 20}, {300, 7}}) {
    EXPECT_EQ(sync(wire_main_set_cursor_position(x, y)), json::array({true, true}));
    EXPECT_EQ(platform::pointer_location(), std::make_pair(x, y));
  }
}

// A window starting in a process where no thread can start (a stack no system grants): 0 when
// the start-up call returns and did the rest of its work.
VANTOR_TEST_HELPER(init_without_threads) {
  testkit::TempConfigHome home;
  ::setenv("VANTOR_MIN_STACK", "1125899906842624", 1);
  auto done = ops::main_init("/opt/threadless-app", "");
  return done && app_dir() == "/opt/threadless-app" ? 0 : 1;
}

// The calls that run their work on a thread of their own, in the same kind of process: each
// returns, and what the window polls for ends with a reason instead of staying "running". The
// exit status has one bit per call that failed so.
VANTOR_TEST_HELPER(thread_calls_without_threads) {
  testkit::TempConfigHome home;
  ::setenv("VANTOR_MIN_STACK", "1125899906842624", 1);
  int failed = 0;
  const std::string url = "http://127.0.0.1:9/threadless";
  if (!ops::main_http_request(url, "get", std::nullopt, "") ||
      ops::main_get_http_status(url)->value_or(" ") != "failed to spawn thread") {
    failed |= 1;
  }
  if (!ops::send_url_scheme("vantor://connect/threadless")) failed |= 2;
  if (!ops::main_change_id("threadless7") || *ops::main_get_async_status() != "Unknown error") failed |= 4;
  return failed;
}

TEST(MainStartUp, AWindowStartsWithoutAThreadForTheOnlineWorker) {
  testkit::ChildProcess child(testkit::helper_command("init_without_threads"), testkit::ChildProcess::Output::Discard);
  EXPECT_EQ(child.wait(), 0);
}

TEST(MainStartUp, CallsThatGetNoThreadEndWithAReason) {
  testkit::ChildProcess child(testkit::helper_command("thread_calls_without_threads"),
                              testkit::ChildProcess::Output::Discard);
  EXPECT_EQ(child.wait(), 0);
}

TEST_F(MainMisc, StartUpRefusesACustomClientConfiguration) {
  testkit::LogCapture log;
  EXPECT_EQ(reply(port_++, [](int64_t p) { wire_main_init(p, text("/opt/app"), text("signed-config")); }),
            json::array({0, nullptr}));
  EXPECT_EQ(log.count("Custom client configuration is disabled"), 1u);
  EXPECT_EQ(app_dir(), "/opt/app");
  EXPECT_EQ(reply(port_++, [](int64_t p) { wire_main_init(p, text("/opt/other"), text("")); }),
            json::array({0, nullptr}));
  EXPECT_EQ(log.count("Custom client configuration is disabled"), 1u);
  EXPECT_EQ(app_dir(), "/opt/other");
}

}  // namespace
}  // namespace vantor::ui_ffi
