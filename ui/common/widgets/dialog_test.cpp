// test-label: ui
// The dialog input fields typed into as a user does: the two-factor and e-mail code fields'
// errors and ready calls, pasted letters, trailing spaces, the password view's hint, toggle and
// delayed focus, the error line of a plain field, and the cool-down button on the window's clock.
#include "ui/common/widgets/dialog.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QToolButton>

#include <gtest/gtest.h>

#include <memory>

#include "tests/fixtures/qt_application.h"
#include "tests/fixtures/ui_fake_core_loop.h"
#include "tests/fixtures/ui_testkit.h"
#include "ui/common/theme.h"
#include "ui/models/native_model/window_context.h"

namespace vantor::ui {
namespace {

namespace fake = vantor::testing::fake_core;

void typeInto(QLineEdit* edit, const QString& text) {
  for (const QChar c : text) {
    QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, QString(c));
    QApplication::sendEvent(edit, &press);
  }
}

void pressKey(QLineEdit* edit, Qt::Key key) {
  QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
  QApplication::sendEvent(edit, &press);
}

void pasteInto(QLineEdit* edit, const QString& text) {
  QApplication::clipboard()->setText(text);
  edit->paste();
}

class DialogFieldsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fake::reset();
    ASSERT_TRUE(window.createBridge());
    host.resize(400, 300);
    host.show();
  }
  void TearDown() override { fake::settle(); }

  QApplication& app = testkit::qt_application();
  testkit::ManualUiClock clock;
  WindowContext window{0, AppType::kRemote, {}, bridge::processSymbols(), &clock};
  QWidget host;
};

// One step typed into a code field and what it shows after it.
struct Step {
  const char* what;
  std::function<void(QLineEdit*)> act;
  QString text;
  bool error;
  int readyCalls;
  int changeCalls;
};

void runSteps(QLineEdit* edit, const std::vector<Step>& steps, const QLabel* errorLine, const QString& message,
              const int& ready, const int& changed) {
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    step.act(edit);
    EXPECT_EQ(edit->text(), step.text);
    EXPECT_EQ(!errorLine->isHidden(), step.error);
    if (step.error) {
      EXPECT_EQ(errorLine->text(), message);
    }
    EXPECT_EQ(ready, step.readyCalls);
    EXPECT_EQ(changed, step.changeCalls);
  }
}

TEST_F(DialogFieldsTest, TwoFactorFieldReportsSevenDigitsAndCallsReadyAtSix) {
  int ready = 0;
  int changed = 0;
  auto* field = new Dialog2FaField(window, {[&] { ++changed; }, std::nullopt, std::nullopt, [&] { ++ready; }}, &host);
  field->show();
  QLineEdit* edit = field->lineEdit();
  const QLabel* errorLine = field->codeField()->field()->errorLabel();
  EXPECT_EQ(field->errorMessage(), "2FA code must be 6 digits.");
  auto type = [](const char* text) { return [text](QLineEdit* e) { typeInto(e, text); }; };
  auto back = [](QLineEdit* e) { pressKey(e, Qt::Key_Backspace); };
  runSteps(edit,
           {
               {"five digits", type("12345"), "12345", false, 0, 5},
               {"the sixth makes it ready", type("6"), "123456", false, 1, 6},
               {"a seventh shows the error, no ready call", type("7"), "1234567", true, 1, 7},
               {"back to six: ready again, the error stays", back, "123456", true, 2, 8},
               {"five clears the error", back, "12345", false, 2, 9},
               {"a typed letter or space is dropped", type("a "), "12345", false, 2, 9},
           },
           errorLine, field->errorMessage(), ready, changed);
  EXPECT_FALSE(field->isReady());
}

TEST_F(DialogFieldsTest, TwoFactorFieldKeepsOnlyTheDigitsOfAPaste) {
  struct Case {
    const char* pasted;
    QString kept;
    bool ready;
  };
  for (const Case& c : std::vector<Case>{{"12ab34cd56", "123456", true},
                                         {"abc", "", false},
                                         {"١٢٣٤٥٦", "", false},  // digits of other scripts are not 0 to 9
                                         {" 654321 ", "654321", true}}) {
    SCOPED_TRACE(c.pasted);
    int ready = 0;
    auto field = std::make_unique<Dialog2FaField>(window, Dialog2FaField::Options{{}, {}, {}, [&] { ++ready; }}, &host);
    pasteInto(field->lineEdit(), QString::fromUtf8(c.pasted));
    EXPECT_EQ(field->text(), c.kept);
    EXPECT_TRUE(Dialog2FaField::isAllDigits(field->text()));
    EXPECT_EQ(field->isReady(), c.ready);
    EXPECT_EQ(ready, c.ready ? 1 : 0);
  }
}

