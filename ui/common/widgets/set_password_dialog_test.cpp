// test-label: ui
// The permanent password dialog on the stand-in core: its rules, what OK stores or reports, the
// tips and Remove by the core's password state, and the chips following the typing.
#include "ui/common/widgets/set_password_dialog.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include <gtest/gtest.h>

#include "tests/fixtures/ui_window_fixture.h"
#include "ui/common/widgets/dialog.h"
#include "ui/common/widgets/overlay_dialog.h"

namespace vantor::ui {
namespace {

namespace fake = vantor::testing::fake_core;

TEST(PermanentPasswordRulesTest, EachRuleTestsItsCharacters) {
  struct Case {
    const char* password;
    bool length, letters, digits;
  };
  for (const Case& c : {Case{"", false, false, false}, Case{"abcdefgh", true, true, false},
                        Case{"12345678", true, false, true}, Case{"abc123", false, true, true},
                        Case{"abcd1234", true, true, true}, Case{"ÄÖÜßäöü9", true, false, true}}) {
    const std::vector<QvPasswordRule>& rules = permanentPasswordRules();
    ASSERT_EQ(rules.size(), 3u);
    EXPECT_EQ(rules[0].label, "At least 8 characters");
    EXPECT_EQ(rules[1].label, "Letters");
    EXPECT_EQ(rules[2].label, "Digits");
    const QString password = QString::fromUtf8(c.password);
    EXPECT_EQ(rules[0].test(password), c.length) << c.password;
    EXPECT_EQ(rules[1].test(password), c.letters) << c.password;
    EXPECT_EQ(rules[2].test(password), c.digits) << c.password;
  }
}

class SetPasswordDialogTest : public testkit::WindowOnFakeCore {
 protected:
  void open(const char* local = "false", const char* preset = "false") {
    fake::scriptRepliesFor("wire_main_get_common", {"local-permanent-password-set"}, {fake::ok({std::string(local)})});
    fake::scriptRepliesFor("wire_main_get_common", {"permanent-password-set"}, {fake::ok({std::string(preset)})});
    fake::scriptSync("wire_main_max_encrypt_len", fake::syncValue({int64_t{128}}));
    QCoro::Task<> opening = setPasswordDialog(context, [this] { ++callbacks; });
    settle();
  }
  QWidget* box() const { return overlay->findChild<QWidget*>("setPassword"); }
  QLineEdit* edit(const char* name) const { return box()->findChild<QLineEdit*>(name); }
  QPushButton* button(const char* name) const { return box() ? box()->findChild<QPushButton*>(name) : nullptr; }
  // The visible error under the field holding `name`.
  QString errorOf(const char* name) const {
    for (DialogTextField* field : box()->findChildren<DialogTextField*>()) {
      if (field->lineEdit()->objectName() == name) return field->errorText().value_or(QString());
    }
    return "<no field>";
  }
  static std::vector<std::string> stored() {
    std::vector<std::string> out;
    for (const fake::Call& call : fake::callsOf("wire_main_set_permanent_password_with_result"))
      out.push_back(call.args.at(0));
    return out;
  }

