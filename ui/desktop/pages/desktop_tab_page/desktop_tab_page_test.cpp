// test-label: ui
#include "ui/desktop/pages/desktop_tab_page/desktop_tab_page.h"

#include "tests/fixtures/qt_application.h"
#include "tests/fixtures/ui_fake_core_loop.h"
#include "tests/fixtures/ui_testkit.h"
#include "ui/common/shared_state.h"
#include "ui/common/theme.h"
#include "ui/desktop/widgets/action_icon.h"
#include "ui/desktop/widgets/desktop_tab.h"
#include "ui/desktop/widgets/desktop_tab_controller.h"
#include "ui/models/native_model/window_context.h"
#include "ui/models/state_model.h"

#include <QAbstractButton>
#include <QLabel>
#include <QLayout>
#include <QLocale>
#include <QScrollArea>
#include <QStackedWidget>

#include <gtest/gtest.h>

#include <cstdlib>

namespace vantor::ui {
namespace {

namespace fake = vantor::testing::fake_core;

// The main window's page on the stand-in core, with what the core answers about the build.
struct MainWindow {
  explicit MainWindow(bool incomingOnly = false, bool settingsDisabled = false) {
    fake::reset();
    fake::scriptSync("wire_is_incoming_only", fake::list({{incomingOnly}, {true}}));
    fake::scriptSync("wire_is_disable_settings", fake::list({{settingsDisabled}, {true}}));
    fake::scriptSync("wire_get_double_click_time", fake::list({{int64_t{500}}, {true}}));
    EXPECT_TRUE(context.createBridge().ok());
    top.resize(900, 700);
    build();
    top.show();
  }
  // The page made (again, as a language change does) in the window.
  void build() {
    page = new DesktopTabPage(context, state, {[] { return new QLabel("home"); },
                                               [this](QString section) {
                                                 sections.push_back(section);
                                                 return new QLabel(section);
                                               }},
                              &top);
  }
  ~MainWindow() { context.close(); }
  std::shared_ptr<DesktopTabController> controller() { return context.registry().find<DesktopTabController>(); }

