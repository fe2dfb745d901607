// test-label: ui
// The whitelist and unlock PIN dialogs on the stand-in core: entry checks, the stored forms and
// the client's empty value, and the PIN's confirmation and refusals.
#include "ui/desktop/pages/desktop_setting_page/security_dialogs.h"

#include <QCoreApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>

#include <gtest/gtest.h>

#include "tests/fixtures/ui_window_fixture.h"
#include "ui/common/widgets/overlay_dialog.h"
#include "ui/models/native_model/window_context.h"
#include "ui/models/platform_model/platform_ffi.h"

namespace vantor::ui {
namespace {

namespace fake = vantor::testing::fake_core;

TEST(WhitelistEntryTest, AddressesAndIdsAreCheckedByTheirRules) {
  struct Case {
    const char* entry;
    bool ip;
  };
  for (const Case& c : {Case{"10.0.0.0/8", true}, Case{"192.168.1.5", true}, Case{"0.0.0.0", true},
                        Case{"010.0.0.1", false}, Case{"10.0.0.256", false}, Case{"10.0.0.0/0", false},
                        Case{"10.0.0.0/33", false}, Case{"fe80::1/64", true}, Case{"2001:db8:0:0:0:0:0:1", true},
                        Case{"fe80::1/129", false}, Case{"", false}, Case{"host", false},
                        // Forms the address pattern lets through but that are no address: the
                        // service could never match them, so a list of them would refuse everyone.
                        Case{"fe80::12345", false}, Case{"12345::", false}, Case{"abcdef::1/64", false},
                        Case{"1:2:3:4:5:6:7:8:9::", false}, Case{"::", true}, Case{"::ffff/96", true}}) {
    EXPECT_EQ(isWhitelistIp(c.entry), c.ip) << c.entry;
  }
  EXPECT_TRUE(isWhitelistId("123 456*"));
  // U+00A0 is 160, the first code after the refused range 127 to 159, so it passes. U+0085 below
  // is 133 and falls inside that range.
  EXPECT_TRUE(isWhitelistId(QString::fromUtf8("ärger-\u00a0")));
  EXPECT_FALSE(isWhitelistId(QString(QChar(0x85))));
  EXPECT_FALSE(isWhitelistId("a\x01"));
  // A run of separators makes one break, so "; " leaves no empty entry even when empties are kept.
  // By the same rule ",," is a single break with nothing on either side, which gives two empty
  // entries and not three.
  EXPECT_EQ(whitelistEntries("10.0.0.0/8; 192.168.1.5\n1.2.3.4", false),
            (QStringList{"10.0.0.0/8", "192.168.1.5", "1.2.3.4"}));
  EXPECT_EQ(whitelistEntries(",,", false), (QStringList{"", ""}));
  EXPECT_TRUE(whitelistEntries(",,", true).isEmpty());
}

class SecurityDialogsTest : public testkit::WindowOnFakeCore {
 protected:
  QWidget* dialog(const char* name) const { return overlay->findChild<QWidget*>(name); }
  // The arguments of each recorded option write in call order, the key first and then the value. A
  // test that opens several dialogs sees the earlier writes here as well.
  static std::vector<std::vector<std::string>> writes() {
    std::vector<std::vector<std::string>> out;
    for (const fake::Call& call : fake::callsOf("wire_main_set_option")) out.push_back(call.args);
    return out;
  }
  // The reply has to be scripted before the dialog is asked for, because opening it reads the
  // stored list through that call. The lookup of the dialog works only after settle().
  void openIp(const std::string& stored) {
    fake::scriptReplies("wire_main_get_option", {fake::ok({stored})});
    QCoro::Task<> opening = changeWhiteList(context, [this] { ++refreshes; });
    settle();
  }

