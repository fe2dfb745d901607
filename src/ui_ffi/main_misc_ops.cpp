// Bodies of the main window's platform, capability and miscellaneous operations: the
// application's identity and version, the fixed settings it obeys, the platform's answers
// (many constant on Linux), installation, displays, sound inputs, the recordings folder, the
// input source and shortcuts, the theme and language broadcast, links and the UI's HTTP
// requests. Exports that behave alike share one body.
#include "libs/grabix/src/x11/display.h"
#include "libs/zqh_common/src/config/config.h"
#include "libs/zqh_common/src/config/local_config.h"
#include "libs/zqh_common/src/config/options.h"
#include "libs/zqh_common/src/lib/common.h"
#include "libs/zqh_common/src/lib/log.h"
#include "src/common/api_server.h"
#include "src/common/background_jobs.h"
#include "src/common/builtin_config.h"
#include "src/common/rendezvous_servers.h"
#include "src/client/peer_online.h"
#include "src/client/recordings_folder.h"
#include "src/keyboard/shortcuts.h"
#include "src/common/process.h"
#include "src/common/utils.h"
#include "src/ipc/client.h"
#include "src/ipc/connection.h"
#include "src/keyboard/api.h"
#include "src/platform/linux/cursor.h"
#include "src/platform/linux/installation.h"
#include "src/platform/linux/permissions.h"
#include "src/privacy_mode/privacy_mode.h"
#include "src/server/audio_service/audio_service.h"
#include "src/server/url_server.h"
#include "src/ui_ffi/main_misc.h"
#include "src/ui_ffi/operations.h"
#include "src/ui_ffi/session_ops.h"
#include "src/ui_session_interface/global_events.h"

#include <boost/algorithm/string/trim.hpp>
#include <nlohmann/json.hpp>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <fstream>
#include <mutex>