  int callbacks = 0;
};

TEST_F(SetPasswordDialogTest, OkStoresOnlyWhatPassesTheRulesAndTheConfirmation) {
  struct Case {
    const char* name;
    const char* password;
    const char* confirmation;
    bool coreStores;
    bool okEnabled;
    const char* passwordError;
    const char* confirmationError;
    std::vector<std::string> stored;
    bool closed;
  };
  const std::vector<Case> cases{
      {"spaces only", "   ", "  ", true, false, "", "", {}, false},
      {"empty password, some confirmation", "", "abcd1234", true, true, "",
       "Prompt: The confirmation is not identical.", {}, false},
      {"letters only", "abcdefgh", "abcdefgh", true, true, "Use at least 8 characters with both letters and digits.",
       "", {}, false},
      {"too short", "ab1", "ab1", true, true, "Use at least 8 characters with both letters and digits.", "", {}, false},
      {"mismatch", "abcd1234", "abcd12345", true, true, "", "Prompt: The confirmation is not identical.", {}, false},
      {"trimmed and stored", "  abcd1234  ", "abcd1234 ", true, true, "", "", {"abcd1234"}, true},
      {"core refuses", "abcd1234", "abcd1234", false, true, "Prompt: Failed", "", {"abcd1234"}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fake::reset();
    callbacks = 0;
    fake::scriptReplies("wire_main_set_permanent_password_with_result", {fake::ok({c.coreStores})});
    open();
    ASSERT_TRUE(box());
    EXPECT_FALSE(button("ok")->isEnabled()) << "nothing typed yet";
    EXPECT_FALSE(button("remove")) << "no local password";
    edit("password")->setText(c.password);
    edit("confirmation")->setText(c.confirmation);
    EXPECT_EQ(button("ok")->isEnabled(), c.okEnabled);
    if (c.okEnabled) {
      button("ok")->click();
    } else {
      emit button("ok")->clicked();  // as Enter does: the submission itself checks the flag
    }
    settle();
    EXPECT_EQ(stored(), c.stored);
    EXPECT_EQ(box() == nullptr, c.closed);
    EXPECT_EQ(callbacks, c.closed ? 1 : 0);
    if (!box()) continue;
    EXPECT_EQ(errorOf("password"), c.passwordError);
    EXPECT_EQ(errorOf("confirmation"), c.confirmationError);
    // Typing again clears the error of the field typed in.
    edit("password")->setText(QString(c.password) + "x");
    EXPECT_EQ(errorOf("password"), "");
    OverlayDialogManager::of(context).dismissAll();
    settle();
  }
}

TEST_F(SetPasswordDialogTest, TheCoresPasswordStateChoosesTheTipAndRemove) {
  open("true", "true");
  ASSERT_TRUE(box());
  auto* tip = box()->findChild<QLabel*>("tip");
  ASSERT_TRUE(tip);
  EXPECT_EQ(tip->text(), "password-hidden-tip");
  EXPECT_EQ(edit("password")->maxLength(), 128);
  EXPECT_EQ(edit("confirmation")->maxLength(), 128);
  EXPECT_EQ(edit("password")->echoMode(), QLineEdit::Password);
  ASSERT_TRUE(button("remove"));

  fake::scriptReplies("wire_main_set_permanent_password_with_result", {fake::ok({false})});
  button("remove")->click();
  settle();
  EXPECT_EQ(stored(), std::vector<std::string>{""});
  ASSERT_TRUE(box()) << "refused removal stays open";
  EXPECT_EQ(errorOf("password"), "Prompt: Failed");
  fake::scriptReplies("wire_main_set_permanent_password_with_result", {fake::ok({true})});
  button("remove")->click();
  settle();
  EXPECT_FALSE(box());
  EXPECT_EQ(callbacks, 0) << "a removal is no new password";

  fake::reset();
  open("false", "true");
  ASSERT_TRUE(box());
  ASSERT_TRUE(box()->findChild<QLabel*>("tip"));
  EXPECT_EQ(box()->findChild<QLabel*>("tip")->text(), "preset-password-in-use-tip");
  EXPECT_FALSE(button("remove"));
  OverlayDialogManager::of(context).dismissAll();
  settle();

  fake::reset();
  open("false", "false");
  EXPECT_FALSE(box()->findChild<QLabel*>("tip"));
  button("cancel")->click();
  settle();
  EXPECT_FALSE(box());
  EXPECT_TRUE(stored().empty());
}

TEST_F(SetPasswordDialogTest, TheChipsFollowTheTrimmedPassword) {
  open();
  auto met = [this] {
    std::vector<bool> out;
    for (QLabel* chip : box()->findChildren<QLabel*>("rule")) out.push_back(chip->property("met").toBool());
    return out;
  };
  EXPECT_EQ(met(), (std::vector<bool>{false, false, false}));
  edit("password")->setText("  abc1   ");
  EXPECT_EQ(met(), (std::vector<bool>{false, true, true})) << "spaces do not count";
  edit("password")->setText("abcd1234");
  EXPECT_EQ(met(), (std::vector<bool>{true, true, true}));
}

}  // namespace
}  // namespace vantor::ui
