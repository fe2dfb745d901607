// test-label: ui
// The settings rows on the stand-in core: a checkbox row writes its option by the bool rule and
// shows what the core reads back, fixed and fake values stay inactive, radios, and the lock
// banner's unlock through the PIN or the administrator check.
#include "ui/common/widgets/setting_rows.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>

#include <gtest/gtest.h>

#include "tests/fixtures/ui_window_fixture.h"
#include "ui/common/widgets/overlay_dialog.h"
#include "ui/models/native_model/window_context.h"
#include "ui/models/platform_model/platform_ffi.h"

namespace vantor::ui::settings {
namespace {

namespace fake = vantor::testing::fake_core;

class SettingRowsTest : public testkit::WindowOnFakeCore {
 protected:

  static void stored(const std::string& key, const std::string& value) {
    fake::scriptSyncFor("wire_main_get_option_sync", {key}, fake::syncText(value));
  }
  static std::vector<std::vector<std::string>> writes() {
    std::vector<std::vector<std::string>> out;
    for (const fake::Call& call : fake::callsOf("wire_main_set_option")) out.push_back(call.args);
    return out;
  }
  static void tap(QWidget& row) {
    const QPointF at(row.width() - 2, row.height() / 2.0);
    QMouseEvent press(QEvent::MouseButtonPress, at, row.mapToGlobal(at), Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QMouseEvent release(QEvent::MouseButtonRelease, at, row.mapToGlobal(at), Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(&row, &press);
    QApplication::sendEvent(&row, &release);
    fake::settle();
  }
  QWidget* dialog() const { return overlay->findChild<QWidget*>("checkUnlockPin"); }

};

struct CheckCase {
  const char* key;
  const char* stored;
  bool reverse;
  bool customClient;
  bool shown;         // ticked as built
  const char* write;  // what a tap stores
};

TEST_F(SettingRowsTest, ACheckboxShowsItsOptionByTheBoolRuleAndATapWritesTheOpposite) {
  const std::vector<CheckCase> cases{
      {"enable-keyboard", "", false, false, true, "N"},
      {"enable-keyboard", "N", false, false, false, ""},
      {"enable-keyboard", "N", false, true, false, "Y"},
      {"enable-keyboard", "N", true, false, true, ""},  // reversed: off shows ticked; unticking turns it on
      {"allow-auto-disconnect", "", false, false, false, "Y"},
      {"allow-auto-disconnect", "Y", false, true, true, "N"},
      {"direct-server", "Y", false, false, true, ""},
      {"enable-udp-punch", "", false, false, true, "N"},
      {"enable-udp-punch", "N", false, false, false, "Y"},  // always written explicitly
      {"verification-method", "", false, false, true, "N"},
  };
  for (const CheckCase& c : cases) {
    SCOPED_TRACE(std::string(c.key) + "=" + c.stored + (c.reverse ? " reversed" : "") + (c.customClient ? " custom" : ""));
    fake::reset();
    WindowContext window{9, AppType::kMain, {}, bridge::processSymbols(), &clock};
    PlatformFfi core{window, DeviceInfo{"desk-1", "guid-1", "/tmp"}};
    fake::waitFor(core.init());
    fake::scriptSync("wire_is_custom_client", fake::syncBool(c.customClient));
    stored(c.key, c.stored);
    OptionCheckBox::Options options;
    options.reverse = c.reverse;
    OptionCheckBox row(window, "Label", c.key, options);
    row.resize(300, 30);
    EXPECT_EQ(row.box()->isChecked(), c.shown);
    EXPECT_TRUE(row.box()->isEnabled());
    tap(row);
    ASSERT_EQ(writes().size(), 1u);
    EXPECT_EQ(writes()[0], (std::vector<std::string>{c.key, c.write}));
  }
}

TEST_F(SettingRowsTest, TheRowShowsWhatTheCoreReadsBackAndTellsItsCaller) {
  stored("enable-clipboard", "");
  std::vector<bool> updates;
  OptionCheckBox::Options options;
  options.update = [&](bool on) { updates.push_back(on); };
  OptionCheckBox row(context, "Enable clipboard", "enable-clipboard", options);
  ASSERT_TRUE(row.box()->isChecked());
  // The core ignores the write: the box still shows the stored value.
  row.box()->click();
  fake::settle();
  EXPECT_EQ(writes().size(), 1u);
  EXPECT_TRUE(row.box()->isChecked());
  EXPECT_EQ(updates, std::vector<bool>{true});
  // The core takes it.
  stored("enable-clipboard", "N");
  row.box()->click();
  fake::settle();
  EXPECT_FALSE(row.box()->isChecked());
  EXPECT_EQ(updates, (std::vector<bool>{true, false}));
}

TEST_F(SettingRowsTest, FixedAndFakeValuesAreShownButCannotBeChanged) {
  stored("enable-audio", "N");
  fake::scriptSyncFor("wire_main_is_option_fixed", {"enable-audio"}, fake::syncBool(true));
  OptionCheckBox fixed(context, "Enable audio", "enable-audio");
  fixed.resize(300, 30);
  EXPECT_FALSE(fixed.box()->isChecked());
  EXPECT_FALSE(fixed.box()->isEnabled());
  tap(fixed);
  EXPECT_TRUE(writes().empty());

  stored("enable-file-transfer", "N");
  OptionCheckBox::Options options;
  options.fakeValue = true;
  OptionCheckBox faked(context, "Enable file transfer", "enable-file-transfer", options);
  faked.resize(300, 30);
  EXPECT_TRUE(faked.box()->isChecked());
  EXPECT_FALSE(faked.box()->isEnabled());
  tap(faked);
  EXPECT_TRUE(writes().empty());
}

TEST_F(SettingRowsTest, ARadioWithoutAnActionIsInactiveAndATapChoosesItsValue) {
  std::vector<QString> chosen;
  Radio password(context, "password", "click", "Accept sessions via password", [&](QString v) { chosen.push_back(v); });
  password.resize(300, 30);
  EXPECT_FALSE(password.radio()->isChecked());
  tap(password);
  password.radio()->click();
  EXPECT_EQ(chosen, (std::vector<QString>{"password", "password"}));
  Radio idle(context, "click", "click", "Accept sessions via click");
  EXPECT_TRUE(idle.radio()->isChecked());
  EXPECT_FALSE(idle.radio()->isEnabled());
}

TEST_F(SettingRowsTest, TheLockAsksForThePinWhenOneIsSetAndTrimsWhatIsTyped) {
  EXPECT_EQ(lock(context, false, "Unlock Security Settings", {}), nullptr);
  fake::scriptSync("wire_main_get_unlock_pin", fake::syncText("1234"));
  int unlocked = 0;
  std::unique_ptr<QWidget> banner(lock(context, true, "Unlock Security Settings", [&] { ++unlocked; }));
  ASSERT_TRUE(banner);
  banner->findChild<QPushButton*>("unlock")->click();
  fake::settle();
  ASSERT_NE(dialog(), nullptr);
  auto* pin = dialog()->findChild<QLineEdit*>("pin");
  pin->setText("4321");
  dialog()->findChild<QPushButton*>("OK")->click();
  fake::settle();
  EXPECT_EQ(unlocked, 0);
  ASSERT_NE(dialog(), nullptr) << "a wrong PIN keeps asking";
  bool said = false;
  for (QLabel* label : dialog()->findChildren<QLabel*>()) said = said || label->text() == "Wrong PIN";
  EXPECT_TRUE(said);
  pin->setText("  1234 ");
  dialog()->findChild<QPushButton*>("OK")->click();
  fake::settle();
  EXPECT_EQ(unlocked, 1);
  EXPECT_TRUE(fake::callsOf("wire_main_check_super_user_permission").empty());
}

TEST_F(SettingRowsTest, WithoutAUsablePinTheLockAsksForAdministratorAuthorisation) {
  struct Case {
    const char* pin;
    bool pinDisabled;
    bool granted;
  };
  for (const Case& c : {Case{"", false, true}, Case{"1234", true, true}, Case{"", false, false}}) {
    SCOPED_TRACE(std::string("pin '") + c.pin + (c.pinDisabled ? "' disabled" : "'") + (c.granted ? " granted" : " refused"));
    fake::reset();
    fake::waitFor(ffi.init());
    fake::scriptSync("wire_main_get_unlock_pin", fake::syncText(c.pin));
    if (c.pinDisabled) fake::scriptSyncFor("wire_main_get_buildin_option", {"disable-unlock-pin"}, fake::syncText("Y"));
    fake::scriptReplies("wire_main_check_super_user_permission", {fake::ok({c.granted})});
    int unlocked = 0;
    fake::waitFor(unlock(context, [&] { ++unlocked; }));
    EXPECT_EQ(dialog(), nullptr);
    EXPECT_EQ(fake::callsOf("wire_main_check_super_user_permission").size(), 1u);
    EXPECT_EQ(unlocked, c.granted ? 1 : 0);
  }
}

}  // namespace
}  // namespace vantor::ui::settings
