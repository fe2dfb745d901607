#include "src/zqhs_http/account/user_info.h"

#include "src/common/strict_json.h"

namespace vantor::account {
namespace {

using json = nlohmann::json;
using zqh_common::Error;
using zqh_common::Result;

Error invalid_type(const std::string& what) { return Error::invalid_data("invalid type: " + what); }

}  // namespace

Result<LoginDeviceInfo> read_login_device_info(const json& value) {
  LoginDeviceInfo info;
  std::string* fields[] = {&info.os, &info.type, &info.name};
  const char* keys[] = {"os", "type", "name"};
  if (value.is_array()) {
    if (value.size() > 3) return Error::invalid_data("invalid length " + std::to_string(value.size()) + ", expected at most 3 elements");
    for (size_t i = 0; i < value.size(); ++i) {
      if (!value[i].is_string()) return invalid_type(std::string("field `") + keys[i] + "`, expected a string");
      *fields[i] = value[i].get<std::string>();
    }
    return info;
  }
  if (!value.is_object()) return invalid_type("expected a device description");
  for (size_t i = 0; i < 3; ++i) {
    auto it = value.find(keys[i]);
    if (it == value.end()) continue;
    if (!it->is_string()) return invalid_type(std::string("field `") + keys[i] + "`, expected a string");
    *fields[i] = it->get<std::string>();
  }
  return info;
}

Result<WhitelistItem> read_whitelist_item(const json& value) {
  common::RecordReader fields(value, 3, common::RecordReader::Forms::ObjectOrArray);
  WhitelistItem item;
  item.data = fields.text("data");
  const json* device = fields.value("info");
  item.exp = fields.unsigned_number("exp");
  if (!fields.ok()) return Error::invalid_data(fields.error());
  auto info = read_login_device_info(*device);
  if (!info) return info.error();
  item.info = std::move(*info);
  return item;
}

Result<UserInfo> read_user_info(const json& value) {
  if (!value.is_object()) return invalid_type("expected the user info object");
  UserInfo info;
  if (auto list = value.find("login_device_whitelist"); list != value.end()) {
    if (!list->is_array()) return invalid_type("field `login_device_whitelist`, expected an array");
    for (const json& element : *list) {
      auto item = read_whitelist_item(element);
      if (!item) return item.error();
      info.login_device_whitelist.push_back(std::move(*item));
    }
  }
  if (auto other = value.find("other"); other != value.end()) {
    if (!other->is_object()) return invalid_type("field `other`, expected a map");
    for (const auto& [key, text] : other->items()) {
      if (!text.is_string()) return invalid_type("field `other`, expected a string for `" + key + "`");
      info.other[key] = text.get<std::string>();
    }
  }
  for (auto [key, flag] : {std::pair{"email_verification", &info.email_verification},
                           std::pair{"email_alarm_notification", &info.email_alarm_notification}}) {
    auto it = value.find(key);
    if (it == value.end()) continue;
    if (!it->is_boolean()) return invalid_type(std::string("field `") + key + "`, expected a boolean");
    *flag = it->get<bool>();
  }
  return info;
}

}  // namespace vantor::account
