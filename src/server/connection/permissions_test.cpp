// test-label: server
#include "src/server/connection/permissions.h"

#include "libs/zqh_common/src/config/config.h"
#include "tests/fixtures/config_home.h"

#include <gtest/gtest.h>

namespace vantor::server {
namespace {

namespace cfg = zqh_common::config;

uint64_t field(const std::string& key, uint64_t state) { return state << *control_permission_offset(key); }

TEST(Permissions, Precedence) {
  testkit::TempConfigHome home;
  struct Case {
    std::string name;
    std::string access_mode;
    std::string local;  // value of "enable-keyboard"
    std::optional<uint64_t> control;
    bool expected;
  };
  const Case cases[] = {
      {"defaults", "", "", std::nullopt, true},
      {"local off", "", "N", std::nullopt, false},
      {"full overrides a local off", "full", "N", std::nullopt, true},
      {"view refuses", "view", "", std::nullopt, false},
      {"server on", "", "", field("enable-keyboard", 2), true},
      {"server off beats full", "full", "", field("enable-keyboard", 1), false},
      {"server unset falls through", "", "N", field("enable-keyboard", 0), false},
      {"server value 3 is unset", "full", "", field("enable-keyboard", 3), true},
      // A local "off" always wins over a permission granted by a server.
      {"local off beats server on", "", "N", field("enable-keyboard", 2), false},
      {"view beats server on", "view", "", field("enable-keyboard", 2), false},
      {"another field does not count", "", "N", field("enable-audio", 2), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    cfg::Config::set_option("access-mode", c.access_mode);
    cfg::Config::set_option("enable-keyboard", c.local);
    EXPECT_EQ(permission_enabled("enable-keyboard", c.control), c.expected);
  }
}

TEST(Permissions, StartFlagsAndRecordingStartsOff) {
  testkit::TempConfigHome home;
  cfg::Config::set_option("enable-clipboard", "N");
  auto f = PermissionFlags::from_options(std::nullopt);
  EXPECT_TRUE(f.keyboard);
  EXPECT_FALSE(f.clipboard);
  EXPECT_FALSE(f.recording);
}

}  // namespace
}  // namespace vantor::server
