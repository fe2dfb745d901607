#include "service/service_ipc.h"

#include "libs/zqh_common/src/lib/log.h"
#include "src/common/process.h"
#include "src/common/synced_config.h"
#include "src/ipc/device_trust.h"
#include "src/ipc/server.h"
#include "src/ipc/sync_handle.h"

namespace vantor::service {

namespace cfg = zqh_common::config;

namespace {

// The root service keeps no grants of its own: a pair pushed to it is stored as received,
// trusted-device fields included.
class StoreAsReceived final : public ipc::DeviceTrust {
 public:
  std::optional<std::string> apply_synced_config(const cfg::Config& config, const cfg::Config2& config2) override {
    return common::apply_synced_config(config, config2);
  }
};

}  // namespace

void store_synced_pairs_as_received() {
  static StoreAsReceived store_as_received;
  ipc::set_device_trust(&store_as_received);
}

bool run_service_ipc() {
  auto log = zqh_common::log::target("vantor::service");
  log->info("Username: {}", common::get_os_username());
  store_synced_pairs_as_received();
  auto served = ipc::start("_service", ipc::handle_service_request);
  if (!served) {
    log->error("Failed to start ipc_service: {}", served.error().message);
    return false;
  }
  return true;
}

}  // namespace vantor::service
