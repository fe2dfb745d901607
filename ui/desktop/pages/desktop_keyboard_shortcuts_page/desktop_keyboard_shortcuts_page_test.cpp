// test-label: ui
// The shortcuts settings page against the stored option: what it lists on and off, clearing,
// recording a combination another action had (replace), reset to defaults (confirmed or not,
// "pass_through" kept), and the switches of the embeddable body with the pass-through help.
// Screenshots of the page on and off go to the program's output folder.
#include "ui/desktop/pages/desktop_keyboard_shortcuts_page/desktop_keyboard_shortcuts_page.h"

#include <QApplication>
#include <QCheckBox>
#include <QJsonArray>
#include <QJsonDocument>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QMouseEvent>
#include <QToolButton>
#include <QToolTip>

#include <gtest/gtest.h>

#include "tests/fixtures/qt_application.h"
#include "tests/fixtures/ui_e2e.h"
#include "tests/fixtures/ui_fake_core_loop.h"
#include "tests/fixtures/ui_shell_fixtures.h"
#include "tests/fixtures/ui_shortcut_option.h"
#include "tests/fixtures/ui_testkit.h"
#include "ui/common/widgets/info_tooltip_icon.h"
#include "ui/common/widgets/keyboard_shortcuts/recording_dialog.h"

namespace vantor::ui {
namespace {

namespace fake = vantor::testing::fake_core;

const QString kStored = R"({"enabled":true,"theme":"x","bindings":[
    {"action":"refresh","mods":["primary"],"key":"r"},
    {"action":"screenshot","mods":["primary","alt"],"key":"digit1"},
    {"action":"toggle_recording","mods":["alt"],"key":"t"},
    {"action":"refresh","mods":["shift"],"key":"f5"},
    {"action":"close_tab","mods":["primary"],"key":"w"}]})";

QStringList bindingsOf(const QString& text) {
  QStringList shown;
  for (const QJsonValue& binding : QJsonDocument::fromJson(text.toUtf8()).object().value("bindings").toArray()) {
    shown << binding["action"].toString() + ":" + binding["mods"].toVariant().toStringList().join(',') + ":" +
                 binding["key"].toString();
  }
  return shown;
}

QString comboOf(QWidget* row) { return row->findChild<QLabel*>("combo")->text(); }

struct ShortcutsPageTest : ::testing::Test {
  void SetUp() override {
    fake::reset();
    ASSERT_TRUE(window.createBridge());
    testkit::scriptShortcutEnglish();
    testkit::showDialogOverlay(window, overlay);
  }
  void TearDown() override { fake::settle(); }

  // Waits for the page's next write, makes it the stored text and waits for the rebuild.
  QString nextWrite(KeyboardShortcutsPageBody& body, size_t writesBefore) {
    // The reload follows the stored write, and the page's own rebuild follows the reload.
    EXPECT_TRUE(testkit::runLoopUntil(
        [&] { return fake::callsOf("wire_main_reload_keyboard_shortcuts").size() > writesBefore; }, 10));
    const QString text = testkit::storeLastShortcutOptionWrite();
    body.rebuild();
    return text;
  }

  QApplication& app = testkit::qt_application();
  testkit::ManualUiClock clock;
  WindowContext window{2, AppType::kMain, {}, bridge::processSymbols(), &clock};
  QWidget overlay;
};