  QApplication& qt = testkit::qt_application();
  testkit::ManualUiClock clock;
  WindowContext context{0, AppType::kMain, {}, bridge::processSymbols(), &clock};
  StateGlobal state{0, nullptr, nullptr};
  QWidget top;
  DesktopTabPage* page;
  std::vector<QString> sections;
};

TEST(DesktopTabPageTest, SettingsOpenOnceAndKeepTheirSection) {
  MainWindow w;
  ASSERT_NE(w.controller(), nullptr);
  EXPECT_FALSE(w.page->tabBar()->stripShown());
  EXPECT_NE(w.page->settingsButton(), nullptr);
  ASSERT_NE(RemoteCountState::find(w.context.registry()), nullptr);
  EXPECT_EQ(RemoteCountState::find(w.context.registry())->value(), 1);

  DesktopTabPage::onAddSetting(w.context);
  EXPECT_TRUE(w.page->tabBar()->stripShown());
  EXPECT_EQ(w.controller()->length(), 2);
  EXPECT_EQ(w.controller()->selected(), 1);

  w.controller()->jumpToByKey("Home");
  DesktopTabPage::onAddSetting(w.context, "network");
  EXPECT_EQ(w.controller()->selected(), 1);
  EXPECT_EQ(w.sections, std::vector<QString>{"general"});
  EXPECT_FALSE(w.controller()->tabs()[0].closable);

  // The settings button opens the tab too.
  w.controller()->closeBy("Settings");
  static_cast<QAbstractButton*>(w.page->settingsButton())->click();
  EXPECT_EQ(w.controller()->length(), 2);
}

TEST(DesktopTabPageTest, ARebuiltPageKeepsTheOpenSettingsTab) {
  MainWindow w;
  const std::shared_ptr<DesktopTabController> controller = w.controller();
  DesktopTabPage::onAddSetting(w.context, "network");
  w.clock.advance(DesktopTabController::kPageJumpDelay);
  delete w.page;
  w.build();
  EXPECT_EQ(w.controller(), controller);
  ASSERT_EQ(controller->length(), 2);
  EXPECT_EQ(controller->selected(), 1);
  EXPECT_TRUE(w.page->tabBar()->stripShown());
  // Pages made anew, the settings one at the section it was opened at, and shown.
  EXPECT_EQ(w.sections, (std::vector<QString>{"network", "network"}));
  auto* settings = qobject_cast<QLabel*>(controller->pageByKey("Settings"));
  ASSERT_NE(settings, nullptr);
  EXPECT_EQ(settings->text(), "network");
  ASSERT_NE(controller->pageByKey("Home"), nullptr);
  EXPECT_EQ(w.page->tabBar()->pageArea()->currentWidget(), settings);

  // Closed before the rebuild, it stays closed; opened again later, at the new section.
  controller->closeBy("Settings");
  delete w.page;
  w.build();
  EXPECT_EQ(controller->length(), 1);
  EXPECT_FALSE(w.page->tabBar()->stripShown());
  DesktopTabPage::onAddSetting(w.context, "safety");
  EXPECT_EQ(w.sections.back(), "safety");
}

TEST(DesktopTabPageTest, AnIncomingOnlyBuildSizesTheWindowByTab) {
  MainWindow w(true);
  EXPECT_EQ(w.page->settingsButton(), nullptr);
  DesktopTabPage::onAddSetting(w.context);  // as other code of the window may
  EXPECT_EQ(w.top.size(), QSize(768, 600));
  EXPECT_NE(w.top.minimumSize(), w.top.maximumSize()) << "resizable";
  w.controller()->jumpToByKey("Home");
  EXPECT_EQ(w.top.size(), QSize(282, 338));
  EXPECT_EQ(w.top.minimumSize(), w.top.maximumSize()) << "not resizable";

  // On the home page taps on the bar leave the window as it is; on the settings tab a double tap
  // maximizes it as in any build.
  EXPECT_FALSE(w.page->tabBar()->tapMoveArea());
  w.clock.advance(Millis(200));
  EXPECT_FALSE(w.page->tabBar()->tapMoveArea()) << "the home page was maximized";
  EXPECT_FALSE(w.state.maximized()());
  w.controller()->jumpToByKey("Settings");
  w.clock.advance(Millis(1000));
  EXPECT_FALSE(w.page->tabBar()->tapMoveArea());
  w.clock.advance(Millis(200));
  EXPECT_TRUE(w.page->tabBar()->tapMoveArea());
  EXPECT_TRUE(w.state.maximized()());
  w.page->tabBar()->toggleMaximize();
  w.controller()->jumpToByKey("Home");

  // A rebuilt page sizes the window by its tab too, with no call into the page it replaced.
  DesktopTabPage::onAddSetting(w.context);
  delete w.page;
  w.build();
  w.controller()->jumpToByKey("Home");
  EXPECT_EQ(w.top.size(), QSize(282, 338));
}

TEST(DesktopTabPageTest, DisabledSettingsHaveNoButton) {
  MainWindow w(false, true);
  EXPECT_EQ(w.page->settingsButton(), nullptr);
}

TEST(DesktopTabPageTest, AWindowWithoutThePageOpensNothing) {
  QApplication& qt = testkit::qt_application();
  (void)qt;
  testkit::ManualUiClock clock;
  WindowContext other{1, AppType::kRemote, {}, bridge::processSymbols(), &clock};
  DesktopTabPage::onAddSetting(other);
  EXPECT_EQ(other.registry().find<DesktopTabController>(), nullptr);
}

// The colour of the settings button's glyph where it is drawn most opaque; 0 when it draws
// nothing (a button nobody sees).
QRgb glyphColour(DesktopTabPage& page) {
  auto* button = static_cast<QAbstractButton*>(page.settingsButton());
  const QImage image = button->icon().pixmap(button->iconSize()).toImage().convertToFormat(QImage::Format_ARGB32);
  QRgb best = 0;
  for (int y = 0; y < image.height(); ++y) {
    for (int x = 0; x < image.width(); ++x) {
      if (qAlpha(image.pixel(x, y)) > qAlpha(best)) best = image.pixel(x, y);
    }
  }
  return qAlpha(best) == 0 ? 0 : (best | 0xFF000000u);
}

// Whether a glyph drawn in `colour` gave `drawn` (edge pixels round their colour a little).
::testing::AssertionResult drawnIn(QRgb drawn, const QColor& colour) {
  const QRgb want = colour.rgb();
  const bool near = qAlpha(drawn) != 0 && std::abs(qRed(drawn) - qRed(want)) <= 2 &&
                    std::abs(qGreen(drawn) - qGreen(want)) <= 2 && std::abs(qBlue(drawn) - qBlue(want)) <= 2;
  if (near) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "the glyph is drawn in "
                                       << QColor::fromRgba(drawn).name(QColor::HexArgb).toStdString() << ", not "
                                       << colour.name().toStdString();
}

TEST(DesktopTabPageTest, TheTabsFollowTheWindowsLightOrDarkMode) {
  MainWindow w;
  MyTheme& theme = MyTheme::of(w.context);
  theme.setAppMode(ThemeMode::kLight);
  DesktopTabPage::onAddSetting(w.context);
  ASSERT_TRUE(w.page->tabBar()->stripShown());
  const auto selectedText = [&]() -> QColor {
    // The tabs in the strip now (replaced ones leave it at once and are deleted later).
    QLayout* strip = w.page->tabBar()->stripView()->widget()->layout();
    for (int i = 0; strip && i < strip->count(); ++i) {
      QWidget* tab = strip->itemAt(i)->widget();
      QLabel* label = tab ? tab->findChild<QLabel*>("tab_label") : nullptr;
      if (label && label->text().contains("Setting")) return label->palette().color(QPalette::WindowText);
    }
    return {};
  };
  // The drop-down arrow of hidden tabs follows too.
  const auto arrowColour = [&] { return w.page->tabBar()->tabDropDown()->styleSheet(); };
  const auto named = [](QColor c) { return c.name(QColor::HexArgb); };
  ASSERT_NE(TabbarTheme::light().selectedTextColor, TabbarTheme::dark().selectedTextColor);
  ASSERT_NE(TabbarTheme::light().unSelectedIconColor, TabbarTheme::dark().unSelectedIconColor);
  EXPECT_EQ(selectedText(), TabbarTheme::light().selectedTextColor);
  EXPECT_TRUE(arrowColour().contains(named(TabbarTheme::light().unSelectedIconColor))) << arrowColour().toStdString();
  EXPECT_TRUE(drawnIn(glyphColour(*w.page), TabbarTheme::light().unSelectedIconColor));
  theme.setAppMode(ThemeMode::kDark);
  EXPECT_EQ(selectedText(), TabbarTheme::dark().selectedTextColor);
  EXPECT_TRUE(arrowColour().contains(named(TabbarTheme::dark().unSelectedIconColor))) << arrowColour().toStdString();
  EXPECT_TRUE(drawnIn(glyphColour(*w.page), TabbarTheme::dark().unSelectedIconColor));
  // A page built while dark starts dark.
  w.build();
  EXPECT_EQ(selectedText(), TabbarTheme::dark().selectedTextColor);
  EXPECT_TRUE(drawnIn(glyphColour(*w.page), TabbarTheme::dark().unSelectedIconColor));
  theme.setAppMode(ThemeMode::kLight);
  EXPECT_EQ(selectedText(), TabbarTheme::light().selectedTextColor);
  EXPECT_TRUE(drawnIn(glyphColour(*w.page), TabbarTheme::light().unSelectedIconColor));
}

// The labels of the tabs in the strip, in order.
QStringList stripLabels(DesktopTabPage& page) {
  QStringList labels;
  QLayout* strip = page.tabBar()->stripView()->widget()->layout();
  for (int i = 0; strip && i < strip->count(); ++i) {
    QWidget* tab = strip->itemAt(i)->widget();
    if (QLabel* label = tab ? tab->findChild<QLabel*>("tab_label") : nullptr) labels << label->text();
  }
  return labels;
}

// The tabs and the settings button speak the window's language, and a language change (which
// builds the page again) takes them along.
TEST(DesktopTabPageTest, TheTabsAndTheSettingsButtonAreShownTranslated) {
  const std::string locale = QLocale::system().name().toStdString();
  const auto speak = [&](const char* home, const char* settings) {
    fake::scriptSyncFor("wire_translate", {"Home", locale}, fake::list({{std::string(home)}, {true}}));
    fake::scriptSyncFor("wire_translate", {"Settings", locale}, fake::list({{std::string(settings)}, {true}}));
  };
  MainWindow w;
  speak("Startseite", "Einstellungen");
  delete w.page;
  w.build();
  DesktopTabPage::onAddSetting(w.context);
  EXPECT_EQ(stripLabels(*w.page), (QStringList{"Startseite", "Einstellungen"}));
  EXPECT_EQ(w.page->settingsButton()->toolTip(), "Einstellungen");

  speak("Accueil", "Paramètres");
  delete w.page;
  w.build();
  EXPECT_EQ(stripLabels(*w.page), (QStringList{"Accueil", "Paramètres"}));
  EXPECT_EQ(w.page->settingsButton()->toolTip(), "Paramètres");
  // The keys stay what the rest of the window finds the tabs by.
  EXPECT_NE(w.controller()->pageByKey("Settings"), nullptr);
}

}  // namespace
}  // namespace vantor::ui
