// test-label: ui
// The welcome block and its log-out button, and the rule every control of the login dialog
// keeps: a button or input is named by its text or its accessible name.
#include "ui/common/widgets/login_controls.h"

#include <QAbstractButton>
#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include <gtest/gtest.h>

#include "tests/fixtures/qt_application.h"
#include "tests/fixtures/ui_account_api.h"
#include "tests/fixtures/ui_fake_core_loop.h"
#include "tests/fixtures/ui_shown_text.h"
#include "tests/fixtures/ui_testkit.h"
#include "ui/common/widgets/login.h"
#include "ui/common/widgets/overlay_dialog.h"
#include "ui/models/native_model/window_context.h"
#include "ui/models/user_model/user_model.h"

namespace vantor::ui {
namespace {

namespace fake = vantor::testing::fake_core;

class LoginControlsTest : public testkit::AccountWindowOnFakeCore {
 protected:
  LoginControlsTest() : AccountWindowOnFakeCore({900, 700}, true) {}
  void SetUp() override {
    AccountWindowOnFakeCore::SetUp();
    api.clock = &clock;
    fake::scriptReplies("wire_main_get_api_server", {fake::ok({std::string("https://api.test")})});
  }
  void TearDown() override {
    fake::scriptReplies("wire_main_account_auth_cancel", {fake::ok({})});
    OverlayDialogManager::of(window).dismissAll();
    for (int i = 0; i < 5; ++i) fake::settle();
  }

  testkit::ScriptedApi api;
  UserModel user{window, nullptr, nullptr, api.http()};
};

TEST_F(LoginControlsTest, WelcomeBlockLogsOutAfterAsking) {
  user.userName.set("ann");
  std::unique_ptr<QWidget> block(qvWelcomeText(window, user, QString::fromUtf8("علی"), 20));
  EXPECT_EQ(block->layoutDirection(), Qt::RightToLeft);
  auto* greeting = block->findChild<QLabel*>("greeting");
  ASSERT_TRUE(greeting);
  EXPECT_EQ(greeting->text(), QString::fromUtf8("خوش آمدید"));
  EXPECT_EQ(greeting->font().pixelSize(), 13);
  EXPECT_FALSE(QFont::substitutes("Vazirmatn").isEmpty()) << "a Persian family stands in";
  auto* name = block->findChild<QLabel*>("name");
  ASSERT_TRUE(name);
  EXPECT_EQ(name->font().family(), "Vazirmatn") << "the name's own script";
  EXPECT_EQ(name->font().weight(), QFont::DemiBold);
  auto* logout = block->findChild<QPushButton*>("logout");
  ASSERT_TRUE(logout);
  EXPECT_EQ(logout->text(), "Logout");
  logout->click();
  auto* confirm = overlay.findChild<CustomAlertDialog*>("logOutConfirm");
  ASSERT_TRUE(confirm) << "asks first";
  EXPECT_TRUE(user.isLogin());
  api.reply(200, "{}");
  confirm->findChild<QPushButton*>("ok")->click();
  for (int i = 0; i < 20 && user.isLogin(); ++i) fake::settle();
  EXPECT_FALSE(user.isLogin());
}

TEST_F(LoginControlsTest, AWelcomeNameThatLooksLikeMarkupShowsAsItIs) {
  const QString name = "<img src=\"x.png\"><b>Ann</b>";
  std::unique_ptr<QWidget> block(qvWelcomeText(window, user, name, 20));
  auto* shown = block->findChild<QLabel*>("name");
  ASSERT_TRUE(shown);
  EXPECT_EQ(testkit::shownText(shown->text(), shown->textFormat()).toStdString(), name.toStdString());
}

TEST_F(LoginControlsTest, EveryControlOfTheDialogIsNamed) {
  api.reply(200, R"(["oidc/github"])");
  LoginDialog dialog(window, user);
  std::optional<std::optional<bool>> result;
  QCoro::Task<> keeper = [](LoginDialog& d, std::optional<std::optional<bool>>& out) -> QCoro::Task<> {
    out = co_await d.loginDialog();
  }(dialog, result);
  fake::scriptReplies("wire_main_account_auth_result",
                      {fake::ok({std::string(R"({"state_msg":"Requesting account auth","failed_msg":"","url":"https://sso.test/a"})")})});
  testkit::OpenedUrls opened;
  for (int i = 0; i < 5; ++i) fake::settle();
  auto* provider = overlay.findChild<WidgetOP*>();
  ASSERT_TRUE(provider);
  provider->button()->click();
  for (int i = 0; i < 5; ++i) fake::settle();
  ASSERT_TRUE(provider->urlButton()) << "the fallback URL is shown too";
  std::vector<QString> unnamed;
  for (QWidget* widget : overlay.findChildren<QWidget*>()) {
    if (!widget->isVisibleTo(&overlay)) continue;
    // The input fields' own icon buttons are the fields' business, checked with them.
    if (QString(widget->metaObject()->className()) == "QLineEditIconButton") continue;
    QString name = widget->accessibleName();
    if (auto* button = qobject_cast<QAbstractButton*>(widget)) {
      if (name.isEmpty()) name = button->text();
    } else if (auto* edit = qobject_cast<QLineEdit*>(widget)) {
      if (name.isEmpty()) name = edit->placeholderText();
    } else {
      continue;
    }
    if (name.trimmed().isEmpty()) unnamed.push_back(widget->objectName() + " " + widget->metaObject()->className());
  }
  QStringList listed(unnamed.begin(), unnamed.end());
  EXPECT_TRUE(unnamed.empty()) << listed.join(", ").toStdString();
  fake::scriptReplies("wire_main_account_auth_cancel", {fake::ok({})});
  OverlayDialogManager::of(window).dismissAll();
  for (int i = 0; i < 10 && !result; ++i) fake::settle();
  EXPECT_TRUE(result);
}

}  // namespace
}  // namespace vantor::ui
