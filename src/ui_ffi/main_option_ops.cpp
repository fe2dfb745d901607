// Bodies of the main window's option operations: the server options (a cache of this process,
// written through to the "--server" process), the local options, the fixed and built-in
// settings and the process environment.
#include "libs/zqh_common/src/config/local_config.h"
#include "libs/zqh_common/src/config/options.h"
#include "libs/zqh_common/src/lib/log.h"
#include "libs/zqh_common/src/tls/tls.h"
#include "src/common/api_server.h"
#include "src/common/builtin_config.h"
#include "src/ipc/client.h"
#include "src/platform/linux/installation.h"
#include "src/server/audio_service/audio_service.h"
#include "src/trusted_devices/policy.h"
#include "src/ui_ffi/main_status.h"
#include "src/ui_ffi/operations.h"
#include "src/ui_ffi/session_ops.h"
#include "src/ui_session_interface/registry.h"
#include "src/ui_session_interface/session_object.h"

#include <nlohmann/json.hpp>

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <set>

namespace vantor::ui_ffi {

namespace cfg = zqh_common::config;
using zqh_common::Error;

namespace {

std::mutex& ui_options_mutex() {
  static std::mutex m;
  return m;
}
// Starts as this process's own merged options; the main window's status watcher replaces it
// with the server process's. A process without the watcher (a one-shot command) keeps it, so an
// option it changes is pushed along with everything else, not alone.
cfg::OptionMap& ui_options() {
  static cfg::OptionMap map = cfg::Config::get_options();
  return map;
}

std::atomic<uint64_t> ui_options_changes{0};

// Moves the count when a change starts and when it has ended (pushed or not): an answer asked
// for in between may predate it as well.
struct LocalChange {
  LocalChange() { ++ui_options_changes; }
  ~LocalChange() { ++ui_options_changes; }
  LocalChange(const LocalChange&) = delete;
  LocalChange& operator=(const LocalChange&) = delete;
};

// Stores `options` as the server options. A change of the trusted-device policy is taken
// only once the server process confirmed it; any other change is cached first. Either way a
// failed push is the caller's error.
Reply<void> set_server_options(cfg::OptionMap options) {
  LocalChange change;
  if (trusted_devices::trusted_device_policy_changed(options)) {
    if (auto sent = ipc::set_options(options); !sent) return sent.error();
    std::lock_guard lock(ui_options_mutex());
    ui_options() = std::move(options);
    return {};
  }
  {
    std::lock_guard lock(ui_options_mutex());
    ui_options() = options;
  }
  if (auto sent = ipc::set_options(options); !sent) {
    return Error::other("Failed to send the options to the service: " + sent.error().message);
  }
  return {};
}

bool valid_env_key(const std::string& key) {
  return !key.empty() && key.find('=') == std::string::npos && key.find('\0') == std::string::npos;
}

}  // namespace

std::map<std::string, std::string> ui_options_snapshot() {
  std::lock_guard lock(ui_options_mutex());
  return ui_options();
}

void replace_ui_options(std::map<std::string, std::string> options) {
  std::lock_guard lock(ui_options_mutex());
  ui_options() = std::move(options);
}

uint64_t ui_options_generation() { return ui_options_changes.load(); }

bool replace_ui_options_if_unchanged(uint64_t generation, std::map<std::string, std::string> options) {
  std::lock_guard lock(ui_options_mutex());
  if (ui_options_changes.load() != generation) return false;
  ui_options() = std::move(options);
  return true;
}

std::mutex& environment_mutex() {
  static std::mutex m;
  return m;
}

namespace ops {

Reply<std::string> main_get_option_sync(std::string key) {
  std::lock_guard lock(ui_options_mutex());
  auto it = ui_options().find(key);
  return it == ui_options().end() ? std::string() : it->second;
}

Reply<std::string> main_get_option(std::string key) { return main_get_option_sync(std::move(key)); }

Reply<std::string> main_get_options_sync() {
  nlohmann::json j = ui_options_snapshot();
  return j.dump();
}

Reply<std::string> main_get_options() { return main_get_options_sync(); }

Reply<void> main_set_option(std::string key, std::string value) {
  static const std::set<std::string> kPeriods = {"", "0", "1", "7", "30", "90"};
  if (key == "2fa" || key == "enable-trusted-devices" || key == "trusted-device-expiration-days") {
    if (key == "trusted-device-expiration-days" && !kPeriods.contains(value)) {
      return Error::invalid_input("Invalid trusted-device expiration period");
    }
    auto options = ipc::get_options();
    cfg::OptionMap map(options.begin(), options.end());
    if (value.empty()) {
      map.erase(key);
    } else {
      map[key] = value;
    }
    return set_server_options(std::move(map));
  }
  if (key == "allow-insecure-tls-fallback") zqh_common::reset_tls_cache();
  if (key == "audio-input") server::audio_service::request_restart();  // logs the restart
  // A removal that starts records "stop-service" itself once the units are gone.
  if (key == "stop-service" && value == "Y" && platform::request_uninstall_service(true, false)) return {};
  // While the watcher has not (or no longer) brought the server process's options in, the cache
  // may hold an earlier server's: the change then goes on top of what the server holds now.
  std::optional<cfg::OptionMap> current;
  if (SERVER_STATUS_SENDER->started() && !server_options_synced()) {
    const auto fresh = ipc::get_options();
    current.emplace(fresh.begin(), fresh.end());
  }
  // The cache stays locked through the push, so concurrent changes reach the server process in
  // the order they were made and none of them is overwritten by an older map.
  std::lock_guard lock(ui_options_mutex());
  LocalChange change;
  if (current && !server_options_synced()) ui_options() = std::move(*current);
  std::optional<std::string> before;
  if (auto it = ui_options().find(key); it != ui_options().end()) before = it->second;
  if (value.empty()) {
    ui_options().erase(key);
  } else {
    ui_options()[key] = value;
  }
  if (auto sent = ipc::set_options(ui_options()); !sent) {
    // The server process did not take it: the settings read back what it still holds.
    if (before) {
      ui_options()[key] = *before;
    } else {
      ui_options().erase(key);
    }
    return Error::other("Failed to send the options to the service: " + sent.error().message);
  }
  return {};
}

Reply<void> main_set_options(std::string json) {
  auto parsed = nlohmann::json::parse(json, nullptr, false);
  if (parsed.is_discarded() || !parsed.is_object()) return Error::invalid_input("Options are not a JSON object");
  cfg::OptionMap map;
  for (auto& [k, v] : parsed.items()) {
    if (!v.is_string()) return Error::invalid_input("Option " + k + " is not a text");
    map[k] = v.get<std::string>();
  }
  if (map.empty()) return {};
  return set_server_options(std::move(map));
}

Reply<std::string> main_get_local_option(std::string key) { return common::get_local_option_adjusted(key); }

Reply<void> main_set_local_option(std::string key, std::string value) {
  cfg::LocalConfig::set_option(key, value);
  if (key != "use-texture-render" && key != "allow-d3d-render") return {};
  // Desktop and camera sessions decode video; the others are left alone.
  for (const auto& ref : ui_session_interface::get_sessions()) {
    const auto type = ref.session->read([](const client::SessionLoginState& s) { return s.conn_type; });
    if (type != zqh::DEFAULT_CONN && type != zqh::VIEW_CAMERA) continue;
    if (key == "allow-d3d-render") {
      ui_session_interface::change_prefer_codec(*ref.session);
      continue;
    }
    ref.sink->push_event("use_texture_render", {{"v", value}});
    // Every display starts again on new decoders, from the key frame the refresh brings.
    ref.session->send(client::request::ResetDecoder{});
    ui_session_interface::change_prefer_codec(*ref.session);
    zqh::Message refresh;
    refresh.mutable_misc()->set_refresh_video(true);
    ref.session->send_message(std::move(refresh));
    ref.sink->update_use_texture_render();
  }
  return {};
}

Reply<bool> main_is_option_fixed(std::string key) {
  return cfg::OVERRIDE_DISPLAY_SETTINGS.contains(key) || cfg::OVERRIDE_LOCAL_SETTINGS.contains(key) ||
         cfg::OVERRIDE_SETTINGS.contains(key);
}

Reply<std::string> main_get_buildin_option(std::string key) { return common::builtin_option_value(key); }

Reply<std::string> main_get_hard_option(std::string key) { return cfg::HARD_SETTINGS.get(key).value_or(""); }

Reply<std::string> main_get_env(std::string key) {
  std::lock_guard lock(environment_mutex());
  const char* v = valid_env_key(key) ? std::getenv(key.c_str()) : nullptr;
  if (!v) return std::string();
  std::string value(v);
  try {
    (void)nlohmann::json(value).dump();  // refuses text that is not UTF-8
  } catch (const nlohmann::json::exception&) {
    return std::string();
  }
  return value;
}

Reply<void> main_set_env(std::string key, std::optional<std::string> value) {
  auto log = zqh_common::log::target("vantor::ui_ffi");
  if (!valid_env_key(key)) {
    log->error("Invalid environment variable key: {}", key);
    return {};
  }
  if (value && value->find('\0') != std::string::npos) {
    log->error("Invalid environment variable value: {}", *value);
    return {};
  }
  std::lock_guard lock(environment_mutex());
  if (value) {
    ::setenv(key.c_str(), value->c_str(), 1);
  } else {
    ::unsetenv(key.c_str());
  }
  return {};
}

Reply<std::string> main_get_error() { return std::string(); }

}  // namespace ops
}  // namespace vantor::ui_ffi
