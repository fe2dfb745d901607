// test-label: ui
// Dialogs over a window: results, tags, the mask, the loading box, Enter and Escape of the alert
// dialog, and toasts that go after 3 s of the window's clock and show their text as it is.
#include "ui/common/widgets/overlay_dialog.h"

#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QMouseEvent>

#include <gtest/gtest.h>

#include "tests/fixtures/qt_application.h"
#include "tests/fixtures/ui_fake_core_loop.h"
#include "tests/fixtures/ui_shown_text.h"
#include "tests/fixtures/ui_testkit.h"

namespace vantor::ui {
namespace {

namespace fake = vantor::testing::fake_core;

void key(QWidget* target, Qt::Key code) {
  QKeyEvent press(QEvent::KeyPress, code, Qt::NoModifier);
  QApplication::sendEvent(target, &press);
}

void click(QWidget* target, QPoint at) {
  QMouseEvent press(QEvent::MouseButtonPress, QPointF(at), target->mapToGlobal(QPointF(at)), Qt::LeftButton,
                    Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(target, &press);
}

class OverlayDialogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fake::reset();
    ASSERT_TRUE(window.createBridge());
    overlay.resize(800, 600);
    overlay.show();
  }
  void TearDown() override { fake::settle(); }
  OverlayDialogManager& manager() { return OverlayDialogManager::of(window); }
  // Runs the loop until the task is done.
  template <class T>
  T finished(QCoro::Task<T> task) {
    return fake::waitFor(std::move(task));
  }

  QApplication& app = testkit::qt_application();
  testkit::ManualUiClock clock;
  WindowContext window{0, AppType::kMain, {}, bridge::processSymbols(), &clock};
  QWidget overlay;
};

TEST_F(OverlayDialogTest, WithoutAnOverlayTheResultFails) {
  BridgeResult<QVariant> result = finished(manager().show([](DialogHandle) { return new QLabel("x"); }));
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message, OverlayDialogManager::kNoOverlay);
}

TEST_F(OverlayDialogTest, ResultIsTheValueGivenToClose) {
  manager().setOverlayState(&overlay);
  EXPECT_EQ(window.dialogManager(), &manager());
  std::function<void(QVariant)> close;
  QCoro::Task<BridgeResult<QVariant>> shown = manager().show([&](DialogHandle handle) {
    close = handle.close;
    return new QLabel("question", handle.parent);
  });
  EXPECT_EQ(manager().count(), 1u);
  close(QVariant(true));
  close(QVariant(false));  // a second close changes nothing
  BridgeResult<QVariant> result = finished(std::move(shown));
  ASSERT_TRUE(result);
  EXPECT_EQ(result.value(), QVariant(true));
  EXPECT_EQ(manager().count(), 0u);
}

TEST_F(OverlayDialogTest, TagsCountUpAndDismissGivesNoValue) {
  manager().setOverlayState(&overlay);
  auto label = [](DialogHandle handle) { return new QLabel("x", handle.parent); };
  QCoro::Task<BridgeResult<QVariant>> first = manager().show(label);
  QCoro::Task<BridgeResult<QVariant>> named = manager().show(label, {false, false, "update"});
  QCoro::Task<BridgeResult<QVariant>> second = manager().show(label);
  EXPECT_TRUE(manager().existing("1"));
  EXPECT_TRUE(manager().existing("2"));
  EXPECT_TRUE(manager().existing("update"));
  manager().dismissByTag("nothing");
  EXPECT_EQ(manager().count(), 3u);
  manager().dismissByTag("update");
  BridgeResult<QVariant> result = finished(std::move(named));
  ASSERT_TRUE(result);
  EXPECT_FALSE(result.value().isValid());
  manager().dismissByTag("1");
  manager().dismissByTag("2");
  EXPECT_TRUE(finished(std::move(first)));
  EXPECT_TRUE(finished(std::move(second)));
}

TEST_F(OverlayDialogTest, MaskClicksCloseOnlyWhenAsked) {
  manager().setOverlayState(&overlay);
  for (bool dismiss : {false, true}) {
    QWidget* mask = nullptr;
    QCoro::Task<BridgeResult<QVariant>> shown = manager().show(
        [&](DialogHandle handle) {
          mask = handle.parent;
          auto* box = new QLabel("box", handle.parent);
          box->setFixedSize(100, 50);
          return box;
        },
        {dismiss, false, {}});
    ASSERT_NE(mask, nullptr);
    EXPECT_EQ(mask->geometry(), overlay.rect());
    click(mask, QPoint(5, 5));
    fake::settle();
    EXPECT_EQ(manager().count(), dismiss ? 0u : 1u);
    manager().dismissByTag(QString::number(dismiss ? 2 : 1));
    EXPECT_TRUE(finished(std::move(shown)));
  }
}

