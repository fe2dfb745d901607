// test-label: account
// The account's user-info record as the API server sends it: defaults, the accepted forms and
// the errors that fail the whole record.

#include "src/zqhs_http/account/user_info.h"

#include <gtest/gtest.h>

namespace vantor::account {
namespace {

using nlohmann::json;

TEST(UserInfoRecord, DefaultsAndAcceptedForms) {
  auto empty = read_user_info(json::object());
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->login_device_whitelist.empty());
  EXPECT_TRUE(empty->other.empty());
  EXPECT_FALSE(empty->email_verification);
  EXPECT_FALSE(empty->email_alarm_notification);

  auto full = read_user_info(json::parse(R"({
    "login_device_whitelist": [
      {"data": "d1", "info": {}, "exp": 5, "extra": 1},
      ["d2", ["linux", "client", "desk"], 7],
      {"data": "d3", "info": ["mac"], "exp": 0}
    ],
    "other": {"theme": "dark"},
    "email_verification": true,
    "unrelated": [1, 2]
  })"));
  ASSERT_TRUE(full) << full.error().message;
  ASSERT_EQ(full->login_device_whitelist.size(), 3u);
  EXPECT_EQ(full->login_device_whitelist[0], (WhitelistItem{"d1", {}, 5}));
  EXPECT_EQ(full->login_device_whitelist[1], (WhitelistItem{"d2", {"linux", "client", "desk"}, 7}));
  EXPECT_EQ(full->login_device_whitelist[2], (WhitelistItem{"d3", {"mac", "", ""}, 0}));
  EXPECT_EQ(full->other.at("theme"), "dark");
  EXPECT_TRUE(full->email_verification);
  EXPECT_FALSE(full->email_alarm_notification);
}

TEST(UserInfoRecord, AnyNestedErrorFailsTheRecord) {
  struct Case {
    const char* text;
    const char* error;  // the start of it, then the key it names
    const char* names;
  } cases[] = {
      {R"({"email_verification": null})", "invalid type", "email_verification"},
      {R"({"email_alarm_notification": "true"})", "invalid type", "email_alarm_notification"},
      {R"({"login_device_whitelist": [{"data": "d", "info": {}}]})", "missing field", "exp"},
      {R"({"login_device_whitelist": [{"data": "d", "info": {}, "exp": -1}]})", "invalid value", "exp"},
      {R"({"login_device_whitelist": [{"data": "d", "info": {}, "exp": 1.5}]})", "invalid type", "exp"},
      {R"({"login_device_whitelist": [["d", {}]]})", "invalid length", "3"},
      {R"({"login_device_whitelist": [{"data": "d", "info": ["a", "b", "c", "d"], "exp": 1}]})", "invalid length", "3"},
      {R"({"login_device_whitelist": [{"data": "d", "info": {"os": 1}, "exp": 1}]})", "invalid type", "os"},
      {R"({"login_device_whitelist": {}})", "invalid type", "login_device_whitelist"},
      {R"({"other": {"n": 1}})", "invalid type", "other"},
      {R"([])", "invalid type", ""},
  };
  for (const auto& c : cases) {
    auto read = read_user_info(json::parse(c.text));
    ASSERT_FALSE(read) << c.text;
    EXPECT_TRUE(read.error().message.starts_with(c.error)) << c.text << ": " << read.error().message;
    EXPECT_NE(read.error().message.find(c.names), std::string::npos) << c.text << ": " << read.error().message;
  }
}

}  // namespace
}  // namespace vantor::account
