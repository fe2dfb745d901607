// test-label: ui
// The API server that the typed servers give, asked of the stand-in core: the query text, the
// address, the core's error and answers that are no address.
#include "ui/common/api_server_resolution.h"

#include <gtest/gtest.h>

#include "tests/fixtures/ui_fake_core_loop.h"
#include "tests/fixtures/ui_shell_fixtures.h"

namespace vantor::ui {
namespace {

namespace fake = vantor::testing::fake_core;

TEST(ResolveApiServerTest, AsksTheCoreWithTheTypedServers) {
  WindowContext window{1, AppType::kMain, {}};
  testkit::freshBridge(window);
  struct Case {
    const char* answer;
    const char* url;  // nullptr: a failure with `error`
    const char* error;
  };
  const Case cases[] = {
      {R"({"url":"https://api.example:21114"})", "https://api.example:21114", ""},
      {R"({"url":"http://derived:21114","error":null})", "http://derived:21114", ""},
      {R"({"error":"invalid ID server"})", nullptr, "Failed to resolve API server: invalid ID server"},
      {R"({"url":7})", nullptr, "Failed to resolve API server: \"url\" is no text"},
      {"not json", nullptr, ""},
  };
  for (const Case& c : cases) {
    fake::scriptSync("wire_main_get_common_sync", fake::syncText(c.answer));
    const BridgeResult<QString> resolved = resolveApiServer(window, "https://api \"x\"", "");
    ASSERT_EQ(resolved.ok(), c.url != nullptr) << c.answer;
    if (c.url) {
      EXPECT_EQ(resolved.value(), c.url);
    } else {
      EXPECT_TRUE(resolved.error().message.startsWith("Failed to resolve API server: ")) << c.answer;
      if (*c.error) {
        EXPECT_EQ(resolved.error().message, c.error);
      }
    }
  }
  const std::vector<fake::Call> asked = fake::callsOf("wire_main_get_common_sync");
  ASSERT_FALSE(asked.empty());
  EXPECT_EQ(asked.back().args.at(0), R"(resolve-api-server:["https://api \"x\"",""])");
}

}  // namespace
}  // namespace vantor::ui
