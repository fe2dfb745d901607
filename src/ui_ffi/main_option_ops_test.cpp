// test-label: api
// Main window options without a "--server" process (the IPC client then keeps ordinary options
// locally but refuses trusted-device policy changes): the checks before anything is sent, a
// refused push is the operation's error, option text that is no JSON object is refused, and
// the environment rules.
#include "src/ui_ffi/operations.h"
#include "src/ui_ffi/session_ops.h"
#include "tests/fixtures/config_home.h"
#include "tests/fixtures/port_capture.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

namespace vantor::ui_ffi {
namespace {

using nlohmann::json;
using testkit::PortCapture;
using namespace std::chrono_literals;

using namespace testkit::wire_calls;
std::string error_of(const json& r) { return r.is_array() && r.size() > 2 && r[0] == 1 ? r[2].get<std::string>() : ""; }

class MainOptions : public ::testing::Test {
 protected:
  void SetUp() override {
    PortCapture::instance().clear();
    vantor_set_post_routine(&PortCapture::routine);
    replace_ui_options({});
  }
  int64_t port_ = 13000;
  testkit::TempConfigHome home_;
};

TEST_F(MainOptions, WritesFailWhenTheServiceCannotTakeThem) {
  struct Case {
    const char* key;
    const char* value;
    const char* error;  // empty: success
  } cases[] = {
      {"trusted-device-expiration-days", "14", "Invalid trusted-device expiration period"},
      {"trusted-device-expiration-days", "30", "The host is unavailable; authentication settings were not changed"},
      {"2fa", "secret-base32", "The host is unavailable; authentication settings were not changed"},
      {"trusted-device-expiration-days", "", ""},
      {"custom-rendezvous-server", "rs.example:21116", ""},
  };
  for (const auto& c : cases) {
    const json r = reply(port_++, [&](int64_t p) { wire_main_set_option(p, text(c.key), text(c.value)); });
    EXPECT_EQ(error_of(r), c.error) << c.key << "=" << c.value << ": " << r;
  }
  // An ordinary key is cached before the push; a policy key is not taken unconfirmed.
  EXPECT_EQ(sync(wire_main_get_option_sync(text("custom-rendezvous-server"))), json::array({"rs.example:21116", true}));
  EXPECT_EQ(sync(wire_main_get_option_sync(text("trusted-device-expiration-days"))), json::array({"", true}));
  EXPECT_EQ(reply(port_++, [](int64_t p) { wire_main_get_options(p); }),
            json::array({0, R"({"custom-rendezvous-server":"rs.example:21116"})"}));
}

TEST_F(MainOptions, OptionTextMustBeAJsonObjectOfTexts) {
  struct Case {
    const char* json_text;
    const char* error_prefix;  // empty: success
  } cases[] = {
      {"not json", "Options are not a JSON object"},
      {"[1,2]", "Options are not a JSON object"},
      {R"({"a":1})", "Option a is not a text"},
      {"{}", ""},
      {R"({"enable-trusted-devices":"Y"})", "The host is unavailable; authentication settings were not changed"},
      {R"({"a":"b"})", ""},
  };
  for (const auto& c : cases) {
    const json r = reply(port_++, [&](int64_t p) { wire_main_set_options(p, text(c.json_text)); });
    if (*c.error_prefix) {
      EXPECT_TRUE(error_of(r).starts_with(c.error_prefix)) << c.json_text << ": " << r;
    } else {
      EXPECT_EQ(r, json::array({0, nullptr})) << c.json_text;
    }
  }
}

TEST_F(MainOptions, EnvironmentRules) {
  testkit::LogCapture logs;
  ::unsetenv("VANTOR_TEST_ENV");
  EXPECT_EQ(sync(wire_main_set_env(text("VANTOR_TEST_ENV"), text("one"))), json::array({nullptr, true}));
  EXPECT_EQ(sync(wire_main_get_env(text("VANTOR_TEST_ENV"))), json::array({"one", true}));
  EXPECT_EQ(sync(wire_main_set_env(text(""), text("x"))), json::array({nullptr, true}));
  EXPECT_EQ(sync(wire_main_set_env(text("A=B"), text("x"))), json::array({nullptr, true}));
  EXPECT_EQ(sync(wire_main_set_env(text("VANTOR_TEST_ENV"), text(std::string("t\0wo", 4)))), json::array({nullptr, true}));
  EXPECT_EQ(logs.count("Invalid environment variable key: A=B"), 1u);
  EXPECT_EQ(logs.count(std::string("Invalid environment variable value: t\0wo", 40)), 1u);
  EXPECT_EQ(sync(wire_main_get_env(text("VANTOR_TEST_ENV"))), json::array({"one", true}));
  ::setenv("VANTOR_TEST_ENV", "\xff\xfe", 1);
  EXPECT_EQ(sync(wire_main_get_env(text("VANTOR_TEST_ENV"))), json::array({"", true}));
  EXPECT_EQ(sync(wire_main_set_env(text("VANTOR_TEST_ENV"), nullptr)), json::array({nullptr, true}));
  EXPECT_EQ(std::getenv("VANTOR_TEST_ENV"), nullptr);
  EXPECT_EQ(reply(port_++, [](int64_t p) { wire_main_get_error(p); }), json::array({0, ""}));
}

}  // namespace
}  // namespace vantor::ui_ffi
