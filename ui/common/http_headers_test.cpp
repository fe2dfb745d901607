// test-label: ui
// The headers of the UI's API requests on the stand-in core, and the body decoding.
#include "ui/common/http_headers.h"

#include <gtest/gtest.h>

#include "tests/fixtures/ui_shell_fixtures.h"
#include "vantor/version.h"

namespace vantor::ui {
namespace {

namespace fake = vantor::testing::fake_core;

TEST(HttpHeadersTest, TheTokenFollowsBearerAndTheVersionIsThisBuilds) {
  for (const std::string token : {"", "eyJhbGciOi.x-y_z"}) {
    SCOPED_TRACE(token);
    WindowContext window{0, AppType::kMain, {}};
    testkit::freshBridge(window);
    fake::scriptSyncFor("wire_main_get_local_option", {"access_token"}, fake::list({{token}, {true}}));
    BridgeResult<HttpHeaders> headers = getHttpHeaders(window);
    ASSERT_TRUE(headers);
    EXPECT_EQ(headers.value(), (HttpHeaders{{"Authorization", "Bearer " + QString::fromStdString(token)},
                                            {"X-Vantor-Platform", "linux"},
                                            {"X-Vantor-Version", QString::fromUtf8(vantor::kVersion)}}));
  }
  EXPECT_EQ(qvVersionHeaders(), (HttpHeaders{{"X-Vantor-Platform", qvPlatform()},
                                             {"X-Vantor-Version", QString::fromUtf8(vantor::kVersion)}}));

  WindowContext closed{0, AppType::kMain, {}};
  EXPECT_FALSE(getHttpHeaders(closed)) << "no bridge, no headers";
}

TEST(HttpHeadersTest, MalformedUtf8BecomesReplacementCharacters) {
  struct Case {
    QByteArray body;
    QString text;
  };
  const Case cases[] = {
      {"", ""},
      {"{\"name\":\"J\xc3\xa9r\xc3\xb4me\"}", QString::fromUtf8("{\"name\":\"J\xc3\xa9r\xc3\xb4me\"}")},
      {"a\xff" "b", QString("a") + QChar(0xFFFD) + "b"},
      {"\xc3", QString(QChar(0xFFFD))},  // cut in the middle of a character
      {QByteArray("x\0y", 3), QString::fromUtf8("x\0y", 3)},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(decodeHttpResponse(c.body), c.text) << c.body.toHex().toStdString();
  }
}

}  // namespace
}  // namespace vantor::ui
