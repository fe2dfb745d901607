// test-label: ui
// The General settings tab on the stand-in core: the rows each build shows, the service button,
// the language choice, the monitor switches, the relay fallback field and the note row's login.
#include "ui/desktop/pages/desktop_setting_page/general_tab.h"

#include <QCoreApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include <gtest/gtest.h>

#include "tests/fixtures/ui_window_fixture.h"
#include "ui/common/widgets/setting_rows.h"
#include "ui/common/widgets/setting_widgets.h"
#include "ui/models/native_model/window_context.h"
#include "ui/models/platform_model/platform_ffi.h"

namespace vantor::ui {
namespace {

namespace fake = vantor::testing::fake_core;
using settings::OptionCheckBox;

class GeneralTabTest : public testkit::WindowOnFakeCore {
 protected:
  void TearDown() override {
    tab.reset();
    WindowOnFakeCore::TearDown();
  }
  void open() {
    tab = std::make_unique<GeneralTab>(context, hooks);
    settle();
  }
  static void local(const std::string& key, const std::string& value) {
    fake::scriptSyncFor("wire_main_get_local_option", {key}, fake::syncText(value));
  }
  OptionCheckBox* row(const QString& key) const { return tab->findChild<OptionCheckBox*>(key); }
  QStringList rowKeys() const {
    QStringList keys;
    for (OptionCheckBox* box : tab->findChildren<OptionCheckBox*>()) keys << box->objectName();
    return keys;
  }
  std::vector<std::vector<std::string>> localWrites() const {
    std::vector<std::vector<std::string>> out;
    for (const fake::Call& call : fake::callsOf("wire_main_set_local_option")) out.push_back(call.args);
    return out;
  }

