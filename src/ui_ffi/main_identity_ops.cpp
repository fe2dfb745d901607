// Bodies of the main window's identity, password, status and network-setting operations, and
// the UI process's status cells they read. Secrets (passwords, the PIN, the proxy password)
// are never logged.
#include "libs/zqh_common/src/config/config.h"
#include "libs/zqh_common/src/config/local_config.h"
#include "libs/zqh_common/src/lib/common.h"
#include "libs/zqh_common/src/lib/log.h"
#include "libs/zqh_common/src/lib/machine_uid.h"
#include "libs/zqh_common/src/password_security/password_security.h"
#include "libs/zqh_common/src/socket_client.h"
#include "src/common/api_server.h"
#include "src/common/background_jobs.h"
#include "src/common/process.h"
#include "src/common/rendezvous_handshake.h"
#include "src/common/rendezvous_stream.h"
#include "src/ipc/client.h"
#include "src/ipc/password.h"
#include "src/ui_ffi/main_status.h"
#include "src/ui_ffi/operations.h"
#include "src/ui_ffi/session_ops.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <nlohmann/json.hpp>

#include <map>
#include <mutex>
#include <thread>

namespace vantor::ui_ffi {

namespace cfg = zqh_common::config;

constinit zqh_common::ProcessWide<StatusCell<std::string>> ASYNC_STATUS;

namespace {

StatusCell<UiStatus>& status_cell() {
  static StatusCell<UiStatus> c;
  return c;
}
StatusCell<bool>& synced_cell() {
  static StatusCell<bool> c;
  return c;
}
StatusCell<std::string>& temporary_password_cell() {
  static StatusCell<std::string> c;
  return c;
}
StatusCell<std::optional<bool>>& remote_modify_cell() {
  static StatusCell<std::optional<bool>> c;
  return c;
}

std::string cached_option(const std::string& key) {
  auto options = ui_options_snapshot();
  auto it = options.find(key);
  return it == options.end() ? std::string() : it->second;
}

auto ui_interface_log() { return zqh_common::log::target("vantor::ui_interface"); }

constexpr int32_t kRendezvousPort = 21116;

// One server's answer to the new ID; the failure text, nothing for success. The link is
// secured before the machine uid goes out, like every other rendezvous link of this system.
zqh_common::Task<std::optional<std::string>> register_new_id(std::string server, std::string new_id,
                                                             std::string old_id, std::vector<uint8_t> uuid) {
  auto opened = co_await zqh_common::open_stream(zqh_common::with_default_port(server, kRendezvousPort),
                                                 common::kRendezvousTimeoutMs);
  if (!opened) co_return "Failed to connect to rendezvous server";
  auto stream = std::move(*opened);
  const std::string key = co_await common::rendezvous_server_key(true);
  if (auto secured = co_await common::secure_rendezvous_connection(*stream, key); !secured) {
    co_return "Failed to connect to rendezvous server";
  }
  zqh::RendezvousMessage message;
  auto* pk = message.mutable_register_pk();
  pk->set_id(new_id);
  pk->set_old_id(old_id);
  pk->set_uuid(std::string(uuid.begin(), uuid.end()));
  pk->set_no_register_device(false);
  if (auto sent = co_await stream->send(message); !sent) co_return "Unknown error";
  auto answer = co_await common::next_rendezvous_message(*stream);
  if (!answer || !answer->has_register_pk_response()) co_return "Unknown error";
  switch (answer->register_pk_response().result()) {
    case zqh::RegisterPkResponse::OK:
      co_return std::nullopt;
    case zqh::RegisterPkResponse::ID_EXISTS:
      co_return "Not available";
    case zqh::RegisterPkResponse::TOO_FREQUENT:
      co_return "Too frequent";
    case zqh::RegisterPkResponse::INVALID_ID_FORMAT:
      co_return "Invalid format";
    case zqh::RegisterPkResponse::NOT_SUPPORT:
      co_return "server_not_support";
    case zqh::RegisterPkResponse::SERVER_ERROR:
      co_return "Server error";
    default:
      co_return "Unknown error";
  }
}

zqh_common::Task<std::string> change_id_async(std::string new_id, std::string old_id) {
  auto log = ui_interface_log();
  if (!zqh_common::is_valid_id_format(new_id)) {
    const auto b64 = zqh_common::password_security::base64_encode(
        std::span(reinterpret_cast<const uint8_t*>(new_id.data()), new_id.size()));
    log->debug("debugging invalid id: \"{}\", len: {}, base64: \"{}\"", new_id, new_id.size(), b64);
    std::string_view trimmed = new_id;
    while (trimmed.starts_with("\xef\xbb\xbf")) trimmed.remove_prefix(3);
    log->debug("bom: {}", zqh_common::is_valid_id_format(trimmed));
    co_return "Invalid format";
  }
  const auto uuid = zqh_common::get_machine_uid();
  if (uuid.empty()) {
    log->error("Failed to change id, uuid is_empty");
    co_return "Unknown error";
  }
  std::vector<std::string> servers;
  auto remote = co_await ipc::get_config_async("rendezvous_servers", ipc::kClientTimeoutMs);
  if (remote && *remote) {
    const std::string& list = **remote;
    for (size_t start = 0;;) {
      const size_t comma = list.find(',', start);
      servers.push_back(list.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
      if (comma == std::string::npos) break;
      start = comma + 1;
    }
  } else {
    servers = cfg::Config::get_rendezvous_servers();
  }
  // One attempt per server at once; the failure that ends last is the result.
  auto executor = co_await boost::asio::this_coro::executor;
  auto failure = std::make_shared<std::optional<std::string>>();
  auto running = std::make_shared<size_t>(servers.size());
  auto done = std::make_shared<zqh_common::Notify>(executor);
  for (const auto& server : servers) {
    boost::asio::co_spawn(
        executor,
        [](std::string server, std::string new_id, std::string old_id, std::vector<uint8_t> uuid,
           std::shared_ptr<std::optional<std::string>> failure, std::shared_ptr<size_t> running,
           std::shared_ptr<zqh_common::Notify> done) -> zqh_common::Task<void> {
          auto result = co_await register_new_id(std::move(server), std::move(new_id), std::move(old_id), std::move(uuid));
          if (result) *failure = std::move(result);
          if (--*running == 0) done->notify_one();
        }(server, new_id, old_id, uuid, failure, running, done),
        boost::asio::detached);
  }
  if (!servers.empty()) co_await done->wait();
  if (*failure) co_return **failure;
  // The servers took the new ID; it is this device's only once the service holds it.
  if (auto stored = co_await ipc::set_config_async("id", new_id); !stored) {
    log->warn("The new id was registered but the service did not take it: {}", stored.error().message);
    co_return "Unknown error";
  }
  co_return "";
}

}  // namespace

std::string change_id(std::string new_id, std::string old_id) {
  std::string result = ipc::run_blocking(change_id_async(std::move(new_id), std::move(old_id)));
  ASYNC_STATUS->set(result);
  return result;
}

UiStatus ui_status() { return status_cell().get(); }
void set_ui_status(const UiStatus& status) { status_cell().set(status); }
bool server_options_synced() { return synced_cell().get(); }
void set_server_options_synced(bool synced) { synced_cell().set(synced); }
std::string ui_temporary_password() { return temporary_password_cell().get(); }
void set_ui_temporary_password(std::string password) { temporary_password_cell().set(std::move(password)); }

// The results of the UI's requests through the core: the same slots main_http_request fills.
std::optional<std::string> async_http_status(const std::string& url) { return common::get_http_status(url); }
void set_async_http_status(const std::string& url, std::string status) {
  common::http_request_results().start(url);
  if (status != " ") common::http_request_results().finish(url, std::move(status));
}

std::optional<bool> control_permissions_remote_modify() { return remote_modify_cell().get(); }
void set_control_permissions_remote_modify(std::optional<bool> value) { remote_modify_cell().set(value); }

namespace ops {

Reply<std::string> main_get_my_id() { return ipc::get_id(); }

Reply<std::string> main_get_uuid() { return zqh_common::password_security::base64_encode(zqh_common::get_machine_uid()); }

Reply<std::string> main_get_async_status() { return ASYNC_STATUS->get(); }

Reply<void> main_change_id(std::string new_id) {
  ASYNC_STATUS->set(" ");
  std::string old_id = ipc::get_id();
  try {
    common::spawn_thread([new_id = std::move(new_id), old_id = std::move(old_id)]() mutable {
      (void)change_id(std::move(new_id), std::move(old_id));
    });
  } catch (const std::exception& e) {
    // The window polls the status until it is no longer a blank: the change ends here.
    ui_interface_log()->error("Failed to change id: {}", e.what());
    ASYNC_STATUS->set("Unknown error");
  }
  return {};
}

Reply<std::string> main_get_temporary_password() { return ui_temporary_password(); }

Reply<void> main_update_temporary_password() {
  if (auto r = ipc::set_config("temporary-password", ""); !r) {
    ui_interface_log()->debug("{}, vantor::ui_interface", r.error().message);
  }
  return {};
}

Reply<bool> main_set_permanent_password_with_result(std::string password) {
  if (cfg::Config::is_disable_change_permanent_password()) return false;
  auto changed = ipc::set_permanent_password_blocking(password);
  if (!changed) {
    ui_interface_log()->warn("Failed to set permanent password via IPC: {}", changed.error().message);
    return false;
  }
  return *changed;
}

Reply<std::string> main_get_unlock_pin() {
  if (auto remote = ipc::get_config("unlock-pin"); remote && *remote) {
    cfg::Config::set_unlock_pin(**remote);
    return **remote;
  }
  return cfg::Config::get_unlock_pin();
}

Reply<std::string> main_set_unlock_pin(std::string pin) {
  auto r = ipc::set_unlock_pin(pin, true);
  return r ? std::string() : r.error().message;
}

Reply<std::string> main_get_fingerprint() {
  auto r = ipc::get_config("fingerprint");
  return r && *r ? **r : std::string();
}

Reply<std::string> main_get_connect_status() {
  const UiStatus s = ui_status();
  nlohmann::ordered_json j;
  j["status_num"] = s.status_num;
  j["mouse_time"] = s.mouse_time;
  j["video_conn_count"] = s.video_conn_count;
  return j.dump();
}

Reply<void> main_check_connect_status() {
  SERVER_STATUS_SENDER->ensure_watcher();
  return {};
}

Reply<bool> option_synced() { return server_options_synced(); }

// The server process answers with the time of the last local mouse move; the watcher stores it.
Reply<void> main_check_mouse_time() {
  ipc::Data ask;
  ask.value = ipc::Data::MouseMoveTime{0};
  SERVER_STATUS_SENDER->send(std::move(ask));
  return {};
}

Reply<double> main_get_mouse_time() { return static_cast<double>(ui_status().mouse_time); }

Reply<std::optional<std::string>> main_get_http_status(std::string url) { return async_http_status(url); }

Reply<std::string> main_test_if_valid_server(std::string server, bool test_with_proxy) {
  return zqh_common::test_if_valid_server(server, test_with_proxy);
}

Reply<void> main_set_socks(std::string proxy, std::string username, std::string password) {
  if (auto r = ipc::set_socks(cfg::Socks5Server{std::move(proxy), std::move(username), std::move(password)}); !r) {
    ui_interface_log()->debug("Failed to send the proxy to the service: {}", r.error().message);
  }
  return {};
}

Reply<bool> main_get_proxy_status() { return cfg::Config::has_proxy(); }

Reply<std::vector<std::string>> main_get_socks() {
  auto socks = ipc::get_socks();
  if (!socks) return std::vector<std::string>{};
  return std::vector<std::string>{socks->proxy, socks->username, socks->password};
}

Reply<bool> main_is_using_public_server() {
  return common::get_custom_rendezvous_server(cached_option("custom-rendezvous-server")).empty();
}

Reply<std::string> main_get_api_server() {
  return common::get_api_server(cached_option("api-server"), cached_option("custom-rendezvous-server"));
}

Reply<std::string> main_get_user_default_option(std::string key) {
  return cfg::UserDefaultConfig::get(cfg::UserDefaultConfig::load(), key);
}

Reply<void> main_set_user_default_option(std::string key, std::string value) {
  // Each write reads the whole file and stores it again: writes of two keys at once on the
  // workers would otherwise each store the file without the other's key.
  static std::mutex writing;
  std::lock_guard lock(writing);
  auto config = cfg::UserDefaultConfig::load();
  cfg::UserDefaultConfig::set(config, key, value);
  return {};
}

}  // namespace ops
}  // namespace vantor::ui_ffi
