#include "src/ipc/handle.h"

#include "libs/zqh_common/src/async/clock.h"
#include "libs/zqh_common/src/config/config.h"
#include "libs/zqh_common/src/config/local_config.h"
#include "libs/zqh_common/src/config/record_file.h"
#include "libs/zqh_common/src/lib/log.h"
#include "libs/zqh_common/src/tls/tls.h"
#include "src/common/api_server.h"
#include "src/common/builtin_config.h"
#include "src/common/network_tests.h"
#include "src/common/process.h"
#include "src/common/rendezvous_servers.h"
#include "src/common/utils.h"
#include "src/ipc/device_trust.h"
#include "src/ipc/fs.h"
#include "src/ipc/password.h"
#include "src/ipc/reply.h"
#include "src/ipc/sync_handle.h"
#include "src/privacy_mode/privacy_mode.h"
#include "src/rendezvous_mediator/mediator.h"
#include "src/rendezvous_mediator/register_pk.h"
#include "src/server/audio_service/audio_service.h"
#include "src/server/connection/session_registry.h"
#include "src/server/connection/switch_sides.h"
#include "src/server/input_service/held_keys.h"
#include "src/server/input_service/input_service.h"
#include "src/updater/updater.h"
#include "src/zqhs_http/sync/switch_grant.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/this_coro.hpp>

#include <cstdlib>
#include <mutex>

