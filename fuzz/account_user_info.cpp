// Reads arbitrary text as the reply the API server sends after a login, through the reply
// classification and the reader of the account's "info" record (device whitelist, e-mail
// switches, further settings), both as stock JSON and as strict JSON. Nothing may crash, and a
// record read once must read the same from its strict parse.
#include "src/common/strict_json.h"
#include "src/zqhs_http/account/account.h"

#include <cstdlib>
#include <string>

namespace {

using vantor::account::UserInfo;

bool same(const UserInfo& a, const UserInfo& b) {
  return a.login_device_whitelist == b.login_device_whitelist && a.other == b.other &&
         a.email_verification == b.email_verification && a.email_alarm_notification == b.email_alarm_notification;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  auto reply = vantor::account::classify_account_reply<UserInfo>(text, [](const nlohmann::json& object) {
    const auto info = object.find("info");
    return vantor::account::read_user_info(info == object.end() ? object : *info);
  });
  auto strict = vantor::common::parse_strict_json(text);
  if (!strict || !strict->is_object() || strict->contains("error")) return 0;
  const auto info = strict->find("info");
  auto again = vantor::account::read_user_info(info == strict->end() ? *strict : *info);
  // What strict JSON accepts, stock JSON reads alike.
  if (again && !(reply.data && same(*reply.data, *again))) std::abort();
  return 0;
}
