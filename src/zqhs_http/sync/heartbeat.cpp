#include "src/zqhs_http/sync/heartbeat.h"

#include "libs/zqh_common/src/config/account_cache.h"
#include "libs/zqh_common/src/config/config.h"
#include "libs/zqh_common/src/config/options.h"
#include "libs/zqh_common/src/lib/common.h"
#include "libs/zqh_common/src/lib/log.h"
#include "libs/zqh_common/src/lib/machine_uid.h"
#include "libs/zqh_common/src/password_security/password_security.h"
#include "libs/zqh_common/src/rate_limiter.h"
#include "src/common/api_server.h"
#include "src/common/http.h"
#include "src/server/connection/session_registry.h"
#include "src/version.h"
#include "src/zqhs_http/sync/strategy.h"
#include "src/zqhs_http/sync/sync_signals.h"

#include <boost/asio/io_context.hpp>

#include <limits>
#include <mutex>
#include <thread>

namespace vantor::zqhs_http {
namespace {

namespace cfg = zqh_common::config;
constexpr const char* kLog = "vantor::zqhs_http::sync";

std::mutex g_sysinfo_mutex;
bool g_sysinfo_accepted = false;

}  // namespace

bool is_sysinfo_accepted() {
  std::lock_guard lock(g_sysinfo_mutex);
  return g_sysinfo_accepted;
}

void set_sysinfo_accepted(bool accepted) {
  std::lock_guard lock(g_sysinfo_mutex);
  g_sysinfo_accepted = accepted;
}

std::optional<std::vector<int32_t>> read_disconnect_list(const nlohmann::json& value) {
  if (!value.is_array()) return std::nullopt;
  std::vector<int32_t> ids;
  for (const auto& element : value) {
    if (element.is_number_unsigned()) {
      if (element.get<uint64_t>() > static_cast<uint64_t>(std::numeric_limits<int32_t>::max())) return std::nullopt;
    } else if (!element.is_number_integer()) {
      return std::nullopt;
    }
    const int64_t id = element.get<int64_t>();
    if (id < std::numeric_limits<int32_t>::min() || id > std::numeric_limits<int32_t>::max()) return std::nullopt;
    ids.push_back(static_cast<int32_t>(id));
  }
  return ids;
}

nlohmann::json heartbeat_body(const std::vector<int32_t>& conns, int64_t modified_at) {
  const auto uid = zqh_common::get_machine_uid();
  nlohmann::json body{{"id", cfg::Config::get_id()},
                      {"uuid", zqh_common::password_security::base64_encode(uid)},
                      {"ver", zqh_common::get_version_number(version())},
                      {"modified_at", modified_at}};
  if (!conns.empty()) body["conns"] = conns;
  return body;
}

zqh_common::Task<void> sysinfo_step(HeartbeatState& state, const std::string& url, const std::string& id) {
  nlohmann::json record = sysinfo_base_record(state.read_facts());
  const std::string user = record.contains("username") ? record["username"].get<std::string>() : std::string();
  if (state.sysinfo_uploaded && state.uploaded_user == user) co_return;
  const auto now = zqh_common::clock().now();
  if (state.sysinfo_failed_at && now - *state.sysinfo_failed_at < kSysinfoRetryPeriod) co_return;
  add_sysinfo_upload_fields(record, id);
  // Host, user and OS names are bytes from the system, not always UTF-8: such a byte is sent
  // replaced rather than ending the tick (and with it the heartbeat).
  const std::string text = record.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  zqh_common::Result<std::string> answer = co_await common::post_request(sysinfo_url(url), text, std::string());
  if (answer && *answer == "ID_NOT_FOUND") {
    state.sysinfo_failed_at.reset();
  } else if (answer && *answer == "SYSINFO_UPDATED") {
    state.sysinfo_uploaded = true;
    state.uploaded_url = url;
    state.uploaded_id = id;
    state.uploaded_user = user;
    state.sysinfo_failed_at.reset();
    ZLOG_INFO(kLog, "sysinfo updated");
    set_sysinfo_accepted(true);
  } else {
    state.sysinfo_failed_at = zqh_common::clock().now();
  }
}

zqh_common::Task<void> heartbeat_tick(HeartbeatState& state) {
  static zqh_common::RateLimiter failures(std::chrono::seconds(600));
  // 1-3. No API server: nothing is sent and the server holds nothing of ours.
  const std::string api = common::get_api_server(cfg::Config::get_option("api-server"),
                                                 cfg::Config::get_option("custom-rendezvous-server"));
  const std::string url = api.empty() ? std::string() : api + "/api/heartbeat";
  const std::string id = cfg::Config::get_id();
  if (url.empty()) {
    set_sysinfo_accepted(false);
    co_return;
  }
  // 4. A stopped service stays silent.
  if (cfg::option_value_to_bool("stop-service", cfg::Config::get_option("stop-service"))) co_return;
  // 5-6. Connections, and a changed server or id asks for a new upload.
  std::vector<int32_t> conns;
  for (auto conn : server::live_conn_ids()) conns.push_back(static_cast<int32_t>(conn));
  if (state.sysinfo_uploaded && (state.uploaded_url != url || state.uploaded_id != id)) {
    state.sysinfo_uploaded = false;
    set_sysinfo_accepted(false);
  }
  // 7. The system information, when the server lacks it.
  co_await sysinfo_step(state, url, id);
  // 8. Without connections, one heartbeat every 15 s at most.
  const auto now = zqh_common::clock().now();
  if (conns.empty() && state.last_heartbeat && now - *state.last_heartbeat < kIdleHeartbeatPeriod) co_return;
  state.last_heartbeat = now;
  // 9. The heartbeat.
  const int64_t sent_timestamp = strategy_timestamp();
  zqh_common::Result<std::string> answer =
      co_await common::post_request(url, heartbeat_body(conns, sent_timestamp).dump(), std::string());
  if (!answer) {
    if (auto count = failures.check(zqh_common::clock().now()))
      ZLOG_WARN(kLog, "{}", zqh_common::RateLimiter::with_count("Heartbeat failed: " + answer.error().message, *count));
    co_return;
  }
  nlohmann::json reply = nlohmann::json::parse(*answer, nullptr, false);
  if (!reply.is_object()) co_return;
  // 10. The server wants the system information again.
  if (reply.contains("sysinfo")) {
    state.sysinfo_uploaded = false;
    cfg::Status::set("sysinfo_hash", "");
    ZLOG_INFO(kLog, "sysinfo required to forcely update");
  }
  // 11. Connections closed from the web console.
  if (auto it = reply.find("disconnect"); it != reply.end()) {
    if (auto ids = read_disconnect_list(*it)) broadcast_sync_signal(*ids);
  }
  // 12-13. A pushed strategy, then its timestamp (kept old when the strategy was refused).
  // A strategy that gives a member twice is invalid: ignored, as any invalid strategy is.
  if (auto it = reply.find("strategy"); it != reply.end() && !strategy_gives_a_member_twice(*answer)) {
    zqh_common::Result<void> applied = co_await apply_strategy(*it);
    if (!applied) co_return;
  }
  take_strategy_timestamp(reply, sent_timestamp);
}

void launch_heartbeat_task() {
  if constexpr (kHeartbeatEnabled) {
    std::thread([] {
      boost::asio::io_context io;
      auto loop = []() -> zqh_common::Task<void> {
        HeartbeatState state;
        for (;;) {
          co_await heartbeat_tick(state);
          co_await zqh_common::clock().sleep_for(std::chrono::seconds(3));
        }
      };
      boost::asio::co_spawn(io, loop(), boost::asio::detached);
      io.run();
    }).detach();
  }
}

}  // namespace vantor::zqhs_http
