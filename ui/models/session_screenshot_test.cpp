// test-label: ui
// The screenshot answer on the stand-in core: the error box, the choice dialog and the action
// each button sends, the save-file picker cancelled or failing, and the toolbar's timer.
#include "ui/models/session_screenshot.h"

#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QLocale>
#include <QPushButton>

#include <gtest/gtest.h>

#include "tests/fixtures/ui_fake_core_loop.h"
#include "tests/fixtures/ui_shell_fixtures.h"
#include "tests/fixtures/ui_testkit.h"
#include "ui/common/folder_picker.h"
#include "ui/common/widgets/overlay_dialog.h"
#include "ui/models/model.h"
#include "ui/models/native_model/window_context.h"

namespace vantor::ui {
namespace {

namespace fake = vantor::testing::fake_core;

constexpr char kChoiceTag[] = "custom-nook-nocancel-hasclose-Take screenshot-Take screenshot";

QCoro::Task<std::optional<QString>> picked(std::optional<QString> path) { co_return path; }

class SessionScreenshotTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testkit::freshBridge(window);
    testkit::showDialogOverlay(window, overlay);
    fake::scriptSyncFor("wire_translate", {"Save as", QLocale::system().name().toStdString()},
                        fake::list({{std::string("Save as")}, {true}}));
    window.registry().put(std::make_shared<SaveFilePicker>(SaveFilePicker{[this](SaveFileRequest request) {
      requests.push_back(request);
      return picked(chosen);
    }}));
  }
  void TearDown() override { fake::settle(); }

  OverlayDialogManager& dialogs() { return OverlayDialogManager::of(window); }
  QPushButton* button(const QString& name) {
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return overlay.findChild<QPushButton*>(name);
  }
  QStringList shownButtons() {
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QStringList names;
    for (QPushButton* shown : overlay.findChildren<QPushButton*>())
      if (shown->isVisible()) names << shown->objectName();
    return names;
  }
  QString boxText() {
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QLabel* text = overlay.findChild<QLabel*>("msgboxText");
    return text ? text->text() : QString();
  }
  std::vector<std::string> actionsSent() {
    std::vector<std::string> actions;
    for (const fake::Call& call : fake::callsOf("wire_session_handle_screenshot")) {
      EXPECT_EQ(call.args.at(0), session.toString(QUuid::WithoutBraces).toStdString());
      actions.push_back(call.args.at(1));
    }
    return actions;
  }
  void screenshot(const QString& msg) { onScreenshot(window, dialogs(), session, timer, {{"msg", msg}}); }

  QApplication& app = testkit::qt_application();
  testkit::ManualUiClock clock;
  WindowContext window{3, AppType::kRemote, {}, bridge::processSymbols(), &clock};
  QWidget overlay;
  const QUuid session = QUuid::createUuid();
  UiTimer timer;
  std::optional<QString> chosen;
  std::vector<SaveFileRequest> requests;
};

TEST_F(SessionScreenshotTest, TheCoresErrorShowsInABoxWithOnlyClose) {
  screenshot("Failed to capture");
  const QString tag = session.toString(QUuid::WithoutBraces) +
                      "-custom-nook-nocancel-hasclose-Take screenshot-Failed to capture-";
  EXPECT_TRUE(dialogs().existing(tag));
  EXPECT_EQ(shownButtons(), QStringList{"Close"});
  fake::settle();
  EXPECT_TRUE(actionsSent().empty());
}

TEST_F(SessionScreenshotTest, CopyAndCancelSendTheirActionAndCloseTheDialog) {
  const std::vector<std::pair<QString, std::string>> cases = {{"Copy to clipboard", "1"}, {"Cancel", "2"}};
  for (const auto& c : cases) {
    fake::reset();
    screenshot("");
    ASSERT_TRUE(dialogs().existing(kChoiceTag));
    EXPECT_EQ(shownButtons(), (QStringList{"Save as", "Copy to clipboard", "Cancel"}));
    // One of the buttons must be used.
    QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    QApplication::sendEvent(overlay.findChild<CustomAlertDialog*>(), &escape);
    EXPECT_TRUE(dialogs().existing(kChoiceTag));
    button(c.first)->click();
    fake::settle();
    EXPECT_EQ(actionsSent(), std::vector<std::string>{c.second}) << c.first.toStdString();
    EXPECT_EQ(dialogs().count(), 0u);
  }
}

TEST_F(SessionScreenshotTest, SaveAsWithThePickerCancelledDiscardsTheImage) {
  screenshot("");
  button("Save as")->click();
  EXPECT_EQ(dialogs().count(), 0u);
  EXPECT_TRUE(requests.empty());  // the picker opens in a later turn
  fake::settle();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].title, "Save as...");
  EXPECT_EQ(requests[0].fileName, "screenshot_1700000000.png");
  EXPECT_EQ(requests[0].extensions, QStringList{"png"});
  EXPECT_EQ(actionsSent(), std::vector<std::string>{"2"});
}

TEST_F(SessionScreenshotTest, SaveAsToAPathTheCoreCannotWriteShowsItsError) {
  struct Case {
    std::string answer;
    bool errorBox;
  };
  for (const Case& c : {Case{"", false}, Case{"Permission denied", true}}) {
    fake::reset();
    fake::scriptReplies("wire_session_handle_screenshot", {fake::ok({c.answer})});
    fake::scriptSyncFor("wire_translate", {c.answer, QLocale::system().name().toStdString()},
                        fake::list({{c.answer}, {true}}));
    chosen = "/tmp/shots/out.png";
    screenshot("");
    button("Save as")->click();
    fake::settle();
    fake::settle();
    EXPECT_EQ(actionsSent(), std::vector<std::string>{"0:/tmp/shots/out.png"});
    const QString tag = session.toString(QUuid::WithoutBraces) +
                        "-custom-nook-nocancel-hasclose-error-Take screenshot-Permission denied-";
    EXPECT_EQ(dialogs().existing(tag), c.errorBox) << c.answer;
    if (c.errorBox) {
      EXPECT_EQ(boxText(), "Permission denied");
      EXPECT_EQ(shownButtons(), QStringList{"Close"});
    }
    dialogs().dismissAll();
  }
}

TEST_F(SessionScreenshotTest, TheEventEndsTheToolbarsTimer) {
  FfiModel model(window, {}, session);
  int changes = 0;
  QObject::connect(&model, &FfiModel::changed, [&changes] { ++changes; });
  bool fired = false;
  model.screenshotTimer = clock.startTimer(Millis(30'000), false, [&fired] { fired = true; });
  model.handleScreenshot({{"msg", ""}}, session);
  EXPECT_FALSE(model.screenshotTimer.active());
  EXPECT_EQ(changes, 1);
  clock.advance(Millis(30'000));
  EXPECT_FALSE(fired);
  // Without a running timer nothing changed for the toolbar.
  model.handleScreenshot({{"msg", ""}}, session);
  EXPECT_EQ(changes, 1);
  EXPECT_TRUE(dialogs().existing(kChoiceTag));
}

}  // namespace
}  // namespace vantor::ui
