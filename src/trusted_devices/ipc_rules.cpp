#include "src/trusted_devices/ipc_rules.h"

#include "src/ipc/device_trust.h"
#include "src/qv_migrate/qv_migrate.h"
#include "src/trusted_devices/authority.h"
#include "src/trusted_devices/management.h"
#include "src/trusted_devices/policy.h"
#include "src/zqhs_http/sync/heartbeat.h"

namespace vantor::trusted_devices {
namespace {

namespace cfg = zqh_common::config;

std::optional<std::string> error_text(const zqh_common::Result<void>& result) {
  if (result) return std::nullopt;
  return result.error().message;
}

ManagementRequest management_request(const ipc::TrustedDeviceRequest& request) {
  using R = ipc::TrustedDeviceRequest;
  ManagementRequest out;
  if (std::holds_alternative<R::Clear>(request.value)) out.kind = ManagementKind::Clear;
  if (const auto* remove = std::get_if<R::Remove>(&request.value)) {
    out.kind = ManagementKind::Remove;
    out.record_ids.assign(remove->value.begin(), remove->value.end());
  }
  if (const auto* renew = std::get_if<R::Renew>(&request.value)) {
    out.kind = ManagementKind::Renew;
    out.record_ids.assign(renew->value.begin(), renew->value.end());
  }
  return out;
}

class GrantKeepingTrust final : public ipc::DeviceTrust {
 public:
  std::optional<std::string> apply_options(const ipc::StringMap& options) override {
    return error_text(apply_options_checked(cfg::OptionMap(options.begin(), options.end())));
  }
  std::optional<std::string> apply_synced_config(const cfg::Config& config, const cfg::Config2& config2) override {
    return error_text(apply_synced_config_with_trusted_devices(config, config2));
  }
  ipc::IpcResult<bool> set_permanent_password(const std::string& password, bool) override {
    auto changed = set_permanent_password_with_trusted_devices(password);
    if (!changed) return ipc::ResultError{changed.error().message};
    return *changed;
  }
  std::optional<std::string> set_salt(const std::string& salt, bool) override {
    if (auto error = error_text(set_salt_with_trusted_devices(salt))) return error;
    return ipc::salt_refusal(salt);
  }
  ipc::IpcResult<ipc::TrustedDeviceResponse> manage(const ipc::TrustedDeviceRequest& request) override {
    const ManagementRequest asked = management_request(request);
    auto answer = handle_trusted_device_request(asked);
    if (!answer) return ipc::ResultError{answer.error().message};
    ipc::TrustedDeviceResponse response;
    if (asked.kind == ManagementKind::List)
      response.value = ipc::TrustedDeviceResponse::Devices{*answer};
    else
      response.value = ipc::TrustedDeviceResponse::Done{};
    return response;
  }
  void remove_previous_password_hashes() override { qv_migrate::previous_passwords()->remove_previous_password_hashes(); }
  // The API server holds this device's current system information.
  bool heartbeat_confirmed() override { return zqhs_http::is_sysinfo_accepted(); }
  bool policy_changed(const ipc::StringMap& options) override {
    return trusted_device_policy_changed(cfg::OptionMap(options.begin(), options.end()));
  }
};

}  // namespace

void install_ipc_rules() {
  static GrantKeepingTrust rules;
  ipc::set_device_trust(&rules);
}

}  // namespace vantor::trusted_devices
