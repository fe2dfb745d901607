// test-label: ui
// The rename and delete confirmations on the stand-in core: what OK, Enter and Escape hand on,
// a rejecting validator and a failing delete that keep the dialog up, and names for every control.
#include "ui/common/widgets/confirm_dialogs.h"

#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include <gtest/gtest.h>

#include "tests/fixtures/qt_application.h"
#include "tests/fixtures/ui_fake_core_loop.h"
#include "tests/fixtures/ui_shell_fixtures.h"
#include "tests/fixtures/ui_shown_text.h"
#include "tests/fixtures/ui_testkit.h"
#include "tests/fixtures/ui_widget_walker.h"
#include "ui/common/widgets/dialog.h"
#include "ui/common/widgets/overlay_dialog.h"
#include "ui/models/native_model/window_context.h"

namespace vantor::ui {
namespace {

namespace fake = vantor::testing::fake_core;

void key(QWidget* target, Qt::Key code) {
  QKeyEvent press(QEvent::KeyPress, code, Qt::NoModifier);
  QApplication::sendEvent(target, &press);
}

class ConfirmDialogsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testkit::freshBridge(window);
    testkit::showDialogOverlay(window, overlay);
  }
  void TearDown() override {
    dialogs().dismissAll();
    fake::settle();
  }
  OverlayDialogManager& dialogs() { return OverlayDialogManager::of(window); }
  void flush() { QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete); }
  CustomAlertDialog* shown() {
    flush();
    return overlay.findChild<CustomAlertDialog*>();
  }
  DialogTextField* field() { return overlay.findChild<DialogTextField*>("renameField"); }
  QPushButton* button(const QString& name) { return overlay.findChild<QPushButton*>(name); }

  QApplication& app = testkit::qt_application();
  testkit::ManualUiClock clock;
  WindowContext window{0, AppType::kMain, {}, bridge::processSymbols(), &clock};
  QWidget overlay;
};

TEST_F(ConfirmDialogsTest, RenameSubmitsTheTrimmedTextOrShowsTheValidatorsError) {
  auto noTabs = [](const QString& text) -> std::optional<QString> {
    if (text.contains('\t')) return QString("No tabs");
    return std::nullopt;
  };
  struct Case {
    QString typed;
    bool validated;
    const char* press;  // "OK", "Enter", "Escape"
    QStringList submitted;
    int cancels;
    bool open;  // the dialog is still up
  };
  for (const Case& c : std::vector<Case>{{"  Office PC  ", false, "OK", {"Office PC"}, 0, false},
                                         {"  Office PC  ", true, "Enter", {"Office PC"}, 0, false},
                                         {"", false, "OK", {""}, 0, false},  // no validator: even empty
                                         {"a\tb", true, "OK", {}, 0, true},
                                         {"a\tb", true, "Enter", {}, 0, true},
                                         {"a\tb", true, "Escape", {}, 1, false},
                                         {"new", false, "Cancel", {}, 1, false}}) {
    SCOPED_TRACE((c.typed + " " + c.press).toStdString());
    QStringList submitted;
    int cancels = 0;
    renameDialog(
        window, "old", [&submitted](const QString& name) { submitted << name; },
        c.validated ? std::function<std::optional<QString>(const QString&)>(noTabs) : nullptr,
        [&cancels] { ++cancels; });
    ASSERT_NE(shown(), nullptr);
    ASSERT_NE(field(), nullptr);
    EXPECT_EQ(field()->text(), "old");
    field()->setText(c.typed);
    const QString press = c.press;
    if (press == "Enter")
      key(shown(), Qt::Key_Return);
    else if (press == "Escape")
      key(shown(), Qt::Key_Escape);
    else
      button(press)->click();
    EXPECT_EQ(submitted, c.submitted);
    EXPECT_EQ(cancels, c.cancels);
    EXPECT_EQ(dialogs().count(), c.open ? 1u : 0u);
    if (c.open) {
      ASSERT_TRUE(field()->errorText().has_value());
      EXPECT_EQ(*field()->errorText(), "No tabs");
      EXPECT_TRUE(field()->errorLabel()->isVisibleTo(&overlay));
      // Fixed, it goes through.
      field()->setText("a b");
      button("OK")->click();
      EXPECT_EQ(submitted, QStringList{"a b"});
      EXPECT_EQ(dialogs().count(), 0u);
    }
    flush();
  }
}

