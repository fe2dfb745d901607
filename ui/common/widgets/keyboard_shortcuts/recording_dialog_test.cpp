// test-label: ui
// Recording a combination: the dialog takes the keyboard as it opens, what it shows for valid,
// modifier-less, modifier-only, unsupported and conflicting combinations, what Save gives, and
// Escape; bindings as text (`ShortcutDisplay`). Screenshots of the valid, conflict and
// unsupported-key states go to the program's output folder.
#include "ui/common/widgets/keyboard_shortcuts/recording_dialog.h"

#include <QApplication>
#include <QJsonArray>
#include <QKeyEvent>
#include <QPushButton>

#include <gtest/gtest.h>

#include "tests/fixtures/qt_application.h"
#include "tests/fixtures/ui_e2e.h"
#include "tests/fixtures/ui_fake_core_loop.h"
#include "tests/fixtures/ui_shortcut_option.h"
#include "tests/fixtures/ui_testkit.h"
#include "ui/common/widgets/keyboard_shortcuts/display.h"

namespace vantor::ui {
namespace {

namespace fake = vantor::testing::fake_core;

// X11 keycodes (the Linux input codes plus 8).
constexpr int kKeycodeK = 45, kKeycode1 = 10, kKeycodeSlash = 61, kKeycodeEscape = 9, kKeycodeControl = 37,
              kKeycodePageDown = 117, kKeycodeF5 = 71;

void press(QWidget* target, int key, int keycode, Qt::KeyboardModifiers mods, const QString& text = {},
           bool repeat = false) {
  QKeyEvent event(QEvent::KeyPress, key, mods, static_cast<quint32>(keycode), 0, 0, text, repeat);
  QApplication::sendEvent(target, &event);
}

QJsonObject binding(const QString& action, const QStringList& mods, const QString& key) {
  return {{"action", action}, {"mods", QJsonArray::fromStringList(mods)}, {"key", key}};
}

struct RecordingDialogTest : ::testing::Test {
  void SetUp() override {
    fake::reset();
    ASSERT_TRUE(window.createBridge());
    testkit::scriptShortcutEnglish();
  }
  void TearDown() override { fake::settle(); }

  std::unique_ptr<RecordingDialog> dialog(QList<QJsonObject> existing = {}) {
    return std::make_unique<RecordingDialog>(
        window, "screenshot", "Take screenshot",
        [](const QString& id) { return id == "refresh" ? QString("Refresh") : id; }, std::move(existing));
  }

