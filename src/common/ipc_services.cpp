#include "src/common/ipc_services.h"

#include "libs/zqh_common/src/config/config.h"

#include <atomic>

namespace vantor::common {
namespace {

class LocalFallback final : public IpcServices {
 public:
  zqh_common::Task<std::map<std::string, std::string>> get_options_async() override {
    auto options = zqh_common::config::Config::get_options();
    co_return std::map<std::string, std::string>(options.begin(), options.end());
  }
  zqh_common::Task<zqh_common::Result<void>> send_url_scheme(std::string) override {
    co_return zqh_common::Error::other("no running instance to receive the link");
  }
};

LocalFallback fallback;
std::atomic<IpcServices*> installed{nullptr};

}  // namespace

zqh_common::Task<bool> IpcServices::confirm_switch_sides_uuid(std::string, std::string, bool) { co_return false; }

zqh_common::Task<std::optional<std::string>> IpcServices::get_config_async(std::string, uint64_t) {
  co_return std::nullopt;
}

zqh_common::Task<std::optional<int32_t>> IpcServices::get_nat_type_async(uint64_t) { co_return std::nullopt; }

zqh_common::Task<zqh_common::Result<void>> IpcServices::test_rendezvous_server() {
  co_return zqh_common::Error::other("no service process to run the test");
}

zqh_common::Task<void> IpcServices::get_socks_ws() { co_return; }

IpcServices& ipc_services() {
  IpcServices* s = installed.load();
  return s ? *s : fallback;
}

void set_ipc_services(IpcServices* services) { installed.store(services); }

}  // namespace vantor::common
