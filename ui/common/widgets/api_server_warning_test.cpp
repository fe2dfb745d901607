// test-label: ui
// The API server warning: the plain-HTTP rule, and the line following both fields through the
// core's resolution.
#include "ui/common/widgets/api_server_warning.h"

#include <gtest/gtest.h>

#include "tests/fixtures/ui_window_fixture.h"
#include "ui/models/native_model/window_context.h"
#include "ui/models/platform_model/platform_ffi.h"

namespace vantor::ui {
namespace {

namespace fake = vantor::testing::fake_core;

TEST(ApiServerWarningRuleTest, PlainHttpToAnotherMachineWarns) {
  struct Case {
    const char* url;
    bool warns;
  };
  for (const Case& c : {Case{"http://api.example.org", true}, Case{"http://10.0.0.5:21114", true},
                        Case{"https://api.example.org", false}, Case{"http://localhost:21114", false},
                        Case{"http://127.0.0.1", false}, Case{"http://[::1]:8080", false}, Case{"word", false},
                        Case{"", false}, Case{" http://api.example.org ", true}}) {
    EXPECT_EQ(shouldWarnApiServer(c.url), c.warns) << c.url;
  }
}

class ApiServerWarningTest : public testkit::WindowOnFakeCore {
 protected:
  // The core derives `url` from the two typed servers.
  static void resolves(const std::string& api, const std::string& id, const std::string& answer) {
    fake::scriptSyncFor("wire_main_get_common_sync", {"resolve-api-server:[\"" + api + "\",\"" + id + "\"]"},
                        fake::syncText(answer));
  }

};

TEST_F(ApiServerWarningTest, TheLineFollowsBothFields) {
  QLineEdit api;
  QLineEdit id;
  resolves("", "", R"({"url":"https://admin.example.org"})");
  ApiServerWarning warning(context, &api, &id, "filled", "empty");
  EXPECT_TRUE(warning.isHidden());
  resolves("", "rs.example.org", R"({"url":"http://rs.example.org:21114"})");
  id.setText("rs.example.org");
  EXPECT_FALSE(warning.isHidden());
  EXPECT_EQ(warning.text(), "empty");
  resolves("http://api.example.org", "rs.example.org", R"({"url":"http://api.example.org"})");
  api.setText("http://api.example.org");
  EXPECT_EQ(warning.text(), "filled");
  resolves("http://localhost", "rs.example.org", R"({"url":"http://localhost"})");
  api.setText("http://localhost");
  EXPECT_TRUE(warning.isHidden());
  resolves("bad", "rs.example.org", R"({"error":"no such server"})");
  api.setText("bad");
  EXPECT_TRUE(warning.isHidden()) << "a resolution error shows nothing";
}

}  // namespace
}  // namespace vantor::ui