TEST_F(OverlayDialogTest, LoadingBoxAnswersItsTagAtOnce) {
  manager().setOverlayState(&overlay);
  bool cancelled = false;
  const QString tag = manager().showLoading("Waiting", true, [&] { cancelled = true; });
  EXPECT_TRUE(manager().existing(tag));
  QList<QPushButton*> buttons = overlay.findChildren<QPushButton*>();
  ASSERT_EQ(buttons.size(), 1);
  buttons[0]->click();
  EXPECT_TRUE(cancelled);
  EXPECT_FALSE(manager().existing(tag));

  const QString quiet = manager().showLoading("Updating Vantor...", false);
  EXPECT_NE(quiet, tag);
  fake::settle();
  EXPECT_TRUE(overlay.findChildren<QPushButton*>().isEmpty());
  manager().dismissByTag(quiet);
}

// Each session of the window shows its dialogs through its own view of the window's manager:
// the view's dismissing, by tag or all at once, and the Cancel of its loading box close the
// session's own dialogs and the window's, never another session's; the window closes them all.
TEST_F(OverlayDialogTest, ASessionsViewClosesOnlyItsOwnAndTheWindowsDialogs) {
  manager().setOverlayState(&overlay);
  OverlayDialogManager a(manager(), "session-a");
  OverlayDialogManager b(manager(), "session-b");
  EXPECT_EQ(a.overlay(), &overlay);
  auto label = [](DialogHandle handle) { return new QLabel("x", handle.parent); };
  std::vector<QCoro::Task<BridgeResult<QVariant>>> shown;
  auto showAll = [&] {
    shown.push_back(manager().show(label, {.tag = "window"}));
    shown.push_back(a.show(label, {.tag = "a-box"}));
    shown.push_back(b.show(label, {.tag = "b-box"}));
  };
  auto open = [&] {
    QStringList tags;
    for (const char* tag : {"window", "a-box", "b-box"})
      if (manager().existing(tag)) tags << tag;
    return tags;
  };

  showAll();
  EXPECT_TRUE(a.existing("b-box")) << "a view sees every dialog of the window";
  a.dismissByTag("b-box");
  EXPECT_EQ(open(), (QStringList{"window", "a-box", "b-box"}));
  a.dismissByTag("a-box");
  EXPECT_EQ(open(), (QStringList{"window", "b-box"}));
  a.dismissAll();
  EXPECT_EQ(open(), QStringList{"b-box"});

  showAll();
  bool cancelled = false;
  const QString loading = a.showLoading("Connecting...", true, [&] { cancelled = true; });
  EXPECT_TRUE(manager().existing(loading));
  QList<QPushButton*> cancel = overlay.findChildren<QPushButton*>("Cancel");
  ASSERT_EQ(cancel.size(), 1);
  cancel[0]->click();
  EXPECT_TRUE(cancelled);
  EXPECT_FALSE(manager().existing(loading));
  EXPECT_EQ(open(), QStringList{"b-box"});

  showAll();
  manager().dismissAll();
  EXPECT_EQ(manager().count(), 0u);
  for (QCoro::Task<BridgeResult<QVariant>>& task : shown) EXPECT_TRUE(finished(std::move(task)));
}

