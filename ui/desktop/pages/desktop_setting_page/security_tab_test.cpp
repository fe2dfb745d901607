// test-label: ui
// The Security settings tab on the stand-in core: the access mode over the permission boxes, the
// rows written at once and read back, the port and timeout fields, the lock of an installed
// application, the whitelist and PIN rows, the Change ID button following the model, and the
// password card's rows and verification methods.
#include "ui/desktop/pages/desktop_setting_page/security_tab.h"

#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QApplication>
#include <QKeyEvent>
#include <QMouseEvent>

#include <gtest/gtest.h>

#include "tests/fixtures/ui_widget_walker.h"
#include "tests/fixtures/ui_window_fixture.h"
#include "ui/common/widgets/overlay_dialog.h"
#include "ui/common/widgets/setting_rows.h"
#include "ui/common/widgets/setting_widgets.h"
#include "ui/desktop/pages/desktop_setting_page/change_id_dialog.h"
#include "ui/models/native_model/window_context.h"
#include "ui/models/platform_model/platform_ffi.h"
#include "ui/models/server_model.h"

namespace vantor::ui {
namespace {

namespace fake = vantor::testing::fake_core;

// Types `text` into `field` key by key, as a user would.
void type(QLineEdit* field, const QString& text) {
  for (const QChar ch : text) {
    QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, QString(ch));
    QApplication::sendEvent(field, &press);
  }
}

// A click at the right end of a row, away from its checkbox.
void tapRow(QWidget* row) {
  const QPointF at(row->width() - 5, row->height() / 2);
  for (QEvent::Type type : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease}) {
    QMouseEvent event(type, at, row->mapToGlobal(at), Qt::LeftButton,
                      type == QEvent::MouseButtonPress ? Qt::LeftButton : Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(row, &event);
  }
}

TEST(SecurityValuesTest, AccessModeAndPortRules) {
  EXPECT_EQ(accessModeOf("full"), AccessMode::kFull);
  EXPECT_EQ(accessModeOf("view"), AccessMode::kView);
  for (const char* other : {"", "custom", "Full", "bogus"}) EXPECT_EQ(accessModeOf(other), AccessMode::kCustom) << other;
  struct Case {
    const char* text;
    bool kept;
  };
  for (const Case& c : {Case{"0", true}, Case{"21118", true}, Case{"65535", true}, Case{"65536", false},
                        Case{"007", false}, Case{"01", false}, Case{"12a", false}, Case{"-1", false}, Case{"", false}}) {
    EXPECT_EQ(isPortNumberText(c.text), c.kept) << c.text;
  }
}

class SecurityTabTest : public testkit::WindowOnFakeCore {
 protected:
  void TearDown() override {
    tab.reset();
    WindowOnFakeCore::TearDown();
  }
  void open(SettingsHooks hooks = {}) {
    tab = std::make_unique<SecurityTab>(context, std::move(hooks));
    tab->resize(700, 1400);
    tab->show();
    settle();
  }
  static void option(const std::string& key, const std::string& value) {
    fake::scriptSyncFor("wire_main_get_option_sync", {key}, fake::syncText(value));
  }
  static void asyncOption(const std::string& key, const std::string& value) {
    fake::scriptRepliesFor("wire_main_get_option", {key}, {fake::ok({value})});
  }
  static std::vector<std::vector<std::string>> writes() {
    std::vector<std::vector<std::string>> out;
    for (const fake::Call& call : fake::callsOf("wire_main_set_option")) out.push_back(call.args);
    return out;
  }
  QCheckBox* box(const char* row) const {
    auto* check = tab->findChild<settings::OptionCheckBox*>(row);
    return check ? check->box() : nullptr;
  }
  template <class T>
  T* find(const QString& name) const {
    return tab->findChild<T*>(name);
  }
  void refreshModel() { fake::waitFor(ServerModel::of(context).updatePasswordModel()); settle(); }

