// test-label: ui
// The theme choice and its effects per window: the stored option in both builds, the desktop's
// brightness when following it, the host told only for a fixed choice, sub-windows changing
// only their own look, and two windows of one process keeping their own theme.
#include "ui/common/theme.h"

#include <QAbstractItemView>
#include <QComboBox>
#include <QImage>
#include <QWidget>

#include <cstdlib>

#include <gtest/gtest.h>

#include "tests/fixtures/qt_application.h"
#include "tests/fixtures/ui_fake_core_loop.h"
#include "tests/fixtures/ui_testkit.h"

namespace vantor::ui {
namespace {

namespace fake = vantor::testing::fake_core;

using fake::syncText;

struct Window {
  Window(int64_t id, AppType kind, std::optional<DesktopType> desktop, std::shared_ptr<testkit::FakeDesktopBrightness> brightness)
      : context(id, kind, {}) {
    LaunchState launch;
    launch.desktopType = desktop;
    context.setLaunch(launch);
    EXPECT_TRUE(context.createBridge());
    context.registry().put<DesktopBrightness>(brightness);
    context.registry().put<HostChannel>(host);
    host->answer("setWindowTheme", QVariant());
    MyTheme::of(context).setWindowWidget(&widget);
  }
  WindowContext context;
  std::shared_ptr<testkit::FakeHostChannel> host = std::make_shared<testkit::FakeHostChannel>();
  QWidget widget;
};

class ThemeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testkit::qt_application();
    fake::reset();
  }
  void TearDown() override { fake::settle(); }
  void storedTheme(const std::string& value) { fake::scriptSyncFor("wire_main_get_local_option", {"theme"}, syncText(value)); }
  std::shared_ptr<testkit::FakeDesktopBrightness> desktop = std::make_shared<testkit::FakeDesktopBrightness>();
};

TEST_F(ThemeTest, PreferenceAndEffectiveMode) {
  Window main(0, AppType::kMain, DesktopType::kMain, desktop);
  MyTheme& theme = MyTheme::of(main.context);
  struct Case {
    std::string stored;
    bool desktopDark;
    ThemeMode preference;
    ThemeMode effective;
  };
  const Case cases[] = {
      {"light", true, ThemeMode::kLight, ThemeMode::kLight},  {"dark", false, ThemeMode::kDark, ThemeMode::kDark},
      {"system", true, ThemeMode::kSystem, ThemeMode::kDark}, {"", false, ThemeMode::kSystem, ThemeMode::kLight},
      {"Dark", true, ThemeMode::kSystem, ThemeMode::kDark},
  };
  for (const Case& c : cases) {
    storedTheme(c.stored);
    desktop->set(c.desktopDark);
    EXPECT_EQ(theme.getThemeModePreference(), c.preference) << c.stored;
    EXPECT_EQ(theme.currentThemeMode(), c.effective) << c.stored;
  }
}

TEST_F(ThemeTest, MainWindowStoresTellsCoreAndHost) {
  struct Case {
    ThemeMode mode;
    bool customClient;
    std::string stored;
  };
  const Case cases[] = {
      {ThemeMode::kSystem, false, ""},
      {ThemeMode::kSystem, true, "system"},
      {ThemeMode::kDark, false, "dark"},
  };
  for (const Case& c : cases) {
    fake::reset();
    fake::scriptSync("wire_is_custom_client", fake::list({{c.customClient}, {true}}));
    Window main(0, AppType::kMain, DesktopType::kMain, desktop);
    // The core now holds what was stored.
    storedTheme(c.stored);
    ASSERT_TRUE(fake::waitFor(MyTheme::of(main.context).changeDarkMode(c.mode)));
    ASSERT_EQ(fake::callsOf("wire_main_set_local_option").size(), 1u);
    EXPECT_EQ(fake::callsOf("wire_main_set_local_option")[0].args, (std::vector<std::string>{"theme", c.stored}));
    ASSERT_EQ(fake::callsOf("wire_main_change_theme").size(), 1u);
    EXPECT_EQ(fake::callsOf("wire_main_change_theme")[0].args[0], toShortString(c.mode).toStdString());
    // Following the desktop, the host is not told.
    std::vector<testkit::FakeHostChannel::Call> told = main.host->callsOf("setWindowTheme");
    ASSERT_EQ(told.size(), c.mode == ThemeMode::kSystem ? 0u : 1u);
    if (!told.empty()) { EXPECT_EQ(told[0].arguments, QVariant(QVariantMap{{"themeName", "dark"}})); }
  }
}