  // Counts the runs of the refresh callback, which must follow a stored change and never a refused
  // one.
  int refreshes = 0;
};

TEST_F(SecurityDialogsTest, TheIpWhitelistIsCheckedJoinedAndStored) {
  openIp("1.2.3.4,5.6.7.8");
  QWidget* box = dialog("whitelistDialog");
  ASSERT_TRUE(box);
  auto* field = box->findChild<QPlainTextEdit*>("whitelist");
  EXPECT_EQ(field->toPlainText(), "1.2.3.4\n5.6.7.8");
  field->setPlainText("10.0.0.0/8; 010.0.0.1 10.0.0.256");
  box->findChild<QPushButton*>("OK")->click();
  settle();
  EXPECT_EQ(box->findChild<QLabel*>("whitelistError")->text(), "Invalid IP 010.0.0.1") << "the first bad entry";
  EXPECT_TRUE(writes().empty());
  field->setPlainText("10.0.0.0/8;\n192.168.1.5");
  box->findChild<QPushButton*>("OK")->click();
  settle();
  EXPECT_EQ(writes(), (std::vector<std::vector<std::string>>{{"whitelist", "10.0.0.0/8,192.168.1.5"}}));
  EXPECT_EQ(refreshes, 1);
  EXPECT_FALSE(dialog("whitelistDialog"));
}

TEST_F(SecurityDialogsTest, AnEmptyListIsTheClientsEmptyValue) {
  // For a custom client an empty list is stored as "," and not as empty text. The same "," read
  // back must show as an empty field, which is why the dialog is opened on it first.
  fake::scriptSync("wire_is_custom_client", fake::syncBool(true));
  openIp(",");
  QWidget* box = dialog("whitelistDialog");
  ASSERT_TRUE(box);
  EXPECT_EQ(box->findChild<QPlainTextEdit*>("whitelist")->toPlainText(), "");
  box->findChild<QPushButton*>("OK")->click();
  settle();
  EXPECT_EQ(writes(), (std::vector<std::vector<std::string>>{{"whitelist", ","}}));

  // Only separators: an invalid address in the IP list, an empty list in the ID list.
  openIp("");
  box = dialog("whitelistDialog");
  box->findChild<QPlainTextEdit*>("whitelist")->setPlainText(",,");
  box->findChild<QPushButton*>("OK")->click();
  settle();
  // The IP check keeps empty entries, so the first bad entry is the empty text before the commas
  // and the message ends right after its blank.
  EXPECT_EQ(box->findChild<QLabel*>("whitelistError")->text(), "Invalid IP ");
  // Both lists use the object name "whitelistDialog", so the IP dialog has to be gone before the
  // ID dialog is looked up.
  box->findChild<QPushButton*>("Cancel")->click();
  settle();
  fake::scriptReplies("wire_main_get_option", {fake::ok({std::string("")})});
  QCoro::Task<> opening = changeIdWhiteList(context);
  settle();
  box = dialog("whitelistDialog");
  ASSERT_TRUE(box);
  box->findChild<QPlainTextEdit*>("whitelist")->setPlainText(",,");
  box->findChild<QPushButton*>("OK")->click();
  settle();
  // The write from the first half of the test is still recorded, so only the last one belongs to
  // the ID list.
  EXPECT_EQ(writes().back(), (std::vector<std::string>{"id-whitelist", ","}));
}

TEST_F(SecurityDialogsTest, AListTheCoreDidNotStoreKeepsTheDialogOpen) {
  for (const char* button : {"OK", "Clear"}) {
    SCOPED_TRACE(button);
    // Both passes run on the same fixture object, so the count of the first button would otherwise
    // carry over to the second.
    refreshes = 0;
    openIp("1.2.3.4");
    QWidget* box = dialog("whitelistDialog");
    ASSERT_TRUE(box);
    box->findChild<QPlainTextEdit*>("whitelist")->setPlainText("10.0.0.0/8");
    fake::scriptReplies("wire_main_set_option", {fake::error("RESULT_ERROR", "the service is not running")});
    box->findChild<QPushButton*>(button)->click();
    settle();
    ASSERT_TRUE(dialog("whitelistDialog")) << "not stored: still open";
    auto* error = box->findChild<QLabel*>("whitelistError");
    // isVisibleTo() asks whether the label would show if the box did, so the check does not depend
    // on the window being on screen.
    EXPECT_TRUE(error->isVisibleTo(box));
    EXPECT_EQ(error->text(), "the service is not running");
    EXPECT_EQ(refreshes, 0);

    fake::scriptReplies("wire_main_set_option", {fake::ok(fake::Value{})});
    box->findChild<QPushButton*>(button)->click();
    settle();
    EXPECT_FALSE(dialog("whitelistDialog")) << "stored on the second try";
    EXPECT_EQ(refreshes, 1);
  }
}

TEST_F(SecurityDialogsTest, AFixedListOnlyShows) {
  // The flag is scripted for this one key. A fixed list still opens, but its field is disabled and
  // the OK and Clear buttons are not created at all.
  fake::scriptSyncFor("wire_main_is_option_fixed", {"whitelist"}, fake::syncBool(true));
  openIp("1.2.3.4");
  QWidget* box = dialog("whitelistDialog");
  ASSERT_TRUE(box);
  EXPECT_FALSE(box->findChild<QPlainTextEdit*>("whitelist")->isEnabled());
  EXPECT_FALSE(box->findChild<QPushButton*>("OK"));
  EXPECT_FALSE(box->findChild<QPushButton*>("Clear"));
}

TEST_F(SecurityDialogsTest, ThePinNeedsItsConfirmationAndTheCoresConsent) {
  changeUnlockPinDialog(context, "1234", [this] { ++refreshes; });
  settle();
  QWidget* box = dialog("setPin");
  ASSERT_TRUE(box);
  auto* pin = box->findChild<QLineEdit*>("pin");
  auto* again = box->findChild<QLineEdit*>("pinConfirmation");
  EXPECT_EQ(pin->text(), "1234");
  EXPECT_EQ(pin->echoMode(), QLineEdit::Password);
  // Only the first field is edited, so the two disagree and the PIN must not reach the core.
  pin->setText("5678");
  box->findChild<QPushButton*>("OK")->click();
  settle();
  EXPECT_TRUE(fake::callsOf("wire_main_set_unlock_pin").empty()) << "not confirmed";
  bool said = false;
  for (QLabel* label : box->findChildren<QLabel*>()) said = said || label->text() == "The confirmation is not identical.";
  EXPECT_TRUE(said);

  // The core answers with text: a non-empty one is the reason for a refusal, and the empty one
  // scripted further down means the PIN was stored.
  fake::scriptSync("wire_main_set_unlock_pin", fake::syncText("Requires at least 4 characters"));
  // Leading blanks are dropped before the fields are compared and sent: "    12" agrees with "12",
  // and the core receives "12".
  pin->setText("    12");
  again->setText("12");
  box->findChild<QPushButton*>("OK")->click();
  settle();
  ASSERT_EQ(fake::callsOf("wire_main_set_unlock_pin").size(), 1u);
  EXPECT_EQ(fake::callsOf("wire_main_set_unlock_pin")[0].args, std::vector<std::string>{"12"});
  ASSERT_TRUE(dialog("setPin")) << "refused: still asking";
  EXPECT_EQ(refreshes, 0);

  fake::scriptSync("wire_main_set_unlock_pin", fake::syncText(""));
  // Two empty fields count as confirmed, and an empty PIN is sent to the core like another value.
  pin->clear();
  again->clear();
  box->findChild<QPushButton*>("OK")->click();
  settle();
  EXPECT_EQ(fake::callsOf("wire_main_set_unlock_pin").back().args, std::vector<std::string>{""});
  EXPECT_EQ(refreshes, 1);
  EXPECT_FALSE(dialog("setPin"));
}

}  // namespace
}  // namespace vantor::ui
