// test-label: ui
// The custom scale percent: parsing and clamping of the option text, and reading it from the core.
#include "ui/utils/scale.h"

#include <gtest/gtest.h>

#include "tests/fixtures/ui_fake_core_loop.h"
#include "tests/fixtures/ui_shell_fixtures.h"
#include "tests/fixtures/ui_testkit.h"
#include "ui/models/native_model/window_context.h"

namespace vantor::ui {
namespace {

namespace fake = testing::fake_core;

const QUuid kSession = QUuid::fromString(QStringLiteral("{0c9d3f7e-1a2b-4c3d-9e8f-a1b2c3d4e5f6}"));
const std::string kSessionText = kSession.toString(QUuid::WithoutBraces).toStdString();

TEST(CustomScale, PercentTextsParseAndClamp) {
  struct Case {
    std::optional<QString> text;
    int percent;
  };
  const Case cases[] = {
      {std::nullopt, 100}, {"150", 150}, {"abc", 100}, {"", 100},     {"3", 5},       {"5", 5},
      {"1000", 1000},      {"2000", 1000}, {"-7", 5},  {" 120 ", 120}, {"12.5", 100}, {"99999999999999999999", 100},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text.value_or("(none)").toStdString());
    EXPECT_EQ(parseCustomScalePercent(c.text), c.percent);
  }
  EXPECT_EQ(clampCustomScalePercent(4), 5);
  EXPECT_EQ(clampCustomScalePercent(1001), 1000);
  EXPECT_EQ(clampCustomScalePercent(250), 250);
  EXPECT_DOUBLE_EQ(percentToScale(150), 1.5);
  EXPECT_DOUBLE_EQ(percentToScale(3), 0.05);
  EXPECT_DOUBLE_EQ(percentToScale(5000), 10.0);
}

struct SessionCustomScale : ::testing::Test {
  void SetUp() override { testkit::freshBridge(window); }
  void TearDown() override { fake::settle(); }

  testkit::ManualUiClock clock;
  WindowContext window{0, AppType::kRemote, {}, bridge::processSymbols(), &clock};
};

TEST_F(SessionCustomScale, ReadsTheSessionOption) {
  fake::scriptRepliesFor("wire_session_get_ui_option", {kSessionText, "custom_scale_percent"},
                         {fake::ok({std::string("150")})});
  const bridge::BridgeResult<double> scale = fake::waitFor(getSessionCustomScale(window, kSession));
  ASSERT_TRUE(scale);
  EXPECT_DOUBLE_EQ(scale.value(), 1.5);

  fake::scriptRepliesFor("wire_session_get_ui_option", {kSessionText, "custom_scale_percent"}, {fake::ok({})});
  const bridge::BridgeResult<int> missing = fake::waitFor(getSessionCustomScalePercent(window, kSession));
  ASSERT_TRUE(missing);
  EXPECT_EQ(missing.value(), 100);
}

TEST_F(SessionCustomScale, FailuresStayErrors) {
  fake::scriptRepliesFor("wire_session_get_ui_option", {kSessionText, "custom_scale_percent"},
                         {fake::error("RESULT_ERROR", "no session")});
  const bridge::BridgeResult<double> refused = fake::waitFor(getSessionCustomScale(window, kSession));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "no session");

  WindowContext bare{1, AppType::kRemote, {}, bridge::processSymbols(), &clock};
  EXPECT_FALSE(fake::waitFor(getSessionCustomScalePercent(bare, kSession)));
}

}  // namespace
}  // namespace vantor::ui