TEST_F(ThemeTest, SubWindowChangesOnlyItsOwnLook) {
  storedTheme("light");
  Window main(0, AppType::kMain, DesktopType::kMain, desktop);
  Window remote(2, AppType::kRemote, DesktopType::kRemote, desktop);
  const QColor lightWindow = main.widget.palette().color(QPalette::Window);
  EXPECT_EQ(remote.widget.palette().color(QPalette::Window), lightWindow);

  ASSERT_TRUE(fake::waitFor(MyTheme::of(remote.context).changeDarkMode(ThemeMode::kDark)));
  EXPECT_TRUE(fake::callsOf("wire_main_set_local_option").empty());
  EXPECT_TRUE(fake::callsOf("wire_main_change_theme").empty());
  EXPECT_TRUE(remote.host->calls.empty());
  EXPECT_EQ(remote.widget.palette().color(QPalette::Window), QColor::fromRgba(0xFF18191E));
  EXPECT_EQ(main.widget.palette().color(QPalette::Window), lightWindow);
  EXPECT_EQ(MyTheme::of(remote.context).color(), ColorThemeExtension::dark());
  EXPECT_EQ(MyTheme::of(main.context).tabbar(), TabbarTheme::light());
  // Text sizes are pixels, not points the desktop could scale.
  EXPECT_EQ(remote.widget.font().pixelSize(), MyTheme::kBody);
}

TEST_F(ThemeTest, MainWindowFollowsTheDesktopOnlyWhenChosen) {
  storedTheme("");
  Window main(0, AppType::kMain, DesktopType::kMain, desktop);
  Window remote(2, AppType::kRemote, DesktopType::kRemote, desktop);
  MyTheme::of(main.context).followDesktop();
  desktop->set(true);
  fake::settle();
  EXPECT_EQ(main.widget.palette().color(QPalette::Window), QColor::fromRgba(0xFF18191E));
  ASSERT_EQ(fake::callsOf("wire_main_change_theme").size(), 1u);
  EXPECT_EQ(fake::callsOf("wire_main_change_theme")[0].args[0], "dark");
  EXPECT_TRUE(main.host->calls.empty());
  // The other window learns through the core's "theme" event, not the desktop.
  EXPECT_EQ(remote.widget.palette().color(QPalette::Window), QColor::fromRgba(0xFFFFFFFF));

  storedTheme("light");
  desktop->set(false);
  desktop->set(true);
  fake::settle();
  EXPECT_EQ(fake::callsOf("wire_main_change_theme").size(), 1u);
}

// A drop-down's list is a window of its own, which takes no palette from the themed window: in
// the dark theme it has to be dark as well, or its light text is lost on a light list.
TEST_F(ThemeTest, DropDownListsShowTheWindowsTheme) {
  storedTheme("dark");
  Window main(0, AppType::kMain, DesktopType::kMain, desktop);
  main.widget.resize(300, 200);
  auto* choices = new QComboBox(&main.widget);
  choices->addItems({"Default", "English (en)"});
  main.widget.show();
  choices->showPopup();
  QAbstractItemView* list = choices->view();
  ASSERT_TRUE(list->isVisible());
  const QImage shown = list->grab().toImage();
  const QColor text = MyTheme::of(main.context).theme().palette.color(QPalette::Text);
  const QColor background = shown.pixelColor(shown.width() - 3, shown.height() / 2);
  EXPECT_GT(std::abs(background.lightness() - text.lightness()), 100)
      << "list " << background.name().toStdString() << " under text " << text.name().toStdString();
  choices->hidePopup();
}

TEST(ThemeColours, LerpMovesEachColour) {
  ColorThemeExtension light = ColorThemeExtension::light();
  ColorThemeExtension dark = ColorThemeExtension::dark();
  EXPECT_EQ(light.lerp(dark, 0), light);
  EXPECT_EQ(light.lerp(dark, 1), dark);
  ColorThemeExtension half = light.lerp(dark, 0.5);
  EXPECT_EQ(half.toastText, QColor(128, 128, 128));
  EXPECT_EQ(half.toastBackground.alpha(), 0x99);
  EXPECT_EQ(TabbarTheme::light().lerp(TabbarTheme::dark(), 1), TabbarTheme::dark());
  EXPECT_EQ(supportedLocales().size(), 43);
  EXPECT_EQ(supportedLocales().first(), "en-US");
  EXPECT_EQ(supportedLocales().last(), "hr");
}

}  // namespace
}  // namespace vantor::ui