TEST_F(ShortcutsPageTest, OnItListsTheOfferedActionsWithTheirCombinationsOffOnlyTheDescription) {
  testkit::scriptShortcutOption(kStored);
  DesktopKeyboardShortcutsPage page(window);
  page.resize(720, 1000);
  page.show();
  KeyboardShortcutsPageBody& body = *page.body();
  EXPECT_EQ(page.resetButton()->text(), "Reset to defaults");
  ASSERT_NE(body.rowFor("refresh"), nullptr);
  EXPECT_EQ(comboOf(body.rowFor("refresh")), "Ctrl+R") << "the first stored binding";
  EXPECT_EQ(body.rowFor("refresh")->findChild<QLabel*>("label")->text(), "Refresh");
  EXPECT_EQ(comboOf(body.rowFor("switch_sides")), "—");
  EXPECT_EQ(body.rowFor("switch_sides")->findChild<QToolButton*>("clear"), nullptr);
  EXPECT_NE(body.rowFor("refresh")->findChild<QToolButton*>("clear"), nullptr);
  EXPECT_EQ(body.rowFor("toggle_recording"), nullptr);
  EXPECT_EQ(body.rowFor("reset_canvas"), nullptr);
  EXPECT_NE(body.rowFor("privacy_mode_2"), nullptr);
  EXPECT_EQ(body.findChild<QCheckBox*>(), nullptr) << "the desktop page's switches are on the settings page";
  testkit::saveScreenshot(page, "shortcuts_page_on");

  testkit::scriptShortcutOption(R"({"enabled":false,"bindings":[]})");
  body.rebuild();
  testkit::runLoopUntil([&] { return body.rowFor("refresh") == nullptr; }, 10);
  EXPECT_EQ(body.rowFor("refresh"), nullptr);
  const QList<QLabel*> labels = body.list()->findChildren<QLabel*>("description");
  ASSERT_FALSE(labels.isEmpty());
  EXPECT_TRUE(labels.back()->text().startsWith("Bind a key combination"));
  testkit::saveScreenshot(page, "shortcuts_page_off");
}

TEST_F(ShortcutsPageTest, ClearingRemovesEveryBindingOfTheActionAndKeepsTheRest) {
  testkit::scriptShortcutOption(kStored);
  DesktopKeyboardShortcutsPage page(window);
  KeyboardShortcutsPageBody& body = *page.body();
  QPointer<QWidget> row = body.rowFor("refresh");
  row->findChild<QToolButton*>("clear")->click();
  const QString written = nextWrite(body, 0);
  EXPECT_EQ(bindingsOf(written),
            (QStringList{"screenshot:primary,alt:digit1", "toggle_recording:alt:t", "close_tab:primary:w"}));
  EXPECT_TRUE(written.contains(R"("theme":"x")"));
  EXPECT_EQ(comboOf(body.rowFor("refresh")), "—");
  EXPECT_EQ(fake::callsOf("wire_main_reload_keyboard_shortcuts").size(), 1u);
}

TEST_F(ShortcutsPageTest, RecordingAnotherActionsCombinationTakesItAway) {
  testkit::scriptShortcutOption(kStored);
  DesktopKeyboardShortcutsPage page(window);
  page.show();
  KeyboardShortcutsPageBody& body = *page.body();
  body.rowFor("refresh")->findChild<QToolButton*>("edit")->click();
  ASSERT_TRUE(testkit::runLoopUntil(
      [] { return qobject_cast<RecordingDialog*>(QApplication::focusWidget()) != nullptr; }, 10));
  auto* dialog = qobject_cast<RecordingDialog*>(QApplication::focusWidget());
  EXPECT_EQ(dialog->windowTitle(), "Set shortcut: Refresh");
  // Ctrl+Alt+1, the combination of "screenshot".
  QKeyEvent one(QEvent::KeyPress, Qt::Key_1, Qt::ControlModifier | Qt::AltModifier, 10, 0, 0, "1");
  QApplication::sendEvent(dialog, &one);
  EXPECT_EQ(dialog->statusText(), "Already bound to \"Take screenshot\"");
  EXPECT_EQ(dialog->saveButton()->text(), "Replace");
  dialog->saveButton()->click();
  const QString written = nextWrite(body, 0);
  EXPECT_EQ(bindingsOf(written),
            (QStringList{"toggle_recording:alt:t", "close_tab:primary:w", "refresh:primary,alt:digit1"}));
  EXPECT_EQ(comboOf(body.rowFor("refresh")), "Ctrl+Alt+1");
  EXPECT_EQ(comboOf(body.rowFor("screenshot")), "—");

  // Cancelling records nothing.
  body.rowFor("close_tab")->findChild<QToolButton*>("edit")->click();
  ASSERT_TRUE(testkit::runLoopUntil(
      [] { return qobject_cast<RecordingDialog*>(QApplication::focusWidget()) != nullptr; }, 10));
  qobject_cast<RecordingDialog*>(QApplication::focusWidget())->reject();
  fake::settle();
  EXPECT_EQ(fake::callsOf("wire_main_set_local_option").size(), 1u);
}

