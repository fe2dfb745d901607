// test-label: ui
// Password feedback: the strength levels at their thresholds, the indicator following the typed
// password, and the preset-password banner by the core's answer and the build's option.
#include "ui/common/widgets/custom_password.h"

#include <QLabel>

#include <gtest/gtest.h>

#include "tests/fixtures/ui_window_fixture.h"
#include "ui/models/native_model/window_context.h"
#include "ui/models/platform_model/platform_ffi.h"

namespace vantor::ui {
namespace {

namespace fake = vantor::testing::fake_core;
using Level = PasswordStrengthLevel;

TEST(PasswordStrengthTest, LevelsAtTheirThresholds) {
  struct Case {
    bool empty;
    double strength;
    Level level;
  };
  for (const Case& c : {Case{true, 0.9, Level::kNone}, Case{false, 0, Level::kWeak}, Case{false, 0.3299, Level::kWeak},
                        Case{false, 0.33, Level::kMedium}, Case{false, 0.6699, Level::kMedium},
                        Case{false, 0.67, Level::kStrong}, Case{false, 1, Level::kStrong}}) {
    EXPECT_EQ(PasswordStrengthIndicator::levelOf(c.empty, c.strength, 0.33, 0.67), c.level) << c.strength;
  }
}

TEST(PasswordStrengthTest, TheEstimateGradesCommonShortAndLongRandomPasswords) {
  EXPECT_EQ(passwordStrength(""), 0);
  EXPECT_LT(passwordStrength("password"), 0.33);
  EXPECT_LT(passwordStrength("123456"), 0.33);
  EXPECT_GE(passwordStrength("q8#Vt2!mZr9@Lw4$"), 0.67);
  const double strength = passwordStrength("correct horse");
  EXPECT_GE(strength, 0);
  EXPECT_LE(strength, 1);
}

class PasswordFeedbackTest : public testkit::WindowOnFakeCore {
 protected:

};

TEST_F(PasswordFeedbackTest, TheIndicatorFollowsThePassword) {
  Observable<QString> password;
  PasswordStrengthIndicator indicator(context, password);
  EXPECT_EQ(indicator.level(), Level::kNone);
  EXPECT_TRUE(indicator.label().isEmpty());
  password.set("a");
  EXPECT_EQ(indicator.level(), Level::kWeak);
  EXPECT_EQ(indicator.label(), "Weak");
  password.set("q8#Vt2!mZr9@Lw4$");
  EXPECT_EQ(indicator.level(), Level::kStrong);
  EXPECT_EQ(indicator.label(), "Strong");
  password.set("");
  EXPECT_EQ(indicator.level(), Level::kNone);
  EXPECT_TRUE(indicator.label().isEmpty());
}

TEST_F(PasswordFeedbackTest, ThePresetWarningShowsOnlyForThePresetPasswordWhenTheBuildKeepsIt) {
  struct Case {
    const char* name;
    fake::Value answer;
    const char* option;  // "remove-preset-password-warning"
    bool banner;
    const char* text;  // a label shown instead, if any
  };
  const std::vector<Case> cases{
      {"preset, option unset", fake::ok({true}), "", false, nullptr},
      {"preset, option N", fake::ok({true}), "N", true, nullptr},
      {"preset, option Y", fake::ok({true}), "Y", false, nullptr},
      {"not preset, option N", fake::ok({false}), "N", false, nullptr},
      {"the question fails", fake::error("io", "no answer"), "N", false, "Error: no answer"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fake::scriptReplies("wire_is_preset_password", {c.answer});
    fake::scriptSyncFor("wire_main_get_buildin_option", {"remove-preset-password-warning"}, fake::syncText(c.option));
    std::unique_ptr<QWidget> box(buildPresetPasswordWarning(context));
    fake::settle();
    EXPECT_EQ(box->findChild<QWidget*>("presetPasswordWarning") != nullptr, c.banner);
    QStringList texts;
    for (QLabel* label : box->findChildren<QLabel*>()) texts << label->text();
    if (c.banner) { EXPECT_EQ(texts, (QStringList{"Security Alert", "preset_password_warning"})); }
    if (c.text) { EXPECT_EQ(texts, QStringList{c.text}); }
    if (!c.banner && !c.text) { EXPECT_TRUE(texts.isEmpty()); }
  }
}

}  // namespace
}  // namespace vantor::ui
