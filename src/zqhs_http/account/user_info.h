#pragma once

// The "info" object of the account record the API server answers after a login: the devices
// allowed to log in to the account, two e-mail switches and a free map of further settings.
// The core only reads it. Any error in a nested record fails the whole record, naming the key or
// the expected kind ("missing field", "invalid type", "invalid value", "invalid length").

#include "libs/zqh_common/src/error.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace vantor::account {

struct LoginDeviceInfo {
  std::string os, type, name;
  bool operator==(const LoginDeviceInfo&) const = default;
};

struct WhitelistItem {
  std::string data;
  LoginDeviceInfo info;
  uint64_t exp = 0;  // in the server's unit
  bool operator==(const WhitelistItem&) const = default;
};

struct UserInfo {
  std::vector<WhitelistItem> login_device_whitelist;
  std::map<std::string, std::string> other;
  bool email_verification = false;
  bool email_alarm_notification = false;
};

zqh_common::Result<LoginDeviceInfo> read_login_device_info(const nlohmann::json& value);
zqh_common::Result<WhitelistItem> read_whitelist_item(const nlohmann::json& value);
zqh_common::Result<UserInfo> read_user_info(const nlohmann::json& value);

}  // namespace vantor::account
