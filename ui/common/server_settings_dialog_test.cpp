// test-label: ui
// The ID/relay server dialog on the stand-in core: the stored servers fill it, a refused check
// keeps it open with the reason under its field, a stored configuration closes it and redraws
// its caller, and export puts the typed values' text on the clipboard.
#include "ui/common/server_settings_dialog.h"

#include <QApplication>
#include <QClipboard>
#include <QCoreApplication>
#include <QLabel>
#include <QLineEdit>

#include <gtest/gtest.h>

#include "tests/fixtures/ui_window_fixture.h"
#include "ui/common/widgets/overlay_dialog.h"
#include "ui/models/native_model/window_context.h"
#include "ui/models/platform_model/platform_ffi.h"
#include "ui/models/user_model/user_model.h"

namespace vantor::ui {
namespace {

namespace fake = vantor::testing::fake_core;

class ServerSettingsDialogTest : public testkit::WindowOnFakeCore {
 protected:
  QWidget* dialog() const { return overlay->findChild<QWidget*>("serverSettings"); }
  QLineEdit* field(const char* name) const { return dialog()->findChild<QLineEdit*>(name); }
  // Cancel pressed while the one server check asked of the core is open; the check answers after.
  void cancelThenAnswerTheCheck() {
    ASSERT_EQ(fake::callsOf("wire_main_test_if_valid_server").size(), 1u);
    dialog()->findChild<QPushButton*>("Cancel")->click();
    settle();
    ASSERT_FALSE(dialog());
    fake::post(fake::callsOf("wire_main_test_if_valid_server")[0].port, fake::ok({std::string()}));
  }
};

TEST_F(ServerSettingsDialogTest, ARefusedCheckKeepsTheDialogAndAStoredOneClosesIt) {
  fake::scriptReplies("wire_main_get_options",
                      {fake::ok({std::string(R"({"custom-rendezvous-server":"rs.example.org","key":"K"})")})});
  int rebuilds = 0;
  QCoro::Task<> showing = showServerSettings(context, nullptr, [&] { ++rebuilds; });
  settle();
  ASSERT_TRUE(dialog());
  EXPECT_EQ(field("idServer")->text(), "rs.example.org");
  EXPECT_EQ(field("key")->text(), "K");

  fake::scriptReplies("wire_main_test_if_valid_server", {fake::ok({std::string("Invalid ID Server")})});
  field("idServer")->setText("bad host/");
  dialog()->findChild<QPushButton*>("OK")->click();
  settle();
  ASSERT_TRUE(dialog()) << "still asking";
  EXPECT_EQ(field("idServer")->text(), "bad host/") << "what was typed stays";
  EXPECT_EQ(dialog()->findChild<QLabel*>("idServerError")->text(), "Invalid ID Server");
  EXPECT_TRUE(fake::callsOf("wire_main_set_option").empty());

  fake::scriptReplies("wire_main_test_if_valid_server", {fake::ok({std::string("")})});
  field("idServer")->setText("rs2.example.org");
  dialog()->findChild<QPushButton*>("OK")->click();
  settle();
  EXPECT_FALSE(dialog());
  EXPECT_EQ(rebuilds, 1);
  ASSERT_FALSE(fake::callsOf("wire_main_set_option").empty());
  EXPECT_EQ(fake::callsOf("wire_main_set_option")[0].args,
            (std::vector<std::string>{"custom-rendezvous-server", "rs2.example.org"}));
}

// The user model is the caller's, which may go before its window closes: once the closing ended
// the read of the stored servers, no dialog is built on it.
TEST_F(ServerSettingsDialogTest, AWindowClosedWhileTheServersAreReadShowsNothing) {
  fake::scriptReplies("wire_main_get_options", {});  // never answered
  auto user = std::make_unique<UserModel>();
  int rebuilds = 0;
  QCoro::Task<> showing = showServerSettings(context, user.get(), [&] { ++rebuilds; });
  settle();
  ASSERT_EQ(fake::callsOf("wire_main_get_options").size(), 1u);
  user.reset();
  context.close();
  settle();
  EXPECT_TRUE(showing.isReady());
  EXPECT_FALSE(dialog());
  EXPECT_EQ(rebuilds, 0);
}

// Import stores at once, without OK: the refusal of a check shows under its field once the core
// answered, and a dialog closed while the check runs leaves the storing to finish.
TEST_F(ServerSettingsDialogTest, AnImportShowsItsRefusalAndOutlivesTheDialog) {
  QCoro::Task<> showing = showServerSettingsWithValue(context, nullptr, ServerConfig{});
  settle();
  ASSERT_TRUE(dialog());
  fake::scriptReplies("wire_main_test_if_valid_server", {fake::ok({std::string("Invalid ID Server")})});
  QApplication::clipboard()->setText(ServerConfig{"bad host", "", "", ""}.encode());
  dialog()->findChild<QPushButton*>("importServerConfig")->click();
  settle();
  auto* error = dialog()->findChild<QLabel*>("idServerError");
  EXPECT_EQ(error->text(), "Invalid ID Server");
  EXPECT_FALSE(error->isHidden());
  EXPECT_TRUE(fake::callsOf("wire_main_set_option").empty());

  fake::reset();
  fake::scriptReplies("wire_main_test_if_valid_server", {});  // answered after the dialog went
  QApplication::clipboard()->setText(ServerConfig{"rs.example.org", "", "", "K"}.encode());
  dialog()->findChild<QPushButton*>("importServerConfig")->click();
  settle();
  ASSERT_NO_FATAL_FAILURE(cancelThenAnswerTheCheck());
  EXPECT_TRUE(fake::settleUntil([] { return fake::callsOf("wire_main_set_option").size() == 4; },
                                std::chrono::seconds(5)));
  EXPECT_EQ(fake::callsOf("wire_main_set_option").at(0).args,
            (std::vector<std::string>{"custom-rendezvous-server", "rs.example.org"}));
}

// OK checks the servers through the core, which may take a while; a Cancel meanwhile is the
// user's last word: nothing is stored and no outcome is shown.
TEST_F(ServerSettingsDialogTest, CancelWhileOkChecksStoresNothing) {
  int rebuilds = 0;
  QCoro::Task<> showing = showServerSettingsWithValue(context, nullptr, ServerConfig{}, [&] { ++rebuilds; });
  settle();
  ASSERT_TRUE(dialog());
  fake::scriptReplies("wire_main_test_if_valid_server", {});  // answered after Cancel
  field("idServer")->setText("rs.example.org");
  field("key")->setText("K");
  dialog()->findChild<QPushButton*>("OK")->click();
  settle();
  ASSERT_NO_FATAL_FAILURE(cancelThenAnswerTheCheck());
  fake::settleUntil([] { return !fake::callsOf("wire_main_set_option").empty(); }, std::chrono::milliseconds(500));
  EXPECT_TRUE(fake::callsOf("wire_main_set_option").empty());
  EXPECT_EQ(rebuilds, 0);
}

TEST_F(ServerSettingsDialogTest, ExportCopiesWhatIsTyped) {
  QCoro::Task<> showing = showServerSettingsWithValue(context, nullptr, ServerConfig{});
  settle();
  ASSERT_TRUE(dialog());
  field("idServer")->setText(" typed.example.org ");
  dialog()->findChild<QPushButton*>("exportServerConfig")->click();
  const std::optional<ServerConfig> copied = ServerConfig::decode(QApplication::clipboard()->text());
  ASSERT_TRUE(copied);
  EXPECT_EQ(copied->idServer, "typed.example.org");
}

}  // namespace
}  // namespace vantor::ui
