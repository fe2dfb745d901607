// test-label: ui
// The Account tab following the signed-in user, and the About tab's lines once the core answered.
#include "ui/desktop/pages/desktop_setting_page/account_about_tabs.h"

#include <QCoreApplication>
#include <QLabel>
#include <QPushButton>

#include <gtest/gtest.h>

#include "tests/fixtures/ui_shown_text.h"
#include "tests/fixtures/ui_window_fixture.h"
#include "ui/common/widgets/setting_rows.h"
#include "ui/models/native_model/window_context.h"
#include "ui/models/platform_model/platform_ffi.h"
#include "ui/models/user_model/user_model.h"

namespace vantor::ui {
namespace {

namespace fake = vantor::testing::fake_core;

class AccountAboutTest : public testkit::WindowOnFakeCore {
 protected:
  static QStringList buttons(QWidget& tab) {
    QStringList texts;
    for (QPushButton* button : tab.findChildren<QPushButton*>()) texts << button->text();
    return texts;
  }

};

TEST_F(AccountAboutTest, TheAccountCardFollowsTheSignedInUser) {
  UserModel user;
  int logins = 0;
  SettingsHooks hooks;
  hooks.user = &user;
  hooks.login = [&]() -> QCoro::Task<std::optional<bool>> {
    ++logins;
    co_return true;
  };
  AccountTab tab(context, hooks);
  EXPECT_EQ(buttons(tab), QStringList{"Login"});
  EXPECT_FALSE(tab.findChild<QWidget*>("userPanel"));
  EXPECT_TRUE(tab.findChild<settings::OptionCheckBox*>("qv-share-avatar"));
  tab.findChild<QPushButton*>()->click();
  settle();
  EXPECT_EQ(logins, 1);

  user.displayName.set("Ada Lovelace");
  user.setUserName("ada");
  settle();
  EXPECT_EQ(buttons(tab), QStringList{"Logout (Ada Lovelace (@ada))"});
  ASSERT_TRUE(tab.findChild<QLabel*>("displayName"));
  EXPECT_EQ(tab.findChild<QLabel*>("displayName")->text(), "Ada Lovelace");

  user.setUserName("");
  user.displayName.set("bob");
  user.setUserName("bob");
  settle();
  EXPECT_EQ(buttons(tab), QStringList{"Logout (bob)"});
}

TEST_F(AccountAboutTest, AnAccountNameThatLooksLikeMarkupShowsAsItIs) {
  UserModel user;
  SettingsHooks hooks;
  hooks.user = &user;
  AccountTab tab(context, hooks);
  user.displayName.set("<img src=\"x.png\"><b>Ada</b>");
  user.setUserName("ada");
  settle();
  ASSERT_TRUE(tab.findChild<QLabel*>("displayName"));
  for (const char* markup : {"<img", "<b>"}) {
    EXPECT_EQ(testkit::markupRenderedUnder(&tab, markup).join("\n").toStdString(), "") << markup;
  }
}

TEST_F(AccountAboutTest, TheAboutCardWaitsForAllFourAnswers) {
  fake::scriptReplies("wire_main_get_version", {fake::ok({std::string("1.2.3")})});
  fake::scriptReplies("wire_main_get_build_date", {fake::ok({std::string("2026-12-28")})});
  fake::scriptReplies("wire_main_get_fingerprint", {fake::ok({std::string("ab:cd")})});
  fake::scriptReplies("wire_main_get_my_id", {fake::ok({std::string("123456789")})});
  std::unique_ptr<QWidget> about(buildAboutTab(context));
  settle();
  QStringList lines;
  for (const char* name : {"Version", "Build Date", "Fingerprint", "ID"}) {
    auto* line = about->findChild<QLabel*>(name);
    lines << (line ? line->text() : QString());
  }
  EXPECT_EQ(lines, (QStringList{"Version: 1.2.3", "Build Date: 2026-12-28", "Fingerprint: ab:cd", "ID: 123456789"}));

  fake::scriptReplies("wire_main_get_fingerprint", {fake::error("io", "no key")});
  std::unique_ptr<QWidget> failed(buildAboutTab(context));
  settle();
  EXPECT_FALSE(failed->findChild<QLabel*>("Version"));
}

}  // namespace
}  // namespace vantor::ui
