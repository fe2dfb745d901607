// test-label: api

#include "src/common/api_server.h"

#include "libs/zqh_common/src/config/config.h"
#include "libs/zqh_common/src/config/local_config.h"
#include "libs/zqh_common/src/config/options.h"
#include "tests/fixtures/config_home.h"

#include <gtest/gtest.h>

namespace vantor::common {
namespace {

namespace cfg = zqh_common::config;

TEST(ApiServer, Derivation) {
  testkit::TempConfigHome home;
  struct Case {
    std::string api, rendezvous;
    bool allow_https_21114;
    std::string expected;
  };
  const Case cases[] = {
      {"", "203.0.113.5:21116", false, "http://203.0.113.5:21114"},
      {"", "203.0.113.5", false, "http://203.0.113.5:21114"},
      {"", "2001:db8::7", false, "http://[2001:db8::7]:21114"},
      {"", "[2001:db8::7]:21116", false, "http://[2001:db8::7]:21114"},
      {"https://203.0.113.9:21114/", "x", false, "https://203.0.113.9"},
      {"https://203.0.113.9:21114/", "x", true, "https://203.0.113.9:21114"},
      {"http://203.0.113.5:21114", "x", false, "http://203.0.113.5:21114"},
      {"https://203.0.113.5:21114/api:21114", "x", false, "https://203.0.113.5/api"},
      {"http://203.0.113.5//", "x", false, "http://203.0.113.5/"},
      {"", "", false, ""},  // no server known and no built-in API address
  };
  for (const auto& c : cases) {
    cfg::BUILTIN_SETTINGS.set("allow-https-21114", c.allow_https_21114 ? "Y" : "");
    EXPECT_EQ(get_api_server(c.api, c.rendezvous), c.expected) << c.api << " | " << c.rendezvous;
  }
  cfg::BUILTIN_SETTINGS.set("allow-https-21114", "");
  EXPECT_EQ(get_audit_server("", "203.0.113.5", "conn"), "http://203.0.113.5:21114/api/audit/conn");
  cfg::BUILTIN_SETTINGS.set("register-device", "N");
  EXPECT_EQ(get_api_server("https://api.example", ""), "");
  EXPECT_EQ(get_audit_server("https://api.example", "", "conn"), "");
  cfg::BUILTIN_SETTINGS.set("register-device", "");
}

TEST(ApiServer, HostMatchAndLogForm) {
  testkit::TempConfigHome home;
  cfg::Config::set_option("api-server", "https://API.example.com:8443");
  EXPECT_TRUE(is_api_server_host("http://api.EXAMPLE.com/api/heartbeat"));
  EXPECT_FALSE(is_api_server_host("https://api.example.com.evil/x"));
  EXPECT_FALSE(is_api_server_host("not a url"));

  EXPECT_EQ(url_for_log("https://user:pw@h.example:8443/api/login?token=abc#f"), "https://h.example:8443/api/login");
  EXPECT_EQ(url_for_log("https://h.example:443/x"), "https://h.example/x");
  EXPECT_EQ(url_for_log("http://[2001:db8::1]:21114/api"), "http://[2001:db8::1]:21114/api");
  EXPECT_EQ(url_for_log("not a url"), "<invalid-url>");
  // A bot token in the path never reaches a log line.
  EXPECT_EQ(url_for_log("https://api.example/bot123456:AAE-secret/sendMessage"),
            "https://api.example/bot<redacted>/sendMessage");
  EXPECT_EQ(url_for_log("https://h.example/bots/list"), "https://h.example/bots/list");
}

TEST(ApiServer, LocalOptionAdjustments) {
  testkit::TempConfigHome home;
  EXPECT_EQ(get_local_option_adjusted("enable-webrtc"), "N");
  cfg::LocalConfig::set_option("lang", "pt");
  EXPECT_EQ(get_local_option_adjusted("lang"), "pt-br");
  cfg::LocalConfig::set_option("enable-udp-punch", "Y");
  EXPECT_EQ(get_local_option_adjusted("enable-udp-punch"), "Y");
}

}  // namespace
}  // namespace vantor::common