// A session's view that goes (its session model dropped without a page's disposal) takes the
// dialogs shown through it: a box of a gone session must not stay over the window's other tabs.
TEST_F(OverlayDialogTest, AViewThatGoesClosesTheDialogsShownThroughIt) {
  manager().setOverlayState(&overlay);
  auto label = [](DialogHandle handle) { return new QLabel("x", handle.parent); };
  auto b = std::make_unique<OverlayDialogManager>(manager(), "session-b");
  QCoro::Task<BridgeResult<QVariant>> windows = manager().show(label, {.tag = "window"});
  QCoro::Task<BridgeResult<QVariant>> others = b->show(label, {.tag = "b-box"});
  QCoro::Task<BridgeResult<QVariant>> own;
  QString loading;
  {
    OverlayDialogManager a(manager(), "session-a");
    own = a.show(label, {.tag = "a-box"});
    loading = a.showLoading("Connecting...", true, [] {});
    EXPECT_EQ(manager().count(), 4u);
  }
  ASSERT_FALSE(manager().existing("a-box"));
  ASSERT_FALSE(manager().existing(loading));
  EXPECT_TRUE(manager().existing("window"));
  EXPECT_TRUE(manager().existing("b-box"));
  {
    // A view made for one question of session b, gone once it is answered.
    OverlayDialogManager passing(manager(), "session-b");
    std::function<void(QVariant)> answer;
    QCoro::Task<BridgeResult<QVariant>> asked = passing.show([&answer](DialogHandle handle) {
      answer = handle.close;
      return new QLabel("x", handle.parent);
    });
    answer(true);
    EXPECT_TRUE(finished(std::move(asked)));
  }
  EXPECT_TRUE(manager().existing("b-box")) << "session b's own view still shows it";
  BridgeResult<QVariant> answered = finished(std::move(own));
  ASSERT_TRUE(answered);
  EXPECT_FALSE(answered.value().isValid());
  manager().dismissAll();
  for (QCoro::Task<BridgeResult<QVariant>>* task : {&windows, &others}) EXPECT_TRUE(finished(std::move(*task)));
  b.reset();
}

TEST_F(OverlayDialogTest, AlertDialogKeys) {
  int submits = 0;
  int cancels = 0;
  auto* field = new QLineEdit;
  CustomAlertDialog dialog({"Title", field, {dialogButton(window, "OK", [] {})}, [&] { ++submits; }, [&] { ++cancels; }});
  dialog.show();
  key(&dialog, Qt::Key_Return);
  key(&dialog, Qt::Key_Escape);
  EXPECT_EQ(submits, 1);
  EXPECT_EQ(cancels, 1);
  // After Tab moved the focus inside, Enter belongs to the focused control.
  key(&dialog, Qt::Key_Tab);
  key(&dialog, Qt::Key_Return);
  EXPECT_EQ(submits, 1);
  key(&dialog, Qt::Key_Escape);
  EXPECT_EQ(cancels, 2);
}

TEST_F(OverlayDialogTest, ButtonsAreTranslatedAndStyled) {
  fake::scriptSync("wire_translate", fake::list({{std::string("Abbrechen")}, {true}}));
  int presses = 0;
  std::unique_ptr<QPushButton> outlined(dialogButton(window, "Cancel", [&] { ++presses; }, {true, {}, {}}));
  std::unique_ptr<QPushButton> filled(dialogButton(window, "OK", {}));
  EXPECT_EQ(outlined->text(), "Abbrechen");
  EXPECT_EQ(outlined->property("buttonStyle").toString(), "outlined");
  EXPECT_EQ(filled->property("buttonStyle").toString(), "elevated");
  outlined->click();
  filled->click();
  EXPECT_EQ(presses, 1);
}

TEST_F(OverlayDialogTest, ToastStaysThreeSecondsOverTheOverlay) {
  showToast(window, "nobody sees this");  // no overlay yet
  manager().setOverlayState(&overlay);
  EXPECT_TRUE(overlay.findChildren<QLabel*>().isEmpty());
  showToast(window, "Copied");
  QList<QLabel*> toasts = overlay.findChildren<QLabel*>();
  ASSERT_EQ(toasts.size(), 1);
  EXPECT_EQ(toasts[0]->text(), "Copied");
  // Centred across, near the bottom.
  EXPECT_NEAR(toasts[0]->geometry().center().x(), 400, 1);
  EXPECT_GT(toasts[0]->y(), 450);
  clock.advance(Millis(2999));
  fake::settle();
  EXPECT_EQ(overlay.findChildren<QLabel*>().size(), 1);
  clock.advance(Millis(1));
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_TRUE(overlay.findChildren<QLabel*>().isEmpty());
}

// A toast may carry a server's error or a session's notice: its text is never taken for markup.
TEST_F(OverlayDialogTest, AToastShowsItsTextAsItIs) {
  manager().setOverlayState(&overlay);
  for (bool error : {false, true}) {
    showToast(window, "<b>Denied</b><img src=\"x.png\">", ToastOptions{.error = error});
    for (const char* markup : {"<b>", "<img"}) {
      EXPECT_EQ(testkit::markupRenderedUnder(&overlay, markup).join("\n").toStdString(), "") << markup;
    }
    clock.advance(Millis(3000));
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }
}

}  // namespace
}  // namespace vantor::ui