TEST_F(DialogFieldsTest, ReadinessOfCodeTexts) {
  struct Case {
    QString text;
    bool allDigits;
    bool ready;
  };
  for (const Case& c : std::vector<Case>{{"", true, false},
                                         {"12345", true, false},
                                         {"123456", true, true},
                                         {"1234567", true, false},
                                         {"12345a", false, false},
                                         {"12 456", false, false}}) {
    SCOPED_TRACE(c.text.toStdString());
    EXPECT_EQ(Dialog2FaField::isAllDigits(c.text), c.allDigits);
    EXPECT_EQ(Dialog2FaField::isReady(c.text), c.ready);
  }
}

TEST_F(DialogFieldsTest, EmailCodeFieldTakesAnySixCharactersAndIgnoresATrailingSpace) {
  int ready = 0;
  int changed = 0;
  auto* field = new DialogEmailCodeField(window, {std::nullopt, [&] { ++changed; }, [&] { ++ready; }}, &host);
  field->show();
  QLineEdit* edit = field->lineEdit();
  const QLabel* errorLine = field->codeField()->field()->errorLabel();
  EXPECT_EQ(field->errorMessage(), "Email verification code must be 6 characters.");
  auto type = [](const char* text) { return [text](QLineEdit* e) { typeInto(e, text); }; };
  auto back = [](QLineEdit* e) { pressKey(e, Qt::Key_Backspace); };
  auto select = [](QLineEdit* e) {
    e->selectAll();
    e->deselect();
    e->end(false);
  };
  runSteps(edit,
           {
               {"five of any kind", type("aB3-x"), "aB3-x", false, 0, 5},
               {"a trailing space calls nothing", type(" "), "aB3-x ", false, 0, 5},
               {"nor does taking it away", back, "aB3-x", false, 0, 5},
               {"nor a selection", select, "aB3-x", false, 0, 5},
               {"the sixth is ready", type("Z"), "aB3-xZ", false, 1, 6},
               {"the seventh is an error", [](QLineEdit* e) {
                  e->deselect();
                  e->end(false);
                  typeInto(e, "q");
                }, "aB3-xZq", true, 1, 7},
               {"six again calls ready, the error stays", back, "aB3-xZ", true, 2, 8},
               {"five clears it", back, "aB3-x", false, 2, 9},
           },
           errorLine, field->errorMessage(), ready, changed);
}

TEST_F(DialogFieldsTest, AnErrorGivenFromOutsideWinsOverTheHeldOne) {
  auto* field = new Dialog2FaField(window, {{}, QString("Code"), QString("Wrong code"), {}}, &host);
  field->show();
  typeInto(field->lineEdit(), "1234567");
  const QLabel* errorLine = field->codeField()->field()->errorLabel();
  EXPECT_EQ(errorLine->text(), "Wrong code");
  field->codeField()->setErrorText(std::nullopt);
  EXPECT_EQ(errorLine->text(), field->errorMessage());
}

TEST_F(DialogFieldsTest, CodeFieldTakesTheFocusAfterFiftyMilliseconds) {
  auto* other = new QLineEdit(&host);
  other->setFocus();
  auto* field = new Dialog2FaField(window, {}, &host);
  field->show();
  EXPECT_NE(host.focusWidget(), field->lineEdit());
  clock.advance(Millis(49));
  EXPECT_NE(host.focusWidget(), field->lineEdit());
  clock.advance(Millis(1));
  EXPECT_EQ(host.focusWidget(), field->lineEdit());
  delete field;
  EXPECT_EQ(clock.pendingTimers(), 0u);
}

TEST_F(DialogFieldsTest, PasswordViewHintsTitleAndToggle) {
  struct Case {
    const char* what;
    PasswordView::Options options;
    QString hint;
    QString title;
  };
  for (const Case& c : std::vector<Case>{
           {"defaults", {}, "Enter your password", "Password"},
           {"an empty hint stays empty", {false, QString(""), std::nullopt, std::nullopt}, "", "Password"},
           {"given texts", {false, QString("Your PIN"), std::nullopt, QString("PIN")}, "Your PIN", "PIN"},
       }) {
    SCOPED_TRACE(c.what);
    auto view = std::make_unique<PasswordView>(window, c.options, &host);
    EXPECT_EQ(view->lineEdit()->placeholderText(), c.hint);
    EXPECT_EQ(view->lineEdit()->accessibleName(), c.title);
    EXPECT_EQ(view->field()->findChild<QLabel*>("fieldTitle")->text(), c.title);
  }
  PasswordView view(window, {}, &host);
  EXPECT_EQ(view.lineEdit()->echoMode(), QLineEdit::Password);
  EXPECT_EQ(view.toggle()->text(), "Show password");
  view.toggle()->trigger();
  EXPECT_TRUE(view.shown());
  EXPECT_EQ(view.lineEdit()->echoMode(), QLineEdit::Normal);
  EXPECT_EQ(view.toggle()->text(), "Hide password");
  view.toggle()->trigger();
  EXPECT_EQ(view.lineEdit()->echoMode(), QLineEdit::Password);
}

// The room an empty field leaves its hint: from where the cursor stands to the first icon after it.
int hintRoom(QLineEdit* edit) {
  const int start = edit->inputMethodQuery(Qt::ImCursorRectangle).toRect().left();
  int end = edit->width();
  for (QToolButton* icon : edit->findChildren<QToolButton*>()) {
    if (icon->isVisible() && icon->x() > start) end = std::min(end, icon->x());
  }
  return end - start;
}

