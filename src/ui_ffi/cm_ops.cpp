// Bodies of the connection manager's operations. Each answer of the local user becomes one
// message queued on the client record's link to its connection in the "--server" process
// (clients.h); an unknown connection or a link that has gone sends nothing and still succeeds.
// `cm_init` starts the manager's "_cm" server on a thread of its own.
#include "libs/zqh_common/src/config/options.h"
#include "libs/zqh_common/src/lib/log.h"
#include "src/common/builtin_config.h"
#include "src/ipc/client.h"
#include "src/ui_cm_interface/clients.h"
#include "src/ui_cm_interface/cm_ipc.h"
#include "src/ui_ffi/operations.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include <atomic>
#include <thread>

namespace vantor::ui_ffi::ops {

namespace cm = ui_cm_interface;
using ipc::Data;

namespace {

auto logger() { return zqh_common::log::target("vantor::ui_cm_interface"); }

// Whether the connection took the message; false when it is unknown or already gone.
bool send(int32_t conn_id, auto value) {
  Data data;
  data.value = std::move(value);
  return cm::send_to_connection(conn_id, std::move(data));
}

Reply<void> queue(int32_t conn_id, auto value) {
  send(conn_id, std::move(value));
  return {};
}

}  // namespace

// A second call leaves the running server alone: binding "_cm" again would fail and end the
// manager.
Reply<void> cm_init() {
  static std::atomic<bool> started{false};
  if (started.exchange(true)) return {};
  std::thread([] {
    boost::asio::io_context io(1);
    boost::asio::co_spawn(io, cm::start_ipc(), boost::asio::detached);
    io.run();
  }).detach();
  return {};
}

Reply<std::string> cm_get_clients_state() { return cm::get_clients_state(); }

Reply<uint64_t> cm_get_clients_length() { return cm::get_clients_length(); }

Reply<std::optional<std::string>> cm_check_clients_length(uint64_t length) {
  if (cm::get_clients_length() == length) return std::optional<std::string>();
  return std::optional<std::string>(cm::get_clients_state());
}

Reply<void> cm_login_res(int32_t conn_id, bool res) {
  cm::login_result(conn_id, res);
  return {};
}

Reply<void> cm_close_connection(int32_t conn_id) {
  cm::close(conn_id);
  return {};
}

Reply<void> cm_close_connection_window(int32_t conn_id) { return cm_close_connection(conn_id); }

Reply<void> cm_remove_disconnected_connection(int32_t conn_id) {
  cm::remove_client(conn_id);
  return {};
}

Reply<void> cm_send_chat(int32_t conn_id, std::string msg) { return queue(conn_id, Data::ChatMessage{std::move(msg)}); }

Reply<void> cm_switch_permission(int32_t conn_id, std::string name, bool enabled) {
  static constexpr const char* kPolicy = "enable-perm-change-in-accept-window";
  if (!zqh_common::config::option_value_to_bool(kPolicy, common::builtin_option_value(kPolicy))) {
    logger()->info("blocked cm switch_permission by policy, conn_id={}, permission={}, enabled={}", conn_id, name,
                   enabled ? "true" : "false");
    return {};
  }
  if (send(conn_id, Data::SwitchPermission{name, enabled})) cm::set_client_permission(conn_id, name, enabled);
  return {};
}

Reply<void> cm_check_click_time(int32_t conn_id) { return queue(conn_id, Data::ClickTime{0}); }

Reply<double> cm_get_click_time() { return static_cast<double>(cm::cm_click_time()); }

Reply<void> cm_handle_incoming_voice_call(int32_t id, bool accept) {
  return queue(id, Data::VoiceCallResponse{accept});
}

Reply<void> cm_close_voice_call(int32_t id) { return queue(id, Data::CloseVoiceCall{std::string()}); }

Reply<void> cm_switch_back(int32_t conn_id) { return queue(conn_id, Data::SwitchSidesBack{}); }

// No answer, no server process or a time-out all read as "".
Reply<std::string> cm_get_config(std::string name) {
  auto value = ipc::get_config(name);
  if (!value || !*value) return std::string();
  return **value;
}

// Elevation exists only on other platforms (cm_can_elevate shares the always-false body of
// main_misc_ops.cpp).
Reply<void> cm_elevate_portable(int32_t) { return {}; }

}  // namespace vantor::ui_ffi::ops
