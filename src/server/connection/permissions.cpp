#include "src/server/connection/permissions.h"

#include "libs/zqh_common/src/config/config.h"
#include "libs/zqh_common/src/config/options.h"

#include <map>

namespace vantor::server {

namespace cfg = zqh_common::config;

std::optional<unsigned> control_permission_offset(const std::string& option_key) {
  static const std::map<std::string, unsigned> offsets{
      {"enable-keyboard", 0},        {"enable-remote-printer", 2}, {"enable-clipboard", 4},
      {"enable-file-transfer", 6},   {"enable-audio", 8},          {"enable-camera", 10},
      {"enable-terminal", 12},       {"enable-tunnel", 14},        {"enable-remote-restart", 16},
      {"enable-record-session", 18}, {"enable-block-input", 20},   {"enable-privacy-mode", 24},
  };
  auto it = offsets.find(option_key);
  if (it == offsets.end()) return std::nullopt;
  return it->second;
}

bool permission_enabled(const std::string& option_key, std::optional<uint64_t> control_permissions) {
  const bool local = cfg::option_value_to_bool(option_key, cfg::Config::get_option(option_key));
  const auto access_mode = cfg::Config::get_option("access-mode");
  // A permission the owner switched off here stays off, whatever a server grants.
  const bool local_off = access_mode == "view" || (access_mode != "full" && !local);
  if (local_off) return false;
  auto offset = control_permission_offset(option_key);
  if (control_permissions && offset) {
    auto state = (*control_permissions >> *offset) & 3;
    if (state == 1) return false;
    if (state == 2) return true;
  }
  if (access_mode == "full") return true;
  return local;
}

PermissionFlags PermissionFlags::from_options(std::optional<uint64_t> cp) {
  PermissionFlags f;
  f.keyboard = permission_enabled("enable-keyboard", cp);
  f.clipboard = permission_enabled("enable-clipboard", cp);
  f.audio = permission_enabled("enable-audio", cp);
  f.file = permission_enabled("enable-file-transfer", cp);
  f.restart = permission_enabled("enable-remote-restart", cp);
  f.block_input = permission_enabled("enable-block-input", cp);
  f.privacy_mode = permission_enabled("enable-privacy-mode", cp);
  return f;
}

}  // namespace vantor::server