TEST_F(ShortcutsPageTest, ResetToDefaultsAsksFirstAndKeepsPassThrough) {
  fake::scriptSync("wire_main_get_default_keyboard_shortcuts",
                   fake::list({{R"([{"action":"refresh","mods":["primary"],"key":"f5"},
                      {"action":"send_ctrl_alt_del","mods":["primary","alt"],"key":"delete"},
                      {"action":"reset_canvas","mods":["primary"],"key":"c"}])"},
                               {true}}));
  testkit::scriptShortcutOption(R"({"pass_through":true,"bindings":[{"action":"close_tab","mods":["ctrl"],"key":"w"}]})");
  DesktopKeyboardShortcutsPage page(window);
  const auto answer = [this](const QString& label) {
    QPushButton* pressed = nullptr;
    testkit::runLoopUntil(
        [&] {
          for (QPushButton* button : overlay.findChildren<QPushButton*>()) {
            if (button->isVisible() && button->text() == label) pressed = button;
          }
          return pressed != nullptr;
        },
        10);
    ASSERT_NE(pressed, nullptr) << label.toStdString();
    pressed->click();
  };
  page.resetButton()->click();
  answer("Cancel");
  fake::settle();
  EXPECT_TRUE(fake::callsOf("wire_main_set_local_option").empty());

  page.resetButton()->click();
  answer("OK");
  const QString written = nextWrite(*page.body(), 0);
  EXPECT_EQ(written, R"({"bindings":[{"action":"refresh","key":"f5","mods":["primary"]}],"enabled":false,"pass_through":true})");
}

TEST_F(ShortcutsPageTest, TheBodysSwitchesWriteTheFlagsAndThePassThroughHelpShowsOnATap) {
  testkit::scriptShortcutOption(R"({"enabled":false})");
  KeyboardShortcutsPageBody::Options options;
  options.showToggles = true;
  options.compact = false;
  KeyboardShortcutsPageBody body(window, options);
  body.resize(600, 800);
  body.show();
  auto* enable = body.list()->findChild<QCheckBox*>("Enable keyboard shortcuts in remote session");
  ASSERT_NE(enable, nullptr);
  EXPECT_EQ(body.list()->findChild<QCheckBox*>("Pass-through to remote"), nullptr);
  enable->click();
  EXPECT_EQ(nextWrite(body, 0), R"({"bindings":[],"enabled":true})") << "the stand-in core has no defaults";
  auto* passThrough = body.list()->findChild<QCheckBox*>("Pass-through to remote");
  ASSERT_NE(passThrough, nullptr);
  EXPECT_FALSE(passThrough->isChecked());
  passThrough->click();
  EXPECT_EQ(nextWrite(body, 1), R"({"bindings":[],"enabled":true,"pass_through":true})");

  auto* help = body.list()->findChild<InfoTooltipIcon*>("passThroughHelp");
  ASSERT_NE(help, nullptr);
  EXPECT_TRUE(testkit::runLoopUntil([&] { return help->isVisible(); }, 10));
  QMouseEvent tap(QEvent::MouseButtonPress, QPointF(8, 8), help->mapToGlobal(QPointF(8, 8)), Qt::LeftButton,
                  Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(help, &tap);
  EXPECT_TRUE(testkit::runLoopUntil([] { return QToolTip::isVisible(); }, 10));
  EXPECT_EQ(QToolTip::text(), "Bound combinations go to the remote device instead of running a shortcut.");

  // Hovering shows it too, after a short delay rather than at once.
  QToolTip::hideText();
  ASSERT_TRUE(testkit::runLoopUntil([] { return !QToolTip::isVisible(); }, 10));
  QEnterEvent enter(QPointF(8, 8), QPointF(8, 8), help->mapToGlobal(QPointF(8, 8)));
  QApplication::sendEvent(help, &enter);
  EXPECT_FALSE(QToolTip::isVisible());
  EXPECT_TRUE(testkit::runLoopUntil([] { return QToolTip::isVisible(); }, 10));
}

}  // namespace
}  // namespace vantor::ui