namespace vantor::ui_ffi {

namespace cfg = zqh_common::config;
namespace fs = std::filesystem;

namespace {

constexpr const char* kVersion = "1.5.3";
constexpr const char* kBuildDate = "2026-11-30 17:47";
constexpr const char* kMultiUiSessionVersion = "1.2.4";
constexpr const char* kNoDeployment = "Deployment is not supported on this platform.";

// One body for every export that answers false on this platform.
Reply<bool> always_false() { return false; }
// One body for every export that answers the empty text.
Reply<std::string> empty_text() { return std::string(); }
// One task routine for every export that does nothing on this platform.
Reply<void> nothing() { return {}; }

bool hard_setting_is(const std::string& key, std::string_view value) { return cfg::HARD_SETTINGS.equals(key, value); }

struct TextSlot {
  std::mutex mutex;
  std::string text;
  void set(std::string t) {
    std::lock_guard lock(mutex);
    text = std::move(t);
  }
  std::string get() {
    std::lock_guard lock(mutex);
    return text;
  }
};
TextSlot& device_id_slot() {
  static TextSlot slot;
  return slot;
}
TextSlot& device_name_slot() {
  static TextSlot slot;
  return slot;
}
TextSlot& app_dir_slot() {
  static TextSlot slot;
  return slot;
}
TextSlot& software_update_url() {
  static TextSlot slot;
  return slot;
}

// The command line of this process, as the kernel recorded it.
std::vector<std::string> own_command_line() {
  std::vector<std::string> args;
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  std::string arg;
  while (std::getline(in, arg, '\0')) args.push_back(arg);
  return args;
}

Reply<bool> preset_password() {
  auto value = ipc::get_config("permanent-password-is-preset");
  if (!value || !*value) return false;
  return boost::algorithm::trim_copy(**value) == "Y";
}

// Tells the connection manager of this user, if one listens; nothing is reported back.
void send_to_cm(const ipc::Data& data) {
  (void)ipc::run_blocking([](ipc::Data d) -> zqh_common::Task<zqh_common::Result<void>> {
    auto conn = co_await ipc::connect(1000, "_cm");
    if (!conn) co_return conn.error();
    co_return co_await (*conn)->send(d);
  }(data));
}

void push_event_to_sub_windows(const nlohmann::json& event) {
  const std::string text = event.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  for (const auto& key : ui_session_interface::global_event_stream_keys()) {
    if (key != "main" && key != "cm") ui_session_interface::push_global_event(key, text);
  }
}

[[noreturn]] void restart_with(const std::string& arg) {
  if (auto started = common::run_me({arg}); !started) {
    ZLOG_DEBUG("vantor::ui_interface", "Failed to start {}: {}", arg, started.error().message);
  }
  std::exit(0);
}

}  // namespace

void set_software_update_url(std::string url) { software_update_url().set(std::move(url)); }
std::string app_dir() { return app_dir_slot().get(); }
std::string device_id_slot_text() { return device_id_slot().get(); }
std::string device_name_slot_text() { return device_name_slot().get(); }

namespace ops {

// ---- identity, version and capability answers ----

Reply<std::string> main_get_app_name_sync() { return common::get_app_name(); }
Reply<std::string> main_get_app_name() { return main_get_app_name_sync(); }
Reply<std::string> main_uri_prefix_sync() { return common::get_uri_prefix(); }
Reply<std::string> main_get_version() { return std::string(kVersion); }
Reply<std::string> main_get_build_date() { return std::string(kBuildDate); }
Reply<int64_t> version_to_number(std::string v) { return zqh_common::get_version_number(v); }
Reply<bool> is_support_multi_ui_session(std::string version) {
  return zqh_common::get_version_number(version) >= zqh_common::get_version_number(kMultiUiSessionVersion);
}
Reply<bool> is_custom_client() { return common::is_custom_client(); }
Reply<bool> is_incoming_only() { return hard_setting_is("conn-type", "incoming"); }
Reply<bool> is_outgoing_only() { return hard_setting_is("conn-type", "outgoing"); }
Reply<bool> is_disable_settings() { return hard_setting_is("disable-settings", "Y"); }
Reply<bool> is_disable_ab() { return hard_setting_is("disable-ab", "Y"); }
Reply<bool> is_disable_account() { return hard_setting_is("disable-account", "Y"); }
Reply<bool> is_disable_installation() { return hard_setting_is("disable-installation", "Y"); }
Reply<bool> is_disable_group_panel() { return cfg::LocalConfig::get_option("disable-group-panel") == "Y"; }
Reply<bool> main_get_use_texture_render() { return cfg::LocalConfig::get_option("use-texture-render") == "Y"; }
Reply<bool> is_preset_password() { return preset_password(); }
Reply<bool> is_preset_password_mobile_only() { return preset_password(); }
Reply<bool> main_has_file_clipboard() { return true; }
Reply<uint64_t> main_max_encrypt_len() { return uint64_t{128}; }
Reply<int32_t> get_double_click_time() { return int32_t{500}; }
// PulseAudio offers every output's monitor as a source, so system audio can always be taken.
Reply<bool> main_audio_support_loopback() { return true; }
Reply<bool> cm_can_elevate() { return always_false(); }
Reply<bool> is_selinux_enforcing() { return always_false(); }
Reply<bool> main_has_gpu_texture_render() { return always_false(); }
Reply<bool> main_has_hwcodec() { return always_false(); }
Reply<bool> main_has_vram() { return always_false(); }
Reply<bool> main_is_installed_lower_version() { return always_false(); }
Reply<bool> main_is_login_wayland() { return always_false(); }
Reply<bool> main_is_share_rdp() { return always_false(); }
Reply<bool> main_current_is_wayland() { return platform::is_wayland_session(); }
Reply<bool> main_support_remove_wallpaper() { return always_false(); }
Reply<std::string> main_default_privacy_mode_impl() { return std::string(privacy_mode::kDefaultImplKey); }
Reply<std::string> main_supported_privacy_mode_impls() {
  return nlohmann::json::array({{privacy_mode::kDefaultImplKey, privacy_mode::kDefaultImplTipKey}}).dump();
}
Reply<std::string> main_supported_input_source() {
  return nlohmann::json::array({{"Input source 1", "input_source_1_tip"}, {"Input source 2", "input_source_2_tip"}})
      .dump();
}
Reply<std::string> main_supported_hwdecodings() {
  // Only software decoders are built: neither codec is decoded by hardware.
  nlohmann::json answer{{"h264", false}, {"h265", false}};
  return answer.dump();
}

// ---- start-up, device, folders, displays and audio ----

Reply<void> main_init(std::string app_dir, std::string custom_client_config) {
  // Without a thread for the online-state worker (resources exhausted) the window starts all the
  // same: its online queries then go unanswered, as before any worker runs.
  try {
    common::spawn_thread([] {
      client::run_query_onlines(
          []() -> zqh_common::Task<std::string> { co_return (co_await common::pick_rendezvous_server(1000)).current; },
          &push_query_onlines_result);
    });
  } catch (const std::exception& e) {
    ZLOG_ERROR("vantor::ui_ffi", "online-state worker: {}", e.what());
  }
  app_dir_slot().set(std::move(app_dir));
  if (!custom_client_config.empty()) {
    ZLOG_WARN("vantor::common", "Custom client configuration is disabled");
  } else {
    common::apply_custom_client_config();
  }
  zqh_common::log::init_log_once("ui_ffi");
  keyboard::reload_keyboard_shortcuts();
  return {};
}
Reply<void> main_device_id(std::string id) {
  device_id_slot().set(std::move(id));
  return {};
}
Reply<void> main_device_name(std::string name) {
  device_name_slot().set(std::move(name));
  return {};
}
Reply<void> main_set_home_dir(std::string) { return nothing(); }
Reply<std::string> main_get_home_dir() { return cfg::Config::get_home().string(); }
Reply<std::string> main_get_data_dir_ios(std::string dir) {
  app_dir_slot().set(std::move(dir));
  const fs::path data = cfg::Config::path("data");
  std::error_code ec;
  fs::create_directories(data, ec);
  if (ec) ZLOG_WARN("vantor::ui_interface", "Failed to create data dir {}", ec.message());
  return data.string();
}
Reply<std::string> main_get_login_device_info() {
  nlohmann::ordered_json info{{"os", "linux"}, {"type", "client"}, {"name", common::get_hostname()}};
  return info.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}
Reply<bool> main_is_root() { return common::get_os_username() == "root"; }
Reply<std::string> main_get_displays() {
  auto displays = grabix::Display::all();
  if (!displays) return std::string();
  nlohmann::json list = nlohmann::json::array();
  for (const auto& d : *displays) {
    const auto [x, y] = d.origin();
    list.push_back({{"x", x}, {"y", y}, {"w", d.width()}, {"h", d.height()}});
  }
  return list.dump();
}
Reply<std::string> main_get_main_display() {
  auto displays = grabix::Display::all();
  if (!displays || displays->empty()) return std::string();
  const auto& d = displays->front();
  return nlohmann::json{{"w", d.width()}, {"h", d.height()}}.dump();
}
Reply<std::string> main_video_save_directory() { return client::video_save_directory(); }
Reply<std::vector<std::string>> main_get_sound_inputs() { return common::get_sound_inputs(); }
Reply<void> set_voice_call_input_device(bool is_cm, std::string device) {
  if (is_cm) {
    (void)ipc::set_config("voice-call-input", device);
  } else {
    server::audio_service::set_voice_call_input_device(std::move(device), true);
  }
  return {};
}
Reply<std::string> get_voice_call_input_device(bool is_cm) {
  if (is_cm) {
    auto value = ipc::get_config("voice-call-input");
    return value && *value ? **value : std::string();
  }
  return server::audio_service::get_voice_call_input_device().value_or("");
}
Reply<std::string> main_get_printer_names() { return empty_text(); }

// ---- permissions, installation and service ----

Reply<bool> main_is_installed() { return platform::is_installed(); }
Reply<bool> main_is_installed_daemon(bool prompt) { return platform::is_installed_daemon(prompt); }
Reply<bool> main_is_process_trusted(bool prompt) { return platform::is_process_trusted(prompt); }
Reply<bool> main_is_can_screen_recording(bool prompt) { return platform::is_can_screen_recording(prompt); }
Reply<bool> main_is_can_input_monitoring(bool prompt) { return platform::check_input_monitoring_access(prompt); }
Reply<bool> main_check_super_user_permission() { return platform::request_admin_authorization(); }
Reply<void> main_goto_install() { restart_with("--install"); }
Reply<void> main_update_me() { restart_with("--install"); }
Reply<bool> install_show_run_without_install() {
  const auto args = own_command_line();
  if (args.empty() || args.size() > 1) return false;
  std::string program = args.front();
  std::ranges::transform(program, program.begin(), [](unsigned char c) { return std::tolower(c); });
  return !is_disable_installation().value() && program.ends_with("install.exe");
}
Reply<void> install_run_without_install() { restart_with("--noinstall"); }
Reply<void> install_install_me(std::string, std::string) { return nothing(); }
Reply<std::string> install_install_path() { return empty_text(); }
Reply<std::string> install_install_options() { return std::string("{}"); }
Reply<std::string> main_get_new_version() {
  std::string url = software_update_url().get();
  while (url.ends_with('/')) url.pop_back();
  const auto slash = url.rfind('/');
  return slash == std::string::npos ? url : url.substr(slash + 1);
}
Reply<void> main_get_software_update_url() { return nothing(); }
Reply<void> main_start_service() { return nothing(); }
Reply<void> main_stop_service() { return nothing(); }
Reply<void> main_start_dbus_server() { return nothing(); }
Reply<void> main_on_main_window_close() { return nothing(); }
Reply<void> main_check_hwcodec() { return nothing(); }
Reply<void> main_create_shortcut(std::string) { return nothing(); }
Reply<void> main_set_share_rdp(bool) { return nothing(); }
Reply<void> main_test_wallpaper(uint64_t) { return nothing(); }
Reply<std::string> main_deploy_device(std::string, std::string) { return std::string(kNoDeployment); }
Reply<std::string> main_handle_wayland_screencast_restore_token(std::string, std::string) { return empty_text(); }
Reply<bool> main_hide_dock() { return true; }
// The rectangle is not used: the pointer stays where it is.
Reply<bool> main_clip_cursor(int32_t, int32_t, int32_t, int32_t, bool enable) { return platform::clip_cursor(enable); }
Reply<bool> main_set_cursor_position(int32_t x, int32_t y) {
  if (platform::move_pointer_to(x, y)) return true;
  ZLOG_ERROR("vantor::ui_interface", "Moving the pointer to ({}, {}) failed: the X display cannot be reached", x, y);
  return false;
}

// ---- the last remote ID and relay markers ----

Reply<std::string> main_get_last_remote_id() { return cfg::LocalConfig::get_remote_id(); }
Reply<std::string> main_handle_relay_id(std::string id) {
  if (id.ends_with("\\r") || id.ends_with("/r")) id.resize(id.size() - 2);
  return id;
}

// ---- input source, keyboard, theme, language, links and HTTP ----

Reply<std::string> main_get_input_source() { return keyboard::wire_main_get_input_source(); }
Reply<void> main_set_input_source(ui_session_interface::SessionId session_id, std::string value) {
  keyboard::SessionId id;
  for (size_t i = 0; i < 8; ++i) id.high = (id.high << 8) | session_id.bytes[i];
  for (size_t i = 8; i < 16; ++i) id.low = (id.low << 8) | session_id.bytes[i];
  keyboard::wire_main_set_input_source(id, value);
  // The session's other windows show the source too, also when it was refused or unchanged.
  if (auto ref = find_session(session_id)) sync_peer_option_to_ui(*ref, session_id, "input_source");
  return {};
}
Reply<void> main_init_input_source() {
  keyboard::wire_main_init_input_source();
  return {};
}
Reply<void> main_reload_keyboard_shortcuts() {
  keyboard::wire_main_reload_keyboard_shortcuts();
  return {};
}
Reply<std::string> main_get_default_keyboard_shortcuts() { return keyboard::wire_main_get_default_keyboard_shortcuts(); }
Reply<void> main_change_theme(std::string dark) {
  push_event_to_sub_windows({{"name", "theme"}, {"dark", dark}});
  ipc::Data data;
  data.value = ipc::Data::Theme{std::move(dark)};
  send_to_cm(data);
  return {};
}
Reply<void> main_change_language(std::string lang) {
  push_event_to_sub_windows({{"name", "language"}, {"lang", lang}});
  ipc::Data data;
  data.value = ipc::Data::Language{std::move(lang)};
  send_to_cm(data);
  return {};
}
Reply<void> main_start_ipc_url_server() {
  server::start_url_ipc_server_thread();
  return {};
}
Reply<void> send_url_scheme(std::string url) {
  try {
    common::spawn_thread([url = std::move(url)]() mutable { common::send_url_to_running_instance(std::move(url)); });
  } catch (const std::exception& e) {
    ZLOG_ERROR("vantor::ui_ffi", "Failed to hand the link over: {}", e.what());
  }
  return {};
}
Reply<std::string> main_resolve_avatar_url(std::string avatar) {
  const auto options = ui_options_snapshot();
  auto option = [&](const char* key) {
    auto it = options.find(key);
    return it == options.end() ? std::string() : it->second;
  };
  return common::resolve_avatar_url(avatar, option("api-server"), option("custom-rendezvous-server"));
}
Reply<void> main_http_request(std::string url, std::string method, std::optional<std::string> body,
                              std::string header) {
  common::http_request(std::move(url), std::move(method), std::move(body), std::move(header));
  return {};
}

}  // namespace ops
}  // namespace vantor::ui_ffi