  QApplication& app = testkit::qt_application();
  testkit::ManualUiClock clock;
  WindowContext window{2, AppType::kMain, {}, bridge::processSymbols(), &clock};
};

TEST_F(RecordingDialogTest, AComboPressedRightAfterOpeningIsRecordedAndSaved) {
  QWidget page;
  page.resize(600, 400);
  page.show();
  QCoro::Task<std::optional<RecordingResult>> recording = showRecordingDialog(
      window, "screenshot", "Take screenshot", [](const QString& id) { return id; }, {}, &page);

  // No click: the first key goes wherever the keyboard focus is.
  testkit::runLoopUntil([] { return qobject_cast<RecordingDialog*>(QApplication::focusWidget()) != nullptr; }, 10);
  auto* shown = qobject_cast<RecordingDialog*>(QApplication::focusWidget());
  ASSERT_NE(shown, nullptr) << "the dialog took the focus";
  EXPECT_TRUE(shown->isModal());
  EXPECT_FALSE(shown->saveButton()->isEnabled());
  press(QApplication::focusWidget(), Qt::Key_K, kKeycodeK, Qt::ControlModifier | Qt::ShiftModifier, "K");
  EXPECT_EQ(shown->comboText(), "Ctrl+Shift+K");
  EXPECT_EQ(shown->statusText(), "Valid");
  EXPECT_EQ(shown->saveButton()->text(), "Save");
  ASSERT_TRUE(shown->saveButton()->isEnabled());
  testkit::saveScreenshot(*shown, "recording_dialog_valid");

  shown->saveButton()->click();
  const std::optional<RecordingResult> result = fake::waitFor(std::move(recording));
  ASSERT_TRUE(result);
  EXPECT_EQ(result->binding, binding("screenshot", {"primary", "shift"}, "k"));
  EXPECT_FALSE(result->conflictActionId);
}

// The page the dialog was opened over goes while it is open (its window closed): the dialog goes
// with it and the wait for it ends with nothing, instead of never.
TEST_F(RecordingDialogTest, TheWaitEndsWithNothingWhenThePageGoesWhileItIsOpen) {
  auto page = std::make_unique<QWidget>();
  page->resize(600, 400);
  page->show();
  QCoro::Task<std::optional<RecordingResult>> recording = showRecordingDialog(
      window, "screenshot", "Take screenshot", [](const QString& id) { return id; }, {}, page.get());
  testkit::runLoopUntil([] { return qobject_cast<RecordingDialog*>(QApplication::focusWidget()) != nullptr; }, 10);
  auto* shown = qobject_cast<RecordingDialog*>(QApplication::focusWidget());
  ASSERT_NE(shown, nullptr);
  press(shown, Qt::Key_K, kKeycodeK, Qt::ControlModifier | Qt::ShiftModifier, "K");

  page.reset();
  EXPECT_TRUE(testkit::runLoopUntil([&recording] { return recording.isReady(); }, 5))
      << "the wait for the dialog never ended";
  if (recording.isReady()) { EXPECT_EQ(fake::waitFor(std::move(recording)), std::nullopt); }
  EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
}

TEST_F(RecordingDialogTest, WhatTheDialogShowsForEachPress) {
  struct Case {
    const char* what;
    int key, keycode;
    Qt::KeyboardModifiers mods;
    QString text;
    QString combo, status, button;
    bool saves;
  };
  const QString tip = "Press a key combination...";
  const Case cases[] = {
      {"no modifier", Qt::Key_K, kKeycodeK, Qt::NoModifier, "k", "K",
       "Must include at least one modifier: Ctrl / Super / Alt / Shift", "Save", false},
      {"a modifier alone", Qt::Key_Control, kKeycodeControl, Qt::NoModifier, "", "Ctrl", tip, "Save", false},
      {"punctuation", Qt::Key_Slash, kKeycodeSlash, Qt::ControlModifier, "/", "Ctrl",
       "\"/\" can't be used as a shortcut.", "Save", false},
      {"Super and a named key", Qt::Key_PageDown, kKeycodePageDown, Qt::MetaModifier, "", "Super+PgDn", "Valid",
       "Save", true},
      {"the dialog's own binding", Qt::Key_F5, kKeycodeF5, Qt::ControlModifier, "", "Ctrl+F5", "Valid", "Save", true},
      {"another action's binding", Qt::Key_1, kKeycode1, Qt::ControlModifier | Qt::AltModifier, "1", "Ctrl+Alt+1",
       "Already bound to \"Refresh\"", "Replace", true},
      {"more modifiers than that binding", Qt::Key_1, kKeycode1,
       Qt::ControlModifier | Qt::AltModifier | Qt::ShiftModifier, "!", "Ctrl+Alt+Shift+1", "Valid", "Save", true},
  };
  const QList<QJsonObject> existing = {binding("screenshot", {"primary"}, "f5"),
                                       binding("refresh", {"alt", "primary"}, "digit1")};
  for (const Case& c : cases) {
    std::unique_ptr<RecordingDialog> shown = dialog(existing);
    EXPECT_EQ(shown->comboText(), tip) << c.what;
    press(shown.get(), c.key, c.keycode, c.mods, c.text);
    EXPECT_EQ(shown->comboText(), c.combo) << c.what;
    EXPECT_EQ(shown->statusText(), c.status) << c.what;
    EXPECT_EQ(shown->saveButton()->text(), c.button) << c.what;
    EXPECT_EQ(shown->saveButton()->isEnabled(), c.saves) << c.what;
  }
}

TEST_F(RecordingDialogTest, ReplacingGivesTheOtherActionAndEscapeGivesNothing) {
  std::unique_ptr<RecordingDialog> shown = dialog({binding("refresh", {"primary", "alt"}, "digit1")});
  shown->resize(shown->sizeHint());
  press(shown.get(), Qt::Key_1, kKeycode1, Qt::ControlModifier | Qt::AltModifier, "1");
  press(shown.get(), Qt::Key_K, kKeycodeK, Qt::ControlModifier, "k", true);  // a repeat changes nothing
  testkit::saveScreenshot(*shown, "recording_dialog_conflict");
  shown->saveButton()->click();
  EXPECT_EQ(shown->result()->binding, binding("screenshot", {"primary", "alt"}, "digit1"));
  EXPECT_EQ(shown->result()->conflictActionId, "refresh");

  std::unique_ptr<RecordingDialog> unsupported = dialog();
  unsupported->resize(unsupported->sizeHint());
  press(unsupported.get(), Qt::Key_Slash, kKeycodeSlash, Qt::ControlModifier, "/");
  testkit::saveScreenshot(*unsupported, "recording_dialog_unsupported_key");
  unsupported->saveButton()->click();
  EXPECT_FALSE(unsupported->result());

  std::unique_ptr<RecordingDialog> escaped = dialog();
  escaped->show();
  press(escaped.get(), Qt::Key_K, kKeycodeK, Qt::ControlModifier, "k");
  press(escaped.get(), Qt::Key_Escape, kKeycodeEscape, Qt::ControlModifier | Qt::ShiftModifier);
  EXPECT_EQ(escaped->result(), std::nullopt);
  EXPECT_EQ(escaped->QDialog::result(), QDialog::Rejected);
  EXPECT_FALSE(escaped->isVisible());
}

TEST_F(RecordingDialogTest, ABindingShowsAsTextWhileShortcutsAreOnUnlessAsked) {
  const QString bindings =
      R"("bindings":[{"action":"refresh","mods":["shift","primary","shift"],"key":"digit1"},
                     {"action":"refresh","mods":["alt"],"key":"r"},
                     {"action":"close_tab","mods":["ctrl"],"key":"page_down"},
                     {"action":"toggle_recording","mods":["alt"],"key":"arrow_up"}])";
  struct Case {
    QString text;
    QString action;
    std::optional<QString> shown, shownWhenDisabled;
  };
  const Case cases[] = {
      {"{\"enabled\":true," + bindings + "}", "refresh", "Ctrl+Shift+1", "Ctrl+Shift+1"},
      {"{\"enabled\":true," + bindings + "}", "close_tab", "Super+PgDn", "Super+PgDn"},
      {"{\"enabled\":true," + bindings + "}", "toggle_recording", "Alt+Up", "Alt+Up"},
      {"{\"enabled\":true," + bindings + "}", "screenshot", std::nullopt, std::nullopt},
      {"{\"enabled\":false," + bindings + "}", "refresh", std::nullopt, "Ctrl+Shift+1"},
      {"{\"enabled\":true,\"pass_through\":true," + bindings + "}", "refresh", std::nullopt, "Ctrl+Shift+1"},
      {"", "refresh", std::nullopt, std::nullopt},
      {"[1]", "refresh", std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    testkit::scriptShortcutOption(c.text);
    EXPECT_EQ(ShortcutDisplay::formatFor(window, c.action), c.shown) << c.text.toStdString() << c.action.toStdString();
    EXPECT_EQ(ShortcutDisplay::formatFor(window, c.action, false), c.shownWhenDisabled) << c.text.toStdString();
  }
  const std::pair<QString, QString> keys[] = {{"delete", "Del"},   {"backspace", "Backspace"}, {"enter", "Enter"},
                                              {"tab", "Tab"},      {"space", "Space"},         {"arrow_left", "Left"},
                                              {"home", "Home"},    {"end", "End"},             {"page_up", "PgUp"},
                                              {"insert", "Ins"},   {"digit0", "0"},            {"a", "A"},
                                              {"f12", "F12"}};
  for (const auto& key : keys) EXPECT_EQ(shortcutKeyDisplay(key.first), key.second);
}

}  // namespace
}  // namespace vantor::ui
