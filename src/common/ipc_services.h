#pragma once

// What the shared helpers use of inter-process communication. The IPC module installs its
// implementation at start; until then (and in tests) the local fallback answers: options come
// from this process's configuration and no running instance is reachable.

#include "libs/zqh_common/src/async/runtime.h"
#include "libs/zqh_common/src/error.h"

#include <cstdint>
#include <map>
#include <optional>
#include <string>

namespace vantor::common {

class IpcServices {
 public:
  virtual ~IpcServices() = default;
  // The service process's options (the local ones when it does not answer).
  virtual zqh_common::Task<std::map<std::string, std::string>> get_options_async() = 0;
  // Hands a link to the running user-interface process.
  virtual zqh_common::Task<zqh_common::Result<void>> send_url_scheme(std::string url) = 0;
  // The rest answer as the local fallback unless overridden.
  // Asks the local server process whether it issued the switch-sides `uuid` (hyphenated text)
  // for `peer_id`, and with `accept` whether it takes the switch. False on any failure.
  virtual zqh_common::Task<bool> confirm_switch_sides_uuid(std::string peer_id, std::string uuid, bool accept);
  // A configuration value of the service process ("rendezvous_server": its current server and
  // then its others, separated by ","); nothing when it does not answer within `timeout_ms`.
  virtual zqh_common::Task<std::optional<std::string>> get_config_async(std::string name, uint64_t timeout_ms);
  // The NAT type the service process knows; nothing when it does not answer within `timeout_ms`.
  virtual zqh_common::Task<std::optional<int32_t>> get_nat_type_async(uint64_t timeout_ms);
  // Asks the service process to run the rendezvous-server latency test.
  virtual zqh_common::Task<zqh_common::Result<void>> test_rendezvous_server();
  // Copies the service process's proxy and "allow-websocket" settings into this process's
  // configuration (nothing to copy when this process is the one that keeps them).
  virtual zqh_common::Task<void> get_socks_ws();
};

IpcServices& ipc_services();
// Installs `services` (nullptr: the local fallback). The caller keeps it alive.
void set_ipc_services(IpcServices* services);

}  // namespace vantor::common