  SettingsHooks hooks;
  std::unique_ptr<GeneralTab> tab;
};

TEST_F(GeneralTabTest, EachBuildShowsItsRows) {
  open();
  EXPECT_TRUE(tab->findChild<QPushButton*>("Stop"));
  EXPECT_EQ(rowKeys(), (QStringList{"enable-confirm-closing-tabs", "allow-multi-edge-toolbar-dock", "enable-abr",
                                    "enable-open-new-connections-in-tabs", "enable-port-forward-mux",
                                    "use-texture-render", "enable-tcp-punch", "enable-udp-punch", "enable-ipv6-punch",
                                    "enable-webrtc", "allow-sync-clipboard-between-sessions",
                                    "keep-awake-during-outgoing-sessions", "allow-ask-for-note",
                                    "allow-monitor-switch-main-toolbar", "keyboard-shortcuts"}));

  tab.reset();
  fake::scriptSync("wire_is_outgoing_only", fake::syncBool(true));
  open();
  EXPECT_FALSE(tab->findChild<QPushButton*>("Stop")) << "no service card";
  EXPECT_FALSE(rowKeys().contains("enable-abr"));

  tab.reset();
  fake::scriptSync("wire_is_outgoing_only", fake::syncBool(false));
  fake::scriptSync("wire_is_incoming_only", fake::syncBool(true));
  fake::scriptReplies("wire_main_support_remove_wallpaper", {fake::ok({true})});
  local("allow-monitor-switch-main-toolbar", "Y");
  open();
  EXPECT_EQ(rowKeys(), (QStringList{"enable-abr", "allow-remove-wallpaper", "allow-ask-for-note",
                                    "allow-monitor-switch-main-toolbar", "allow-monitor-switch-min-toolbar"}));
}

TEST_F(GeneralTabTest, TheServiceButtonFollowsTheSharedFlagAndPausesASecond) {
  std::vector<bool> starts;
  hooks.startService = [&](bool start) -> QCoro::Task<> {
    starts.push_back(start);
    co_return;
  };
  fake::scriptSyncFor("wire_main_get_buildin_option", {"hide-stop-service"}, fake::syncText("Y"));
  open();
  EXPECT_FALSE(tab->findChild<QPushButton*>("Stop")) << "hidden while the service runs";
  ServiceStopped::of(context)->stopped.set(true);
  settle();
  QPushButton* start = tab->findChild<QPushButton*>("Start");
  ASSERT_TRUE(start);
  start->click();
  settle();
  EXPECT_EQ(starts, std::vector<bool>{true});
  EXPECT_FALSE(tab->findChild<QPushButton*>("Start")->isEnabled());
  clock.advance(Millis{1000});
  settle();
  EXPECT_TRUE(tab->findChild<QPushButton*>("Start")->isEnabled());
}

TEST_F(GeneralTabTest, AnUnofferedLanguageShowsDefaultAndAChoiceIsStoredAndSpread) {
  int reloads = 0;
  hooks.reloadAllWindows = [&] { ++reloads; };
  fake::scriptReplies("wire_main_get_langs", {fake::ok({std::string(R"([["en","English"],["fa","فارسی"]])")})});
  local("lang", "de");
  open();
  auto* chooser = tab->findChild<ComboBox*>("lang");
  ASSERT_TRUE(chooser);
  EXPECT_EQ(chooser->current(), "Default");
  chooser->choose("English");
  settle();
  EXPECT_EQ(localWrites(), (std::vector<std::vector<std::string>>{{"lang", "en"}}));
  EXPECT_EQ(reloads, 1);
  ASSERT_EQ(fake::callsOf("wire_main_change_language").size(), 1u);
  EXPECT_EQ(fake::callsOf("wire_main_change_language")[0].args, std::vector<std::string>{"en"});
}

TEST_F(GeneralTabTest, TurningTheMainToolbarMonitorSwitchOffTurnsOffAndHidesTheMinimizedOne) {
  local("allow-monitor-switch-main-toolbar", "Y");
  local("allow-monitor-switch-min-toolbar", "Y");
  open();
  ASSERT_TRUE(row("allow-monitor-switch-min-toolbar"));
  local("allow-monitor-switch-main-toolbar", "");
  row("allow-monitor-switch-main-toolbar")->box()->click();
  settle();
  EXPECT_EQ(localWrites(), (std::vector<std::vector<std::string>>{{"allow-monitor-switch-main-toolbar", ""},
                                                                 {"allow-monitor-switch-min-toolbar", ""}}));
  EXPECT_FALSE(row("allow-monitor-switch-min-toolbar"));
}

TEST_F(GeneralTabTest, TheRelayFallbackFieldAppliesOnlyUsableDelays) {
  local("enable-webrtc", "Y");
  local("relay-fallback-delay", "4");
  open();
  auto* field = tab->findChild<QLineEdit*>("relay-fallback-delay");
  ASSERT_TRUE(field);
  QPushButton* apply = field->parentWidget()->findChild<QPushButton*>("Apply");
  EXPECT_TRUE(apply->isHidden()) << "nothing changed";
  struct Case {
    const char* text;
    bool shown;
    bool enabled;
  };
  for (const Case& c : {Case{"3.", true, false}, Case{"0", true, false}, Case{"2.5", true, true}, Case{"4", false, true},
                        Case{"", true, true}}) {
    field->setText(c.text);
    EXPECT_EQ(!apply->isHidden(), c.shown) << c.text;
    EXPECT_EQ(apply->isEnabled(), c.enabled) << c.text;
  }
  apply->click();
  settle();
  EXPECT_EQ(localWrites(), (std::vector<std::vector<std::string>>{{"relay-fallback-delay", ""}}));
  EXPECT_TRUE(apply->isHidden());
  // The filter keeps out what is no delay.
  field->clear();
  for (const char* typed : {"100", "1.25", "x"}) {
    field->setText(typed);
    EXPECT_FALSE(field->hasAcceptableInput()) << typed;
  }
  // WebRTC off: no field.
  tab.reset();
  local("enable-webrtc", "N");
  open();
  EXPECT_FALSE(tab->findChild<QLineEdit*>("relay-fallback-delay"));
}

TEST_F(GeneralTabTest, TheNoteRowSignsInFirstAndACancelledLoginLeavesItOff) {
  std::optional<bool> loginAnswer = false;
  int logins = 0;
  hooks.loggedIn = [] { return false; };
  hooks.login = [&]() -> QCoro::Task<std::optional<bool>> {
    ++logins;
    co_return loginAnswer;
  };
  open();
  OptionCheckBox* note = row("allow-ask-for-note");
  ASSERT_TRUE(note);
  ASSERT_FALSE(note->box()->isChecked());
  note->box()->click();
  settle();
  EXPECT_EQ(logins, 1);
  EXPECT_TRUE(localWrites().empty());
  EXPECT_FALSE(note->box()->isChecked());
  // A completed login lets it through.
  loginAnswer = true;
  local("allow-ask-for-note", "Y");
  note->box()->click();
  settle();
  EXPECT_EQ(localWrites(), (std::vector<std::vector<std::string>>{{"allow-ask-for-note", "Y"}}));
  EXPECT_TRUE(note->box()->isChecked());
}

}  // namespace
}  // namespace vantor::ui