namespace vantor::ipc {
namespace {

namespace asio = boost::asio;
namespace cfg = zqh_common::config;
using cfg::Config;

auto log() { return zqh_common::log::target("vantor::ipc"); }

using detail::make;
using detail::on_pool;

// An empty device name is no choice.
std::optional<std::string> device_or_none(const std::string& name) {
  if (name.empty()) return std::nullopt;
  return name;
}

std::mutex& reactions_mutex() {
  static std::mutex m;
  return m;
}
std::vector<std::function<void(const std::string&)>>& reactions() {
  static std::vector<std::function<void(const std::string&)>> list;
  return list;
}

void notify_reactions(const std::string& key) {
  std::vector<std::function<void(const std::string&)>> copy;
  {
    std::lock_guard lock(reactions_mutex());
    copy = reactions();
  }
  for (auto& r : copy) r(key);
}

std::string join(const std::vector<std::string>& list) {
  std::string out;
  for (size_t i = 0; i < list.size(); ++i) {
    if (i) out += ",";
    out += list[i];
  }
  return out;
}

// The text of a path, empty when it is not valid text.
std::string path_text(const std::filesystem::path& p) {
  std::string text = p.string();
  return cfg::is_valid_utf8(text) ? text : std::string();
}

std::optional<std::string> read_config_value(const std::string& name) {
  if (name == "id") return Config::get_id();
  if (name == "salt") return Config::get_salt();
  if (name == "hide_cm") {
    if (!device_trust().heartbeat_confirmed() && !common::is_custom_client()) return std::nullopt;
    return cfg::hide_cm() ? "true" : "false";
  }
  if (name == "unlock-pin") return Config::get_unlock_pin();
  if (name == "fingerprint") {
    if (!Config::get_key_confirmed()) return std::nullopt;
    return common::format_fingerprint(Config::get_key_pair().public_key);
  }
  if (name == "qv-update-now") return "ok";
  if (name == "voice-call-input") return server::audio_service::get_voice_call_input_device();
  if (name == "rendezvous_server") return Config::pick_rendezvous_server() + "," + join(Config::get_rendezvous_servers());
  if (name == "rendezvous_servers") return join(Config::get_rendezvous_servers());
  if (name == "temporary-password") return cfg::get_temporary_password();
  if (name == "permanent-password-set") return permanent_password_is_set() ? "Y" : "N";
  if (name == "permanent-password-is-preset") return permanent_password_is_preset() ? "Y" : "N";
  if (name == "permanent-password-storage-and-salt") {
    auto [storage, salt] = Config::get_permanent_password_storage();
    return storage + "\n" + salt;
  }
  return std::nullopt;
}

Task<void> write_config_value(IpcConnection& conn, std::string name, std::string value) {
  bool changed = true;
  if (name == "id") {
    if (value.empty()) {
      log()->warn("Ignoring empty id write over IPC");
      changed = false;
    } else {
      Config::set_key_confirmed(false);
      Config::set_id(value);
    }
  } else if (name == "salt") {
    const bool differs = Config::get_permanent_password_storage().second != value;
    const std::function<std::optional<std::string>()> work = [value, differs] {
      return device_trust().set_salt(value, differs);
    };
    auto result = co_await on_pool(work);
    std::optional<std::string> error;
    if (auto* text = std::get_if<std::string>(&result)) error = *text;
    else error = std::get<0>(result);
    if (error) {
      VANTOR_IPC_REPLY(conn, make(Data::SecurityConfigError{*error}));
      changed = false;
    }
  } else if (name == "unlock-pin") {
    Config::set_unlock_pin(value);
  } else if (name == "voice-call-input") {
    server::audio_service::set_voice_call_input_device(device_or_none(value), true);
  } else if (name == "temporary-password") {
    cfg::update_temporary_password();
  } else if (name == "permanent-password") {
    std::string answer = "N";
    if (Config::is_disable_change_permanent_password()) {
      log()->warn("Changing permanent password is disabled");
      changed = false;
    } else {
      const bool replaces = verify_permanent_password(value);
      const std::function<IpcResult<bool>()> work = [value, replaces] {
        return device_trust().set_permanent_password(value, replaces);
      };
      auto result = co_await on_pool(work);
      std::optional<std::string> error;
      bool done = false;
      if (auto* text = std::get_if<std::string>(&result)) error = *text;
      else if (auto* e = std::get_if<ResultError>(&std::get<0>(result))) error = e->text;
      else done = std::get<bool>(std::get<0>(result));
      if (error) log()->error("Password change rejected: {}", *error);
      if (done) {
        device_trust().remove_previous_password_hashes();
        answer = "Y";
      } else {
        changed = false;
      }
    }
    VANTOR_IPC_REPLY(conn, make(Data::Config{{"permanent-password", answer}}));
  } else {
    changed = false;
  }
  if (changed) log()->info("{} updated", name);
}

Task<void> write_options(IpcConnection& conn, StringMap options) {
  OptionChangeWatch watch;
  const bool udp_before = common::is_udp_usable();
  if (auto it = options.find("privacy-mode-impl-key"); it != options.end() && process_hooks().set_privacy_impl_key)
    process_hooks().set_privacy_impl_key(it->second);
  const std::function<std::optional<std::string>()> work = [options = std::move(options)] {
    return device_trust().apply_options(options);
  };
  auto result = co_await on_pool(work);
  std::optional<std::string> error;
  if (auto* text = std::get_if<std::string>(&result)) error = *text;
  else error = std::get<0>(result);
  if (error) VANTOR_IPC_REPLY(conn, make(Data::SecurityConfigError{*error}));
  else VANTOR_IPC_REPLY(conn, make(Data::Options{std::nullopt}));
  common::retest_network_on_udp_change(udp_before);
  watch.release();
}

Task<void> close_process() {
  log()->info("Receive close message");
  server::input_service::fix_key_down_timeout_at_exit();
  if (common::is_server_process()) privacy_mode::backend()->turn_off(0);
  auto& hooks = process_hooks();
  if (common::is_main_process()) {
    if (auto removed = ipc_fs::remove_stale_socket(""); !removed)
      log()->debug("{}, vantor::ipc:{}:{}", removed.error().message, __FILE__, __LINE__);
    co_await zqh_common::sleep_ms(1500);
    if (hooks.relaunch) hooks.relaunch();
    co_await zqh_common::sleep_ms(300);
    if (hooks.terminate_app) hooks.terminate_app();
  }
  hooks.exit(-1 & 0xff);
}

Task<void> switch_sides_uuid(IpcConnection& conn, Data::SwitchSidesUuid request) {
  const std::string peer_id = std::get<0>(request.value);
  const std::string uuid_text = std::get<1>(request.value);
  const SwitchSidesUuidMode mode = std::get<2>(request.value);
  if (std::get<3>(request.value)) co_return;
  bool ok = false;
  if (auto token = server::parse_token(uuid_text)) {
    if (std::holds_alternative<SwitchSidesUuidMode::Check>(mode.value))
      ok = server::check_incoming_switch_token(peer_id, *token);
    else
      ok = server::consume_incoming_switch_token(peer_id, *token);
  }
  VANTOR_IPC_REPLY(conn, make(Data::SwitchSidesUuid{{peer_id, uuid_text, mode, ok}}));
}

}  // namespace

ProcessHooks& process_hooks() {
  static ProcessHooks hooks{
      .relaunch = [] { (void)common::run_me({}); },
      .terminate_app = [] {},
      // Other threads still run: static destructors must not race them.
      .exit =
          [](int status) {
            log()->flush();
            std::_Exit(status);
          },
      .set_privacy_impl_key = {},
  };
  return hooks;
}

OptionChangeWatch::OptionChangeWatch()
    : stop_service_(Config::get_option("stop-service")),
      rendezvous_servers_(Config::get_rendezvous_servers()),
      audio_input_(Config::get_option("audio-input")),
      voice_call_input_(Config::get_option("voice-call-input")),
      allow_websocket_(Config::get_option("allow-websocket")),
      disable_udp_(Config::get_option("disable-udp")),
      allow_insecure_tls_fallback_(Config::get_option("allow-insecure-tls-fallback")),
      api_server_(Config::get_option("api-server")) {}

void OptionChangeWatch::release() {
  bool restart = false;
  if (allow_insecure_tls_fallback_ != Config::get_option("allow-insecure-tls-fallback")) {
    zqh_common::reset_tls_cache();
    restart = true;
  } else {
    restart = stop_service_ != Config::get_option("stop-service") ||
              rendezvous_servers_ != Config::get_rendezvous_servers() ||
              allow_websocket_ != Config::get_option("allow-websocket") ||
              disable_udp_ != Config::get_option("disable-udp") || api_server_ != Config::get_option("api-server");
  }
  if (restart) rendezvous_mediator::restart_mediators();
  if (audio_input_ != Config::get_option("audio-input")) {
    server::audio_service::request_restart();
    notify_reactions("audio-input");
  }
  const std::string voice = Config::get_option("voice-call-input");
  if (voice_call_input_ != voice) {
    server::audio_service::set_voice_call_input_device(device_or_none(voice), true);
    notify_reactions("voice-call-input");
  }
}

void OptionChangeWatch::on_option_change(std::function<void(const std::string& key)> reaction) {
  std::lock_guard lock(reactions_mutex());
  reactions().push_back(std::move(reaction));
}

Task<void> handle(IpcConnection& conn, Data data) {
  auto& v = data.value;
  if (std::holds_alternative<Data::SystemInfo>(v)) {
    std::string text = "log_path: " + path_text(Config::log_path()) + ", config: " + path_text(Config::file()) +
                       ", username: " + common::get_os_username();
    VANTOR_IPC_REPLY(conn, make(Data::SystemInfo{text}));
  } else if (std::holds_alternative<Data::ClickTime>(v)) {
    VANTOR_IPC_REPLY(conn, make(Data::ClickTime{server::input_service::last_click_time().load()}));
  } else if (std::holds_alternative<Data::MouseMoveTime>(v)) {
    VANTOR_IPC_REPLY(conn, make(Data::MouseMoveTime{server::input_service::last_mouse_move_time().load()}));
  } else if (std::holds_alternative<Data::Close>(v)) {
    co_await close_process();
  } else if (std::holds_alternative<Data::OnlineStatus>(v)) {
    VANTOR_IPC_REPLY(conn, make(Data::OnlineStatus{std::tuple{cfg::max_server_latency(), Config::get_key_confirmed()}}));
  } else if (auto* c = std::get_if<Data::Config>(&v)) {
    const std::string name = std::get<0>(c->value);
    const std::optional<std::string> value = std::get<1>(c->value);
    if (!value) VANTOR_IPC_REPLY(conn, make(Data::Config{{name, read_config_value(name)}}));
    else co_await write_config_value(conn, name, *value);
  } else if (auto* o = std::get_if<Data::Options>(&v)) {
    if (!o->value) {
      auto merged = Config::get_options();
      VANTOR_IPC_REPLY(conn, make(Data::Options{StringMap(merged.begin(), merged.end())}));
    } else {
      co_await write_options(conn, std::move(*o->value));
    }
  } else if (std::holds_alternative<Data::NatType>(v)) {
    VANTOR_IPC_REPLY(conn, make(Data::NatType{Config::get_nat_type()}));
  } else if (auto* k = std::get_if<Data::ConfirmedKey>(&v)) {
    if (k->value) co_return;
    Data::ConfirmedKey answer{std::nullopt};
    if (Config::get_key_confirmed()) {
      auto pair = Config::get_key_pair();
      answer.value = std::tuple{Bytes(pair.secret_key.begin(), pair.secret_key.end()),
                                Bytes(pair.public_key.begin(), pair.public_key.end())};
    }
    VANTOR_IPC_REPLY(conn, make(std::move(answer)));
  } else if (auto* s = std::get_if<Data::Socks>(&v)) {
    if (!s->value) {
      VANTOR_IPC_REPLY(conn, make(Data::Socks{Config::get_socks()}));
    } else {
      const bool udp_before = common::is_udp_usable();
      if (s->value->proxy.empty()) Config::set_socks(std::nullopt);
      else Config::set_socks(*s->value);
      rendezvous_mediator::restart_mediators();
      log()->info("socks updated");
      common::retest_network_on_udp_change(udp_before);
    }
  } else if (auto* sc = std::get_if<Data::SyncConfig>(&v)) {
    if (!sc->value) {
      co_await handle_sync_config(conn, std::nullopt);
    } else {
      OptionChangeWatch watch;
      co_await handle_sync_config(conn, std::move(sc->value));
      watch.release();
    }
  } else if (std::holds_alternative<Data::TestRendezvousServer>(v)) {
    common::start_latency_test();
  } else if (std::holds_alternative<Data::Deployed>(v)) {
    rendezvous_mediator::SERVER_REQUIRES_DEPLOYMENT = false;
    rendezvous_mediator::restart_mediators();
  } else if (auto* sr = std::get_if<Data::SwitchSidesRequest>(&v)) {
    auto token = server::new_switch_token();
    server::record_outgoing_switch_token(sr->value, token);
    std::string text = server::token_text(token);
    zqh_common::Task<void> registration = zqhs_http::spawn_switch_grant_registration(text);
    co_await std::move(registration);
    VANTOR_IPC_REPLY(conn, make(Data::SwitchSidesRequest{text}));
  } else if (auto* su = std::get_if<Data::SwitchSidesUuid>(&v)) {
    co_await switch_sides_uuid(conn, std::move(*su));
  } else if (auto* vc = std::get_if<Data::VideoConnCount>(&v)) {
    if (vc->value) co_return;
    uint64_t count = 0;
    for (const auto& c : server::authed_conns())
      if (c.scope == server::SessionScope::Remote) ++count;
    VANTOR_IPC_REPLY(conn, make(Data::VideoConnCount{count}));
  } else if (auto* w = std::get_if<Data::WaylandScreencastRestoreToken>(&v)) {
    const std::string key = std::get<0>(w->value);
    const std::string command = std::get<1>(w->value);
    if (command == "get") {
      VANTOR_IPC_REPLY(conn, make(Data::WaylandScreencastRestoreToken{{key, common::get_local_option_adjusted(key)}}));
    } else if (command == "clear") {
      cfg::LocalConfig::set_option(key, "");
      VANTOR_IPC_REPLY(conn, make(Data::WaylandScreencastRestoreToken{{key, ""}}));
    }
  } else if (auto* t = std::get_if<Data::TrustedDeviceManagement>(&v)) {
    const std::function<IpcResult<TrustedDeviceResponse>()> work = [request = t->value] {
      return device_trust().manage(request);
    };
    auto result = co_await on_pool(work);
    IpcResult<TrustedDeviceResponse> answer;
    if (auto* text = std::get_if<std::string>(&result)) answer = ResultError{*text};
    else answer = std::move(std::get<0>(result));
    VANTOR_IPC_REPLY(conn, make(Data::TrustedDeviceResponse{std::move(answer)}));
  } else if (auto* cs = std::get_if<Data::ControllingSessionCount>(&v)) {
    updater::set_controlling_session_count(cs->value);
  } else if (auto* ws = std::get_if<Data::SocksWs>(&v)) {
    if (ws->value) co_return;
    VANTOR_IPC_REPLY(conn, make(Data::SocksWs{std::tuple{Config::get_socks(), Config::get_option("allow-websocket")}}));
  } else if (auto* h = std::get_if<Data::HasNoActiveConns>(&v)) {
    if (h->value) co_return;
    VANTOR_IPC_REPLY(conn, make(Data::HasNoActiveConns{updater::has_no_active_connections()}));
  } else if (std::holds_alternative<Data::ControlPermissionsRemoteModify>(v)) {
    VANTOR_IPC_REPLY(conn, make(Data::ControlPermissionsRemoteModify{server::combined_control_permission(11, true)}));
  }
  // Everything else is read and dropped.
}

}  // namespace vantor::ipc