  std::unique_ptr<SecurityTab> tab;
};

constexpr const char* kPermissionRows[] = {"enable-keyboard",      "enable-clipboard",      "enable-file-transfer",
                                           "enable-terminal",      "enable-tunnel",         "enable-remote-restart",
                                           "enable-privacy-mode",  "allow-remote-config-modification"};

TEST_F(SecurityTabTest, TheAccessModeDecidesWhatThePermissionBoxesShow) {
  struct Case {
    const char* stored;
    const char* shown;
    std::optional<bool> allTicked;  // none: each box shows its own option
  };
  option("enable-clipboard", "N");
  for (const Case& c : {Case{"full", "Full Access", true}, Case{"view", "Screen Share", false},
                        Case{"", "Custom", std::nullopt}, Case{"something", "Custom", std::nullopt}}) {
    SCOPED_TRACE(c.stored);
    option("access-mode", c.stored);
    open();
    auto* mode = find<ComboBox>("access-mode");
    ASSERT_TRUE(mode);
    EXPECT_EQ(mode->chooser()->currentText(), c.shown);
    EXPECT_TRUE(mode->chooser()->isEnabled());
    for (const char* row : kPermissionRows) {
      QCheckBox* check = box(row);
      ASSERT_TRUE(check) << row;
      if (c.allTicked) {
        EXPECT_EQ(check->isChecked(), *c.allTicked) << row;
        EXPECT_FALSE(check->isEnabled()) << row << ": a fixed mode cannot be overridden";
      } else {
        const bool expected = std::string(row) != "enable-clipboard" && std::string(row).rfind("allow-", 0) != 0;
        EXPECT_EQ(check->isChecked(), expected) << row;
        EXPECT_TRUE(check->isEnabled()) << row;
      }
    }
  }
  EXPECT_TRUE(writes().empty()) << "switching modes leaves the individual options alone";

  // Choosing an entry stores its key and draws the tab again.
  find<ComboBox>("access-mode")->choose("Full Access");
  option("access-mode", "full");
  settle();
  EXPECT_EQ(writes(), (std::vector<std::vector<std::string>>{{"access-mode", "full"}}));
  EXPECT_TRUE(box("enable-clipboard")->isChecked());
  EXPECT_FALSE(box("enable-clipboard")->isEnabled());

  fake::scriptSync("wire_main_supported_privacy_mode_impls", fake::syncText("[]"));
  open();
  EXPECT_FALSE(box("enable-privacy-mode")) << "no privacy mode on this machine: no row";
  EXPECT_TRUE(box("enable-tunnel"));
}

TEST_F(SecurityTabTest, RowsWriteAtOnceAndShowWhatTheCoreReadsBack) {
  struct Case {
    const char* row;
    const char* stored;
    std::vector<std::string> written;
    bool tickedAfter;  // as the stand-in reads back the stored value
  };
  for (const Case& c : {Case{"enable-keyboard", "", {"enable-keyboard", "N"}, true},
                        Case{"enable-lan-discovery", "", {"enable-lan-discovery", "N"}, false},
                        Case{"allow-remote-config-modification", "", {"allow-remote-config-modification", "Y"}, false},
                        Case{"keep-awake-during-incoming-sessions", "N", {"keep-awake-during-incoming-sessions", "Y"}, false}}) {
    SCOPED_TRACE(c.row);
    option(c.row, c.stored);
    open();
    QCheckBox* check = box(c.row);
    ASSERT_TRUE(check);
    const size_t before = writes().size();
    check->click();
    settle();
    ASSERT_EQ(writes().size(), before + 1);
    EXPECT_EQ(writes().back(), c.written);
    EXPECT_EQ(check->isChecked(), c.tickedAfter) << "the box shows the read-back value, not the click";
  }
  // "Deny LAN discovery" is ticked while discovery is off.
  option("enable-lan-discovery", "N");
  open();
  EXPECT_TRUE(box("enable-lan-discovery")->isChecked());

  fake::scriptSyncFor("wire_main_is_option_fixed", {"enable-terminal"}, fake::syncBool(true));
  open();
  EXPECT_FALSE(box("enable-terminal")->isEnabled()) << "a fixed option is shown but inactive";
}

TEST_F(SecurityTabTest, PortAndTimeoutFieldsFilterAndApplyTheirText) {
  struct Case {
    const char* check;
    const char* value;
    const char* hint;
  };
  for (const Case& c : {Case{"direct-server", "direct-access-port", "21118"},
                        Case{"allow-auto-disconnect", "auto-disconnect-timeout", "10"}}) {
    SCOPED_TRACE(c.check);
    open();
    EXPECT_FALSE(find<QLineEdit>(c.value)) << "off: no sub-row";
    option(c.check, "Y");
    option(c.value, "1234");
    box(c.check)->click();
    settle();
    auto* field = find<QLineEdit>(c.value);
    ASSERT_TRUE(field) << "switched on: the sub-row shows the stored value";
    EXPECT_EQ(field->text(), "1234");
    EXPECT_EQ(field->placeholderText(), c.hint);
    auto* apply = find<QPushButton>(QString(c.value) + "-apply");
    ASSERT_TRUE(apply);
    EXPECT_FALSE(apply->isEnabled()) << "nothing typed yet";
    struct Typed {
      const char* text;
      const char* left;
    };
    // Typed key by key: each edit that leaves no number from 0 to 65535 empties the field.
    for (const Typed& t : {Typed{"65536", ""}, Typed{"007", "7"}, Typed{"8x", ""}, Typed{"0", "0"}, Typed{"8080", "8080"}}) {
      field->selectAll();
      type(field, t.text);
      EXPECT_EQ(field->text(), t.left) << t.text;
    }
    EXPECT_TRUE(apply->isEnabled());
    apply->click();
    EXPECT_FALSE(apply->isEnabled());
    settle();
    EXPECT_EQ(writes().back(), (std::vector<std::string>{c.value, "8080"}));

    // Off again: the sub-row goes.
    option(c.check, "");
    box(c.check)->click();
    settle();
    EXPECT_FALSE(find<QLineEdit>(c.value));
  }
}

TEST_F(SecurityTabTest, APortOrTimeoutTheCoreRefusedStaysTypedWithTheReason) {
  for (const auto& [check, value] : {std::pair{"direct-server", "direct-access-port"},
                                     std::pair{"allow-auto-disconnect", "auto-disconnect-timeout"}}) {
    SCOPED_TRACE(check);
    option(check, "Y");
    option(value, "1234");
    open();
    auto* field = find<QLineEdit>(value);
    auto* apply = find<QPushButton>(QString(value) + "-apply");
    ASSERT_TRUE(field && apply);
    field->selectAll();
    type(field, "8080");
    fake::scriptReplies("wire_main_set_option", {fake::error("RESULT_ERROR", "the service is not running")});
    apply->click();
    settle();
    EXPECT_EQ(writes().back(), (std::vector<std::string>{value, "8080"}));
    auto* reason = find<QLabel>(QString(value) + "-error");
    ASSERT_TRUE(reason) << "not stored: the reason is shown";
    EXPECT_TRUE(reason->isVisibleTo(tab.get()));
    EXPECT_EQ(reason->text(), "the service is not running");
    EXPECT_EQ(field->text(), "8080") << "the refused value stays for another try";
    EXPECT_TRUE(apply->isEnabled());

    fake::scriptReplies("wire_main_set_option", {fake::ok(fake::Value{})});
    option(value, "8080");
    apply->click();
    settle();
    EXPECT_FALSE(reason->isVisibleTo(tab.get())) << "stored on the second try";
    EXPECT_EQ(field->text(), "8080");
    EXPECT_FALSE(apply->isEnabled());
  }
}

TEST_F(SecurityTabTest, AnInstalledApplicationStartsLockedAndShowsItsOwnRows) {
  open();
  EXPECT_FALSE(find<QPushButton>("unlock")) << "a portable run is unlocked";
  EXPECT_FALSE(box("allow-only-conn-window-open"));
  EXPECT_FALSE(find<QWidget>("unlock-pin"));

  fake::scriptSync("wire_main_is_installed", fake::syncBool(true));
  fake::scriptReplies("wire_main_check_super_user_permission", {fake::ok({true})});
  open();
  ASSERT_TRUE(tab->locked());
  ASSERT_TRUE(box("allow-only-conn-window-open"));
  ASSERT_TRUE(find<QWidget>("unlock-pin"));
  EXPECT_FALSE(box("enable-keyboard")->isEnabled());
  EXPECT_FALSE(find<ComboBox>("access-mode")->chooser()->isEnabled());
  EXPECT_FALSE(find<QPushButton>("changeId")->isEnabled());
  find<QPushButton>("unlock")->click();
  settle();
  EXPECT_FALSE(tab->locked());
  EXPECT_FALSE(find<QPushButton>("unlock"));
  EXPECT_TRUE(box("enable-keyboard")->isEnabled());

  fake::scriptSyncFor("wire_main_get_buildin_option", {"disable-unlock-pin"}, fake::syncText("Y"));
  open();
  EXPECT_FALSE(find<QWidget>("unlock-pin")) << "the build switched the PIN off";
}

TEST_F(SecurityTabTest, WhitelistAndPinRowsOpenTheirDialogsAndFollowTheStoredValue) {
  fake::scriptSync("wire_main_is_installed", fake::syncBool(false));
  option("whitelist", "10.0.0.0/8");
  open();
  auto* ip = find<QWidget>("whitelist");
  ASSERT_TRUE(ip);
  QCheckBox* ipBox = ip->findChild<QCheckBox*>();
  EXPECT_TRUE(ipBox->isChecked());
  EXPECT_TRUE(ip->findChild<QLabel*>("whitelistWarning")->isVisibleTo(ip)) << "a list in force is flagged";
  auto* id = find<QWidget>("id-whitelist");
  EXPECT_FALSE(id->findChild<QCheckBox*>()->isChecked());
  EXPECT_FALSE(id->findChild<QLabel*>("whitelistWarning")->isVisibleTo(id));

  // The box opens the dialog instead of changing anything; "Clear" empties the list.
  asyncOption("whitelist", "10.0.0.0/8");
  ipBox->click();
  settle();
  EXPECT_TRUE(ipBox->isChecked());
  QWidget* dialog = overlay->findChild<QWidget*>("whitelistDialog");
  ASSERT_TRUE(dialog);
  option("whitelist", "");
  dialog->findChild<QPushButton*>("Clear")->click();
  settle();
  EXPECT_EQ(writes(), (std::vector<std::vector<std::string>>{{"whitelist", ""}}));
  EXPECT_FALSE(ipBox->isChecked()) << "the refresh reads the emptied list";
  EXPECT_FALSE(ip->findChild<QLabel*>("whitelistWarning")->isVisibleTo(ip));

  // A tap on the ID row opens its dialog too.
  tapRow(id);
  settle();
  EXPECT_TRUE(overlay->findChild<QWidget*>("whitelistDialog"));
  OverlayDialogManager::of(context).dismissAll();
  settle();

  // The PIN row: its box follows the IP whitelist's fixed flag, its row opens the dialog anyway.
  fake::scriptSync("wire_main_is_installed", fake::syncBool(true));
  fake::scriptSync("wire_main_get_unlock_pin", fake::syncText("1234"));
  fake::scriptSyncFor("wire_main_is_option_fixed", {"whitelist"}, fake::syncBool(true));
  open();
  find<QPushButton>("unlock")->click();  // the PIN check
  settle();
  overlay->findChild<QLineEdit*>("pin")->setText(" 1234 ");
  overlay->findChild<QWidget*>("checkUnlockPin")->findChild<QPushButton*>("OK")->click();
  settle();
  ASSERT_FALSE(tab->locked());
  auto* pin = find<QWidget>("unlock-pin");
  ASSERT_TRUE(pin);
  EXPECT_TRUE(pin->findChild<QCheckBox*>()->isChecked());
  EXPECT_FALSE(pin->findChild<QCheckBox*>()->isEnabled());
  tapRow(pin);
  settle();
  QWidget* setPin = overlay->findChild<QWidget*>("setPin");
  ASSERT_TRUE(setPin);
  fake::scriptSync("wire_main_set_unlock_pin", fake::syncText(""));
  fake::scriptSync("wire_main_get_unlock_pin", fake::syncText(""));
  setPin->findChild<QLineEdit*>("pin")->clear();
  setPin->findChild<QLineEdit*>("pinConfirmation")->clear();
  setPin->findChild<QPushButton*>("OK")->click();
  settle();
  EXPECT_FALSE(pin->findChild<QCheckBox*>()->isChecked()) << "the PIN is removed";
}

TEST_F(SecurityTabTest, ChangeIdFollowsTheConnectionStatusAndTheBuild) {
  fake::scriptReplies("wire_main_get_connect_status", {fake::ok({std::string(R"({"status_num":0})")})});
  open();
  auto* change = find<QPushButton>("changeId");
  ASSERT_TRUE(change);
  EXPECT_FALSE(change->isEnabled());
  fake::scriptReplies("wire_main_get_connect_status", {fake::ok({std::string(R"({"status_num":1})")})});
  clock.advance(ServerModel::kCheckInterval);
  settle();
  change = find<QPushButton>("changeId");
  ASSERT_TRUE(change);
  EXPECT_TRUE(change->isEnabled()) << "enabled once connected, without reopening the tab";
  change->click();
  settle();
  EXPECT_TRUE(overlay->findChild<QWidget*>("changeId"));
  OverlayDialogManager::of(context).dismissAll();

  fake::scriptReplies("wire_main_get_connect_status", {fake::ok({std::string(R"({"status_num":-1})")})});
  clock.advance(ServerModel::kCheckInterval);
  settle();
  EXPECT_FALSE(find<QPushButton>("changeId")->isEnabled());

  fake::scriptSyncFor("wire_main_get_buildin_option", {"disable-change-id"}, fake::syncText("Y"));
  open();
  EXPECT_FALSE(find<QPushButton>("changeId"));
}

TEST_F(SecurityTabTest, ThePasswordCardFollowsTheApproveModeAndTheVerificationMethod) {
  struct Case {
    const char* approve;
    const char* shownMode;
    const char* method;
    const char* length;
    const char* selectedMethod;  // none: the card shows only the chooser
    const char* selectedLength;
    bool oneTimeActive;
  };
  for (const Case& c : {Case{"click", "Accept sessions via click", "use-temporary-password", "8", nullptr, nullptr, false},
                        Case{"password", "Accept sessions via password", "use-temporary-password", "8",
                             "use-temporary-password", "8", true},
                        Case{"", "Accept sessions via both", "use-permanent-password", "10", "use-permanent-password",
                             "10", false},
                        Case{"odd", "Accept sessions via both", "bogus", "12", "use-both-passwords", "6", true}}) {
    SCOPED_TRACE(std::string(c.approve) + " " + c.method);
    asyncOption("approve-mode", c.approve);
    asyncOption("verification-method", c.method);
    asyncOption("temporary-password-length", c.length);
    open();
    refreshModel();
    auto* card = find<QWidget>("passwordCard");
    ASSERT_TRUE(card);
    auto* mode = card->findChild<ComboBox*>("approve-mode");
    ASSERT_TRUE(mode);
    EXPECT_EQ(mode->current(), c.shownMode);
    if (!c.selectedMethod) {
      EXPECT_FALSE(card->findChild<settings::Radio*>("use-temporary-password"));
      EXPECT_FALSE(card->findChild<QWidget*>("temporary-password-length"));
      continue;
    }
    for (const char* key : {"use-temporary-password", "use-permanent-password", "use-both-passwords"}) {
      auto* radio = card->findChild<settings::Radio*>(key);
      ASSERT_TRUE(radio) << key;
      EXPECT_EQ(radio->radio()->isChecked(), std::string(key) == c.selectedMethod) << key;
    }
    for (const char* length : {"6", "8", "10"}) {
      auto* radio = card->findChild<QRadioButton*>(QString("length-") + length);
      ASSERT_TRUE(radio);
      EXPECT_EQ(radio->isChecked(), std::string(length) == c.selectedLength) << length;
      EXPECT_EQ(radio->isEnabled(), c.oneTimeActive) << length;
    }
    EXPECT_EQ(card->findChild<QWidget*>("allow-numeric-one-time-password")->findChild<QCheckBox*>()->isEnabled(),
              c.oneTimeActive);
    EXPECT_EQ(card->findChild<QPushButton*>("setPermanentPassword")->isEnabled(),
              std::string(c.method) != "use-temporary-password");
  }

  // A length choice is stored and the model reads it again.
  find<QWidget>("passwordCard")->findChild<QRadioButton*>("length-8")->click();
  settle();
  EXPECT_EQ(writes().back(), (std::vector<std::string>{"temporary-password-length", "8"}));
  // The numeric switch writes the opposite of what the model holds.
  find<QWidget>("passwordCard")->findChild<QWidget*>("allow-numeric-one-time-password")->findChild<QCheckBox*>()->click();
  settle();
  EXPECT_EQ(writes().back(), (std::vector<std::string>{"allow-numeric-one-time-password", "Y"}));
  // The approve-mode chooser stores the client's key for "both".
  find<ComboBox>("approve-mode")->choose("Accept sessions via click");
  settle();
  EXPECT_EQ(writes().back(), (std::vector<std::string>{"approve-mode", "click"}));
  find<ComboBox>("approve-mode")->choose("Accept sessions via both");
  settle();
  EXPECT_EQ(writes().back(), (std::vector<std::string>{"approve-mode", ""})) << "not a custom client: the empty text";
}

TEST_F(SecurityTabTest, ThePermanentPasswordMethodWaitsForAStoredPassword) {
  std::function<void()> stored;
  int dialogs = 0;
  SettingsHooks hooks;
  hooks.setPasswordDialog = [&](std::function<void()> notEmpty) -> QCoro::Task<> {
    ++dialogs;
    stored = std::move(notEmpty);
    co_return;
  };
  const auto methodWrites = [] {
    int count = 0;
    for (const auto& write : writes()) count += write[0] == "verification-method";
    return count;
  };
  asyncOption("verification-method", "use-temporary-password");
  open(hooks);
  refreshModel();
  fake::scriptRepliesFor("wire_main_get_common", {"permanent-password-set"}, {fake::ok({std::string("false")})});
  find<settings::Radio>("use-permanent-password")->radio()->click();
  settle();
  EXPECT_EQ(dialogs, 1);
  EXPECT_EQ(methodWrites(), 0) << "cancelled or not yet stored: the method stays";
  ASSERT_TRUE(stored);
  stored();
  settle();
  EXPECT_EQ(writes().back(), (std::vector<std::string>{"verification-method", "use-permanent-password"}));

  // "Use both passwords" never asks for a password.
  find<settings::Radio>("use-both-passwords")->radio()->click();
  settle();
  EXPECT_EQ(dialogs, 1);
  EXPECT_EQ(writes().back(), (std::vector<std::string>{"verification-method", "use-both-passwords"}));

  // With a stored password, or with the change switched off, the method changes at once.
  struct Case {
    const char* set;
    bool changeDisabled;
  };
  for (const Case& c : {Case{"true", false}, Case{"false", true}}) {
    SCOPED_TRACE(c.set);
    if (c.changeDisabled) {
      fake::scriptSyncFor("wire_main_get_buildin_option", {"disable-change-permanent-password"}, fake::syncText("Y"));
    }
    fake::scriptRepliesFor("wire_main_get_common", {"permanent-password-set"}, {fake::ok({std::string(c.set)})});
    open(hooks);
    refreshModel();
    const int before = methodWrites();
    find<settings::Radio>("use-permanent-password")->radio()->click();
    settle();
    EXPECT_EQ(dialogs, 1);
    EXPECT_EQ(methodWrites(), before + 1);
    EXPECT_EQ(find<QPushButton>("setPermanentPassword") != nullptr, !c.changeDisabled);
  }
}

TEST_F(SecurityTabTest, AChoiceNotStoredLeavesTheStoredOneSelected) {
  SettingsHooks hooks;
  hooks.setPasswordDialog = [](std::function<void()>) -> QCoro::Task<> { co_return; };  // cancelled
  asyncOption("verification-method", "use-temporary-password");
  asyncOption("temporary-password-length", "6");
  open(hooks);
  refreshModel();
  auto* card = find<QWidget>("passwordCard");
  ASSERT_TRUE(card);
  fake::scriptRepliesFor("wire_main_get_common", {"permanent-password-set"}, {fake::ok({std::string("false")})});
  card->findChild<settings::Radio*>("use-permanent-password")->radio()->click();
  settle();
  card = find<QWidget>("passwordCard");
  EXPECT_TRUE(card->findChild<settings::Radio*>("use-temporary-password")->radio()->isChecked());
  EXPECT_FALSE(card->findChild<settings::Radio*>("use-permanent-password")->radio()->isChecked());

  fake::scriptReplies("wire_main_set_option", {fake::error("RESULT_ERROR", "the service is not running")});
  card->findChild<QRadioButton*>("length-8")->click();
  settle();
  refreshModel();
  card = find<QWidget>("passwordCard");
  EXPECT_TRUE(card->findChild<QRadioButton*>("length-6")->isChecked());
  EXPECT_FALSE(card->findChild<QRadioButton*>("length-8")->isChecked());
}

TEST_F(SecurityTabTest, EveryControlOfTheTabAndItsChangeIdDialogIsNamed) {
  fake::scriptSync("wire_main_is_installed", fake::syncBool(true));
  option("direct-server", "Y");
  option("allow-auto-disconnect", "Y");
  open();
  EXPECT_EQ(testkit::unnamedInteractiveWidgets(tab.get()), QStringList{}) << "locked";
  fake::scriptReplies("wire_main_check_super_user_permission", {fake::ok({true})});
  find<QPushButton>("unlock")->click();
  settle();
  ASSERT_FALSE(tab->locked());
  ASSERT_TRUE(find<QLineEdit>("direct-access-port"));
  ASSERT_TRUE(find<QLineEdit>("auto-disconnect-timeout"));
  EXPECT_EQ(testkit::unnamedInteractiveWidgets(tab.get()), QStringList{});
  changeIdDialog(context);
  settle();
  ASSERT_TRUE(overlay->findChild<QWidget*>("changeId"));
  EXPECT_EQ(testkit::unnamedInteractiveWidgets(overlay.get()), QStringList{});
}

}  // namespace
}  // namespace vantor::ui