// However narrow its dialog gets, a field keeps its whole hint between the lock and the eye:
// the default one, a translation longer than the toolkit's default width, a short one.
TEST_F(DialogFieldsTest, APasswordFieldNeverCutsItsHint) {
  MyTheme::of(window).setWindowWidget(&host);
  struct Case {
    const char* what;
    std::optional<QString> hint;
    std::string translation;  // of the default hint; none: the hint as written
  };
  for (const Case& c : std::vector<Case>{{"default", std::nullopt, ""},
                                        {"short", QString("PIN"), ""},
                                        {"translated", std::nullopt, "Geben Sie Ihr Kennwort hier ein"}}) {
    SCOPED_TRACE(c.what);
    fake::scriptSyncFor("wire_translate", {"Enter your password", QLocale::system().name().toStdString()},
                        fake::list({{c.translation}, {true}}));
    auto* view = new PasswordView(window, {false, c.hint, std::nullopt, std::nullopt}, &host);
    view->show();
    QApplication::processEvents();
    // The narrowest a layout makes it.
    view->resize(view->minimumSizeHint());
    QApplication::processEvents();
    QLineEdit* edit = view->lineEdit();
    const int wanted = edit->fontMetrics().horizontalAdvance(edit->placeholderText());
    EXPECT_GE(hintRoom(edit), wanted) << edit->placeholderText().toStdString() << ": the field is " << edit->width()
                                      << " wide";
    delete view;
  }
}

TEST_F(DialogFieldsTest, PasswordViewFocusesOnlyWhenAsked) {
  for (bool autoFocus : {false, true}) {
    SCOPED_TRACE(autoFocus);
    auto* other = new QLineEdit(&host);
    other->show();
    other->setFocus();
    auto view = std::make_unique<PasswordView>(window, PasswordView::Options{autoFocus, {}, {}, {}}, &host);
    view->show();
    clock.advance(Millis(50));
    EXPECT_EQ(host.focusWidget() == view->lineEdit(), autoFocus);
    delete other;
  }
}

TEST_F(DialogFieldsTest, AFieldWithoutErrorTakesNoRoomForIt) {
  DialogTextField::Options options;
  options.title = "Username";
  auto* field = new DialogTextField(window, options, &host);
  field->show();
  QApplication::processEvents();
  const int bare = field->sizeHint().height();
  EXPECT_TRUE(field->errorLabel()->isHidden());
  field->setErrorText(QString("Empty Username"));
  EXPECT_GT(field->sizeHint().height(), bare);
  EXPECT_FALSE(field->errorLabel()->isHidden());
  EXPECT_EQ(field->errorLabel()->text(), "Empty Username");
  EXPECT_TRUE(field->errorLabel()->textInteractionFlags() & Qt::TextSelectableByMouse);
  field->setErrorText(std::nullopt);
  EXPECT_EQ(field->sizeHint().height(), bare);
}

TEST_F(DialogFieldsTest, FirstFieldOfADialogTakesTheFocusAndObscuresWhenAsked) {
  DialogTextField::Options first;
  first.title = "Username";
  DialogTextField::Options second;
  second.title = "Secret";
  second.obscureText = true;
  second.maxLength = 4;
  auto* a = new DialogTextField(window, first, &host);
  auto* b = new DialogTextField(window, second, &host);
  a->show();
  b->show();
  EXPECT_EQ(host.focusWidget(), a->lineEdit());
  EXPECT_EQ(b->lineEdit()->echoMode(), QLineEdit::Password);
  typeInto(b->lineEdit(), "123456");
  EXPECT_EQ(b->text(), "1234");
}

TEST_F(DialogFieldsTest, CoolDownButtonRunsOnceAndCountsDownToZero) {
  int runs = 0;
  auto button = std::make_unique<CoolDownTestButton>(window, "Test", [&] { ++runs; }, 5, &host);
  button->show();
  EXPECT_EQ(button->text(), "Test");
  button->click();
  button->click();  // falls into the cool-down
  EXPECT_EQ(runs, 1);
  EXPECT_FALSE(button->isEnabled());
  for (const char* label : {"5 s", "4 s", "3 s", "2 s", "1 s", "0 s"}) {
    SCOPED_TRACE(label);
    EXPECT_EQ(button->text(), label);
    EXPECT_FALSE(button->isEnabled());
    button->click();
    clock.advance(Millis(1000));
  }
  EXPECT_EQ(button->text(), "Test");
  EXPECT_TRUE(button->isEnabled());
  EXPECT_FALSE(button->counting());
  EXPECT_EQ(runs, 1);
  EXPECT_EQ(clock.pendingTimers(), 0u);
  button->click();
  EXPECT_EQ(runs, 2);
  button.reset();  // the timer goes with the button
  EXPECT_EQ(clock.pendingTimers(), 0u);
}

}  // namespace
}  // namespace vantor::ui
