// test-label: ui
// The Settings tab: which tabs a build shows, the list and the page kept in step, opening it at
// a tab from elsewhere in the main window, and the hold while a peer watches this screen.
#include "ui/desktop/pages/desktop_setting_page/desktop_setting_page.h"

#include <QListWidget>
#include <QStackedWidget>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QKeyEvent>

#include <gtest/gtest.h>

#include "tests/fixtures/ui_shortcut_option.h"
#include "tests/fixtures/ui_window_fixture.h"
#include "tests/fixtures/ui_testkit_shell.h"
#include "ui/common/widgets/setting_widgets.h"
#include "ui/desktop/widgets/desktop_tab_controller.h"
#include "ui/models/native_model/window_context.h"
#include "ui/models/platform_model/platform_ffi.h"
#include "ui/models/state_model.h"

namespace vantor::ui {
namespace {

namespace fake = vantor::testing::fake_core;
using Key = SettingsTabKey;

class SettingPageTest : public testkit::WindowOnFakeCore {
 protected:

  // The core's answer to whether remote users may change settings: no while "false".
  static void remoteChangesAllowed(bool allowed) {
    fake::scriptRepliesFor("wire_main_get_common", {"is-remote-modify-enabled-by-control-permissions"},
                           {fake::ok({std::string(allowed ? "true" : "false")})});
  }
  QList<Key> listed(const DesktopSettingPage& page) const {
    QList<Key> keys;
    auto* list = page.findChild<QListWidget*>("settingTabs");
    for (int i = 0; list && i < list->count(); ++i) keys << static_cast<Key>(list->item(i)->data(Qt::UserRole).toInt());
    return keys;
  }

};

struct BuildCase {
  const char* name;
  std::vector<const char*> flags;     // build flags that answer true
  std::vector<const char*> hidden;    // built-in "hide-…" options set to "Y"
  QList<Key> shown;
};

TEST_F(SettingPageTest, TheBuildDecidesTheTabsAndAboutIsAlwaysLast) {
  const std::vector<BuildCase> cases{
      {"plain", {}, {}, {Key::kGeneral, Key::kSafety, Key::kNetwork, Key::kDisplay, Key::kAccount, Key::kAbout}},
      {"outgoing only", {"wire_is_outgoing_only"}, {}, {Key::kGeneral, Key::kNetwork, Key::kDisplay, Key::kAccount, Key::kAbout}},
      {"incoming only", {"wire_is_incoming_only"}, {}, {Key::kGeneral, Key::kSafety, Key::kNetwork, Key::kAccount, Key::kAbout}},
      {"hidden security and network", {}, {"hide-security-settings", "hide-network-settings"},
       {Key::kGeneral, Key::kDisplay, Key::kAccount, Key::kAbout}},
      {"everything off",
       {"wire_is_disable_settings", "wire_is_incoming_only", "wire_is_disable_account"},
       {"hide-general-settings"},
       {Key::kAbout}},
  };
  for (const BuildCase& build : cases) {
    SCOPED_TRACE(build.name);
    fake::reset();
    for (const char* flag : build.flags) fake::scriptSync(flag, fake::syncBool(true));
    for (const char* option : build.hidden) fake::scriptSyncFor("wire_main_get_buildin_option", {option}, fake::syncText("Y"));
    WindowContext window{7, AppType::kMain, {}, bridge::processSymbols(), &clock};
    PlatformFfi core{window, DeviceInfo{"desk-1", "guid-1", "/tmp"}};
    fake::waitFor(core.init());
    EXPECT_EQ(DesktopSettingPage::tabKeys(window), build.shown);
    DesktopSettingPage page(window, Key::kGeneral);
    EXPECT_EQ(listed(page), build.shown);
    EXPECT_EQ(page.findChild<QStackedWidget*>("settingPages")->count(), build.shown.size());
    // The printer tab is never listed; a hidden initial tab opens the first listed one.
    DesktopSettingPage printer(window, Key::kPrinter);
    EXPECT_EQ(printer.selectedTab(), build.shown.first());
    fake::settle();
  }
}

TEST_F(SettingPageTest, TheListAndThePageFollowEachOther) {
  DesktopSettingPage page(context, Key::kNetwork);
  auto* list = page.findChild<QListWidget*>("settingTabs");
  auto* pages = page.findChild<QStackedWidget*>("settingPages");
  ASSERT_TRUE(list && pages);
  EXPECT_EQ(page.selectedTab(), Key::kNetwork);
  EXPECT_EQ(pages->currentWidget()->objectName(), "settingsTab.network");
  EXPECT_EQ(list->currentRow(), 2);

  list->setCurrentRow(3);
  EXPECT_EQ(page.selectedTab(), Key::kDisplay);
  EXPECT_EQ(pages->currentWidget()->objectName(), "settingsTab.display");
  // Choosing the selected row again leaves the page where it is.
  list->setCurrentRow(3);
  EXPECT_EQ(pages->currentIndex(), 3);
  // The page moving moves the selection; a page outside the list changes nothing.
  pages->setCurrentIndex(0);
  EXPECT_EQ(page.selectedTab(), Key::kGeneral);
  EXPECT_EQ(list->currentRow(), 0);
  // The keyboard walks the list.
  page.show();
  list->setFocus();
  QKeyEvent down(QEvent::KeyPress, Qt::Key_Down, Qt::NoModifier);
  QCoreApplication::sendEvent(list, &down);
  EXPECT_EQ(page.selectedTab(), Key::kSafety);
  EXPECT_EQ(pages->currentWidget()->objectName(), "settingsTab.safety");

  // While the page exists the window's registry holds its controller and tab; they go with it.
  EXPECT_TRUE(context.registry().find<SettingPageController>("settingPageController"));
  EXPECT_EQ(context.registry().find<SettingPageTabKey>("settingPageTabKey")->key.value(), Key::kSafety);
}

TEST_F(SettingPageTest, TheRegistryEntriesGoWithThePage) {
  { DesktopSettingPage page(context); }
  EXPECT_FALSE(context.registry().find<SettingPageController>("settingPageController"));
  EXPECT_FALSE(context.registry().find<SettingPageTabKey>("settingPageTabKey"));
}

TEST_F(SettingPageTest, APeerWatchingTheScreenHoldsThePageWhileRemoteChangesAreNotAllowed) {
  auto state = context.registry().put(std::make_shared<StateGlobal>(0, nullptr, context.bridge()));
  remoteChangesAllowed(false);
  DesktopSettingPage page(context);
  page.resize(800, 600);
  fake::settle();
  EXPECT_FALSE(page.held()) << "nobody watches";
  state->videoConnCount().set(1);
  EXPECT_TRUE(page.held());
  auto* list = page.findChild<QListWidget*>("settingTabs");
  EXPECT_FALSE(list->isEnabled());
  EXPECT_TRUE(page.findChild<QWidget*>("settingsHold")->isVisibleTo(&page));
  // The last watcher leaving frees the page without reopening it.
  state->videoConnCount().set(0);
  EXPECT_FALSE(page.held());
  EXPECT_TRUE(list->isEnabled());
  EXPECT_FALSE(page.findChild<QWidget*>("settingsHold")->isVisibleTo(&page));

  // Once remote changes are allowed, the next refresh (every second) lets a watcher in.
  state->videoConnCount().set(2);
  EXPECT_TRUE(page.held());
  remoteChangesAllowed(true);
  clock.advance(Millis{1000});
  fake::settle();
  EXPECT_FALSE(page.held());
}

// Back in the front, the page asks whether a remote mouse just moved, which takes the core's
// answers and a 120 ms wait. A page closed meanwhile (the click that brought the window back
// closed its tab) is not written to.
TEST_F(SettingPageTest, APageClosedDuringItsForegroundCheckIsLeftAlone) {
  remoteChangesAllowed(false);
  auto page = std::make_unique<DesktopSettingPage>(context);
  fake::settle();
  const size_t before = clock.pendingTimers();
  Q_EMIT qGuiApp->applicationStateChanged(Qt::ApplicationActive);
  for (int turn = 0; turn < 1000 && clock.pendingTimers() == before; ++turn) fake::settle();
  ASSERT_GT(clock.pendingTimers(), before) << "the check waits its 120 ms";
  page.reset();
  fake::scriptReplies("wire_main_get_mouse_time", {fake::ok({static_cast<double>(clock.unixMillis())})});
  clock.advance(Millis(120));
  fake::settle();
  EXPECT_EQ(fake::callsOf("wire_main_get_mouse_time").size(), 1u) << "the check ran to its end";
}

TEST_F(SettingPageTest, Switch2PageOpensTheSettingsTabOrMovesTheOpenOne) {
  testkit::FakeShellHost fakes;
  UiShell& shell = fakes.shell();
  fake::waitFor(shell.start({}));
  WindowContext& main = *shell.window(0);
  std::shared_ptr<DesktopTabController> tabs = main.registry().find<DesktopTabController>();
  ASSERT_TRUE(tabs);
  const auto settings = [&] { return qobject_cast<DesktopSettingPage*>(tabs->pageByKey("Settings")); };

  // The printer tab is not listed: nothing opens.
  DesktopSettingPage::switch2page(main, Key::kPrinter);
  EXPECT_EQ(settings(), nullptr);

  DesktopSettingPage::switch2page(main, Key::kNetwork);
  ASSERT_NE(settings(), nullptr);
  DesktopSettingPage* open = settings();
  EXPECT_EQ(open->selectedTab(), Key::kNetwork);

  // With the page open (and another tab in front) it comes forward at the new tab.
  tabs->jumpTo(0);
  DesktopSettingPage::switch2page(main, Key::kDisplay);
  EXPECT_EQ(settings(), open);
  EXPECT_EQ(tabs->selected(), tabs->length() - 1);
  EXPECT_EQ(open->selectedTab(), Key::kDisplay);
  EXPECT_EQ(open->findChild<QStackedWidget*>("settingPages")->currentWidget()->objectName(), "settingsTab.display");
}

// Pictures of every tab, light and dark, left in the test's output folder; the page takes the
// theme's background.
TEST_F(SettingPageTest, ScreenshotsOfEveryTabInBothThemes) {
  for (const char* theme : {"light", "dark"}) {
    SCOPED_TRACE(theme);
    fake::reset();
    fake::scriptSyncFor("wire_main_get_local_option", {"theme"}, fake::syncText(theme));
    testkit::FakeShellHost fakes;
    UiShell& shell = fakes.shell();
    fake::waitFor(shell.start({}));
    WindowContext& main = *shell.window(0);
    shell.frame(0)->resize(1000, 720);
    for (Key key : DesktopSettingPage::tabKeys(main)) {
      DesktopSettingPage::switch2page(main, key);
      // The tab bar shows a chosen page a moment later.
      auto* settings = shell.frame(0)->findChild<DesktopSettingPage*>();
      ASSERT_TRUE(settings);
      ASSERT_TRUE(testkit::waitUntil([&] { return settings->isVisible(); }));
      const QImage image =
          testkit::saveScreenshot(*shell.frame(0), QString("settings_%1_%2").arg(settingsTabKeyName(key), theme));
      ASSERT_FALSE(image.isNull());
      const QPoint corner = settings->mapTo(shell.frame(0), QPoint(settings->width() - 4, settings->height() - 4));
      const double lightness = image.pixelColor(corner).lightnessF();
      EXPECT_EQ(lightness > 0.5, std::string(theme) == "light") << settingsTabKeyName(key).toStdString();
      // A chooser sits on the card's background, under the theme's text colour.
      for (ComboBox* chooser : settings->findChildren<ComboBox*>()) {
        if (!chooser->isVisible()) continue;
        const QPoint inside = chooser->mapTo(shell.frame(0), QPoint(chooser->width() / 2, 6));
        EXPECT_EQ(image.pixelColor(inside).lightnessF() > 0.5, std::string(theme) == "light")
            << settingsTabKeyName(key).toStdString() << " " << chooser->current().toStdString();
      }
    }
  }
}

}  // namespace
}  // namespace vantor::ui
