#pragma once

// The heartbeat with the API server: each tick posts the device id, machine uid, version, open
// connection ids and strategy timestamp to "<api>/api/heartbeat" and acts on the reply (a
// request for system information, connections to close from the web console, a pushed
// strategy and its timestamp). The loop is built in but switched off at build time; with the
// switch off nothing is ever sent. Tests run `heartbeat_tick` directly.

#include "libs/zqh_common/src/async/clock.h"
#include "libs/zqh_common/src/async/runtime.h"
#include "src/zqhs_http/sync/sysinfo.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace vantor::zqhs_http {

// Whether this build runs the heartbeat loop.
inline constexpr bool kHeartbeatEnabled = false;

inline constexpr std::chrono::seconds kIdleHeartbeatPeriod{15};

// What the heartbeat keeps from tick to tick.
struct HeartbeatState {
  bool sysinfo_uploaded = false;
  std::string uploaded_url, uploaded_id, uploaded_user;  // of the accepted system-information upload
  std::optional<zqh_common::Clock::TimePoint> sysinfo_failed_at;
  std::optional<zqh_common::Clock::TimePoint> last_heartbeat;
  std::function<SystemFacts()> read_facts = read_system_facts;
};

// The ids of a reply's "disconnect": an array of 32-bit signed integers, else none.
std::optional<std::vector<int32_t>> read_disconnect_list(const nlohmann::json& value);

// The request body of one heartbeat.
nlohmann::json heartbeat_body(const std::vector<int32_t>& conns, int64_t modified_at);

inline constexpr std::chrono::seconds kSysinfoRetryPeriod{120};

// The system-information step of a tick: uploads the record unless the server holds it for
// this console user, waiting 120 s after a failed attempt.
zqh_common::Task<void> sysinfo_step(HeartbeatState& state, const std::string& heartbeat_url, const std::string& id);

// One tick of the loop.
zqh_common::Task<void> heartbeat_tick(HeartbeatState& state);

// Starts the loop on a thread of its own (nothing while the loop is switched off). Called once,
// by the creation of the sync-signal channel (`start_heartbeat_sync`, sync_signals.h).
void launch_heartbeat_task();

// Whether the API server holds this device's current system information.
bool is_sysinfo_accepted();
void set_sysinfo_accepted(bool accepted);

}  // namespace vantor::zqhs_http