TEST_F(ConfirmDialogsTest, DeleteClosesOnlyOnceItsActionSucceeded) {
  struct Case {
    const char* press;
    bool fails;
    int runs;
    bool open;
  };
  for (const Case& c : std::vector<Case>{{"OK", false, 1, false},
                                         {"Enter", false, 1, false},
                                         {"OK", true, 1, true},
                                         {"Escape", false, 0, false},
                                         {"Cancel", false, 0, false}}) {
    SCOPED_TRACE(std::string(c.press) + (c.fails ? " failing" : ""));
    int runs = 0;
    const bool fails = c.fails;
    deleteConfirmDialog(
        window,
        [&runs, fails]() -> QCoro::Task<BridgeResult<bridge::Unit>> {
          ++runs;
          if (fails) co_return bridge::BridgeError{"RESULT_ERROR", "the server refused", {}};
          co_return bridge::Unit{};
        },
        "Delete 3 peers");
    ASSERT_NE(shown(), nullptr);
    auto* title = overlay.findChild<QLabel*>("dialogTitle");
    ASSERT_NE(title, nullptr);
    EXPECT_EQ(title->text(), "Delete 3 peers");
    const QString press = c.press;
    if (press == "Enter")
      key(shown(), Qt::Key_Return);
    else if (press == "Escape")
      key(shown(), Qt::Key_Escape);
    else
      button(press)->click();
    fake::settle();
    EXPECT_EQ(runs, c.runs);
    EXPECT_EQ(dialogs().count(), c.open ? 1u : 0u);
    if (c.open) {
      button("OK")->click();  // may be pressed again
      fake::settle();
      EXPECT_EQ(runs, 2);
      button("Cancel")->click();
      EXPECT_EQ(dialogs().count(), 0u);
    }
    flush();
  }
}

// While the action runs the dialog stays and OK can be pressed again; it closes when one ends.
TEST_F(ConfirmDialogsTest, DeleteStaysUpWhileItsActionRuns) {
  int runs = 0;
  deleteConfirmDialog(
      window,
      [this, &runs]() -> QCoro::Task<BridgeResult<bridge::Unit>> {
        ++runs;
        co_await clock.sleep(Millis(1000));
        co_return bridge::Unit{};
      },
      QString(300, 'x'));
  ASSERT_NE(shown(), nullptr);
  auto* title = overlay.findChild<QLabel*>("dialogTitle");
  EXPECT_TRUE(title->text().endsWith(QChar(0x2026)));  // cut with an ellipsis
  EXPECT_EQ(title->accessibleName(), QString(300, 'x'));
  button("OK")->click();
  fake::settle();
  EXPECT_EQ(dialogs().count(), 1u);
  button("OK")->click();
  EXPECT_EQ(runs, 2);
  clock.advance(Millis(1000));
  fake::settle();
  EXPECT_EQ(dialogs().count(), 0u);
}

// The question names a peer by its alias, which may look like markup.
TEST_F(ConfirmDialogsTest, DeleteShowsTheAliasInItsQuestionAsItIs) {
  const QString question = "Delete \"<img src=\"x.png\"><b>office</b>\"?";
  deleteConfirmDialog(window, []() -> QCoro::Task<BridgeResult<bridge::Unit>> { co_return bridge::Unit{}; }, question);
  ASSERT_NE(shown(), nullptr);
  for (const char* markup : {"<img", "<b>"}) {
    EXPECT_EQ(testkit::markupRenderedUnder(&overlay, markup).join("\n").toStdString(), "") << markup;
  }
  auto* title = overlay.findChild<QLabel*>("dialogTitle");
  ASSERT_NE(title, nullptr);
  EXPECT_EQ(testkit::shownText(title->toolTip()).toStdString(), question.toStdString());
}

// The name field has the keys as soon as the dialog is up.
TEST_F(ConfirmDialogsTest, RenameFocusesItsField) {
  overlay.activateWindow();
  QApplication::setActiveWindow(&overlay);
  renameDialog(window, "old", [](const QString&) {});
  QApplication::processEvents();
  ASSERT_NE(field(), nullptr);
  EXPECT_EQ(QApplication::focusWidget(), field()->lineEdit());
  EXPECT_EQ(overlay.focusWidget(), field()->lineEdit());
}

TEST_F(ConfirmDialogsTest, DialogsHaveNoUnnamedControls) {
  renameDialog(window, "old", [](const QString&) {});
  flush();
  EXPECT_EQ(testkit::unnamedInteractiveWidgets(&overlay), QStringList{});
  dialogs().dismissAll();
  deleteConfirmDialog(window, []() -> QCoro::Task<BridgeResult<bridge::Unit>> { co_return bridge::Unit{}; }, "Delete");
  flush();
  EXPECT_EQ(testkit::unnamedInteractiveWidgets(&overlay), QStringList{});
}

}  // namespace
}  // namespace vantor::ui
