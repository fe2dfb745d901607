// test-label: ui
// The terminal view offscreen: the terminal follows the view's size, wheel turns on the
// alternate screen become reports or arrow keys and never scroll, drags in the drag modes are
// reported instead of selecting, the selection auto-scrolls every 50 ms, and the copy and paste
// keys, and Control with the keys that name a control character or with the editing keys.

#include "ui/common/widgets/terminal_view.h"

#include <QApplication>
#include <QClipboard>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QKeySequence>
#include <QMouseEvent>
#include <QScrollBar>
#include <QWheelEvent>

#include <gtest/gtest.h>

#include "tests/fixtures/qt_application.h"
#include "tests/fixtures/ui_screenshot.h"
#include "tests/fixtures/ui_testkit.h"

namespace vantor::ui {
namespace {

class TerminalViewTest : public ::testing::Test {
 protected:
  TerminalViewTest() {
    terminal.onOutput = [this](const QString& text) { sent += text; };
    view.setClock(&clock);
    view.setPadding({0, 0, 0, 0});
    view.resize(int(view.cellSize().width() * 40) + 30, int(view.cellSize().height() * 12));
    view.show();
    QApplication::processEvents();
  }
  void feed(const std::string& bytes) { terminal.writeBytes(bytes.data(), bytes.size()); }
  QPointF at(int col, int row) const {
    return {(col + 0.5) * view.cellSize().width(), (row + 0.5) * view.cellSize().height()};
  }
  void mouse(QEvent::Type type, QPointF local, Qt::MouseButtons buttons, Qt::KeyboardModifiers mods = {}) {
    const Qt::MouseButton button = type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton;
    QMouseEvent event(type, local, view.viewport()->mapToGlobal(local), button, buttons, mods);
    QApplication::sendEvent(view.viewport(), &event);
  }
  void wheel(QPointF local, int delta) {
    QWheelEvent event(local, view.viewport()->mapToGlobal(local), QPoint(), QPoint(0, delta), Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(view.viewport(), &event);
  }
  void key(int code, Qt::KeyboardModifiers mods, const QString& text = {}) {
    QKeyEvent event(QEvent::KeyPress, code, mods, text);
    QApplication::sendEvent(&view, &event);
  }

  const bool app = (testkit::qt_application(), true);  // before any widget
  testkit::ManualUiClock clock;
  LumeoTerminal terminal{{}, {}, {}, {}};
  TerminalController controller;
  TerminalView view{terminal, controller};
  QString sent;
};

TEST_F(TerminalViewTest, TheTerminalTakesTheViewsSizeInCells) {
  EXPECT_EQ(terminal.viewHeight(), 12);
  EXPECT_GE(terminal.viewWidth(), 40);
  EXPECT_EQ(terminal.mouseHandler().get() != nullptr, true);
}

TEST_F(TerminalViewTest, WheelOnTheAlternateScreenReportsOrSendsArrowsAndNeverScrolls) {
  std::string lines;
  for (int i = 0; i < 50; ++i) lines += std::to_string(i) + "\r\n";
  feed(lines);
  const int bottom = view.verticalScrollBar()->value();
  ASSERT_GT(bottom, 0);
  const int perLine = 120 / QApplication::wheelScrollLines();
  struct Case {
    std::string modes;
    QString expected;
  };
  const std::vector<Case> cases = {
      {"\x1b[?1000h\x1b[?1006h", "\x1b[<64;10;5M"},
      {"\x1b[?9h", "\x1b[A"},
      {"", "\x1b[A"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.modes);
    feed("\x1b[?1049h\x1b[?1000l\x1b[?1006l" + c.modes);
    ASSERT_TRUE(terminal.isUsingAltBuffer());
    sent.clear();
    wheel(at(9, 4), perLine);
    EXPECT_EQ(sent, c.expected);
    EXPECT_EQ(view.verticalScrollBar()->maximum(), 0) << "the alternate screen has no scrollback to move";
    feed("\x1b[?1049l");
  }
  // On the main screen the wheel scrolls the scrollback and reports nothing.
  sent.clear();
  feed("\x1b[?1000h");
  wheel(at(9, 4), 120);
  EXPECT_TRUE(sent.isEmpty());
  EXPECT_LT(view.verticalScrollBar()->value(), bottom);
}

TEST_F(TerminalViewTest, DragsAreReportedInTheDragModesAndSelectOtherwise) {
  feed("hello world");
  mouse(QEvent::MouseButtonPress, at(0, 0), Qt::LeftButton);
  mouse(QEvent::MouseMove, at(4, 0), Qt::LeftButton);
  mouse(QEvent::MouseButtonRelease, at(4, 0), Qt::NoButton);
  EXPECT_EQ(controller.selectedText(terminal), "hello");
  EXPECT_TRUE(sent.isEmpty());
  key(Qt::Key_C, Qt::ControlModifier | Qt::ShiftModifier);
  EXPECT_EQ(QApplication::clipboard()->text(), "hello");

  feed("\x1b[?1002h\x1b[?1006h");
  mouse(QEvent::MouseButtonPress, at(0, 0), Qt::LeftButton, Qt::ShiftModifier);
  mouse(QEvent::MouseMove, at(1, 0), Qt::LeftButton, Qt::ShiftModifier);
  mouse(QEvent::MouseButtonRelease, at(1, 0), Qt::NoButton, Qt::ShiftModifier);
  QApplication::processEvents();
  EXPECT_EQ(sent, "\x1b[<4;1;1M\x1b[<36;2;1M\x1b[<4;2;1m");
  EXPECT_FALSE(controller.selection()) << "a reported drag selects nothing";
  EXPECT_FALSE(controller.pointerInputSuspended());

  // Normal tracking: presses and releases only, no motion.
  sent.clear();
  feed("\x1b[?1002l\x1b[?1000h");
  mouse(QEvent::MouseButtonPress, at(0, 0), Qt::LeftButton);
  mouse(QEvent::MouseMove, at(3, 0), Qt::LeftButton);
  mouse(QEvent::MouseButtonRelease, at(3, 0), Qt::NoButton);
  EXPECT_EQ(sent, "\x1b[<0;1;1M\x1b[<0;4;1m");
}

TEST_F(TerminalViewTest, SelectionDraggedBelowTheViewScrollsEvery50Ms) {
  std::string lines;
  for (int i = 0; i < 40; ++i) lines += std::to_string(i) + "\r\n";
  feed(lines);
  QScrollBar* bar = view.verticalScrollBar();
  const int bottom = bar->maximum();
  bar->setValue(bottom - 3);
  mouse(QEvent::MouseButtonPress, at(0, 0), Qt::LeftButton);
  const QPointF below(5, view.viewport()->height() + 5);
  mouse(QEvent::MouseMove, below, Qt::LeftButton);
  EXPECT_EQ(bar->value(), bottom - 2) << "one step at once";
  clock.advance(Millis(49));
  EXPECT_EQ(bar->value(), bottom - 2);
  clock.advance(Millis(1));
  EXPECT_EQ(bar->value(), bottom - 1);
  clock.advance(Millis(100));
  EXPECT_EQ(bar->value(), bottom) << "stops at the end of the scrollback";
  clock.advance(Millis(100));
  EXPECT_EQ(bar->value(), bottom);
  // Back inside: no more scrolling; the selection runs from the anchor's line.
  bar->setValue(bottom - 3);
  mouse(QEvent::MouseMove, below, Qt::LeftButton);
  mouse(QEvent::MouseMove, at(1, 2), Qt::LeftButton);
  const int inside = bar->value();
  clock.advance(Millis(200));
  EXPECT_EQ(bar->value(), inside);
  mouse(QEvent::MouseButtonRelease, at(1, 2), Qt::NoButton);
  const QString selected = controller.selectedText(terminal);
  EXPECT_TRUE(selected.startsWith(QString::number(bottom - 3))) << selected.toStdString();
}

TEST_F(TerminalViewTest, KeysPasteAndSelectAll) {
  key(Qt::Key_L, Qt::NoModifier, "l");
  key(Qt::Key_C, Qt::ControlModifier, "\x03");
  key(Qt::Key_Return, Qt::NoModifier, "\r");
  key(Qt::Key_Up, Qt::NoModifier);
  EXPECT_EQ(sent, "l\x03\r\x1b[A");
  sent.clear();
  QApplication::clipboard()->setText("pasted");
  feed("\x1b[?2004h");
  key(Qt::Key_V, Qt::ControlModifier | Qt::ShiftModifier);
  EXPECT_EQ(sent, "\x1b[200~pasted\x1b[201~");
  feed("abc");
  key(Qt::Key_A, Qt::ControlModifier | Qt::ShiftModifier);
  EXPECT_TRUE(controller.selectedText(terminal).startsWith("abc"));
}

// The control characters a shell, an editor or a pager expects of Control with these keys, as X
// reports them (the text of Control with a letter or a bracket is the control character itself),
// and of the editing keys with a modifier held.
TEST_F(TerminalViewTest, ControlKeysSendTheirControlCharacters) {
  struct Case {
    int code;
    Qt::KeyboardModifiers mods;
    QString text;
    std::string expected;
  } cases[] = {
      {Qt::Key_J, Qt::ControlModifier, "\n", "\n"},
      {Qt::Key_M, Qt::ControlModifier, "\r", "\r"},
      {Qt::Key_I, Qt::ControlModifier, "\t", "\t"},
      {Qt::Key_H, Qt::ControlModifier, "\b", "\b"},
      {Qt::Key_D, Qt::ControlModifier, "\x04", "\x04"},
      {Qt::Key_BracketLeft, Qt::ControlModifier, "\x1b", "\x1b"},
      {Qt::Key_Backslash, Qt::ControlModifier, "\x1c", "\x1c"},
      {Qt::Key_BracketRight, Qt::ControlModifier, "\x1d", "\x1d"},
      {Qt::Key_Space, Qt::ControlModifier, " ", std::string(1, '\0')},
      {Qt::Key_J, Qt::ControlModifier | Qt::ShiftModifier, "\n", "\n"},
      {Qt::Key_B, Qt::ControlModifier | Qt::AltModifier, "\x02", "\x1b\x02"},
      {Qt::Key_M, Qt::ControlModifier | Qt::AltModifier, "\r", "\x1b\r"},
      // Enter, Tab, Backspace and Escape as they are with Shift or Control still held.
      {Qt::Key_Return, Qt::ShiftModifier, "\r", "\r"},
      {Qt::Key_Return, Qt::ControlModifier, "\r", "\r"},
      {Qt::Key_Return, Qt::AltModifier, "\r", "\x1b\r"},
      {Qt::Key_Enter, Qt::KeypadModifier | Qt::ShiftModifier, "\r", "\r"},
      {Qt::Key_Backspace, Qt::ShiftModifier, "\b", "\x7f"},
      {Qt::Key_Backspace, Qt::ControlModifier, "\b", "\x7f"},
      {Qt::Key_Escape, Qt::ShiftModifier, "\x1b", "\x1b"},
      {Qt::Key_Tab, Qt::ControlModifier, "\t", "\t"},
      {Qt::Key_Backtab, Qt::ShiftModifier, "", "\x1b[Z"},
      {Qt::Key_Up, Qt::ShiftModifier, "", "\x1b[1;2A"},
  };
  for (const Case& c : cases) {
    sent.clear();
    key(c.code, c.mods, c.text);
    EXPECT_EQ(sent.toStdString(), c.expected) << QKeySequence(c.code | c.mods.toInt()).toString().toStdString();
  }
}

// Text composed by an input method (CJK input, dead keys through the desktop's input method)
// arrives as input method events, not keys: what it commits is typed like keys; what it is still
// composing is not sent.
TEST_F(TerminalViewTest, TextAnInputMethodCommitsIsTyped) {
  auto compose = [&](const QString& preedit, const QString& commit) {
    QInputMethodEvent event(preedit, {});
    event.setCommitString(commit);
    QApplication::sendEvent(&view, &event);
  };
  compose("ni", "");
  EXPECT_EQ(sent, "");
  compose("", QString::fromUtf8("你好"));
  compose("", QString::fromUtf8("é"));
  EXPECT_EQ(sent, QString::fromUtf8("你好é"));
  EXPECT_TRUE(view.testAttribute(Qt::WA_InputMethodEnabled));
  EXPECT_TRUE(view.inputMethodQuery(Qt::ImEnabled).toBool());
  EXPECT_TRUE(view.inputMethodQuery(Qt::ImCursorRectangle).toRect().isValid());
}

TEST_F(TerminalViewTest, PaintsCellsInTheirColoursOverTheDarkPalette) {
  feed("\x1b[41m  \x1b[0m \x1b[1;32mgreen\x1b[0m \x1b[7minverse\x1b[0m\r\nplain \xe6\x97\xa5\xe6\x9c\xac");
  view.setBackgroundOpacity(1.0);
  const QImage shot = view.viewport()->grab().toImage();
  EXPECT_TRUE(testkit::saveScreenshot(shot, "terminal_view_colours"));
  const auto pixel = [&](int col, int row) { return shot.pixelColor(at(col, row).toPoint()); };
  EXPECT_GT(pixel(0, 0).red(), 100);
  EXPECT_LT(pixel(0, 0).green(), 80);
  EXPECT_LT(pixel(2, 0).lightness(), 60) << "the dark palette behind default cells";
  // Some pixel of the green word is green, and the inverse word has a light background.
  bool green = false;
  for (int x = int(at(3, 0).x() - view.cellSize().width() / 2); x < int(at(8, 0).x()); ++x) {
    for (int y = 0; y < int(view.cellSize().height()); ++y) {
      const QColor c = shot.pixelColor(x, y);
      green = green || (c.green() > 120 && c.red() < 100);
    }
  }
  EXPECT_TRUE(green);
  EXPECT_GT(pixel(9, 0).lightness(), 150);
}

TEST_F(TerminalViewTest, TheSecondaryClickGoesToThePageEvenInMouseModes) {
  int taps = 0;
  view.onSecondaryTap = [&](QPoint, QPointF) { ++taps; };
  feed("\x1b[?1000h\x1b[?1006h");
  QMouseEvent press(QEvent::MouseButtonPress, at(1, 1), view.viewport()->mapToGlobal(at(1, 1)), Qt::RightButton,
                    Qt::RightButton, Qt::NoModifier);
  QApplication::sendEvent(view.viewport(), &press);
  QMouseEvent release(QEvent::MouseButtonRelease, at(1, 1), view.viewport()->mapToGlobal(at(1, 1)), Qt::RightButton,
                      Qt::NoButton, Qt::NoModifier);
  QApplication::sendEvent(view.viewport(), &release);
  EXPECT_EQ(taps, 1);
  EXPECT_TRUE(sent.isEmpty());
}

TEST_F(TerminalViewTest, ReplacingTheTerminalPutsTheOldHandlerBack) {
  const std::shared_ptr<TerminalMouseHandler> viewHandler = terminal.mouseHandler();
  LumeoTerminal other{{}, {}, {}, {}};
  auto before = std::make_shared<WheelButtonFixMouseHandler>();
  other.setMouseHandler(before);
  TerminalController otherController;
  view.setTerminal(other, otherController);
  EXPECT_EQ(terminal.mouseHandler(), nullptr) << "the first terminal had none before the view";
  EXPECT_NE(other.mouseHandler(), before);
  view.setTerminal(terminal, controller);
  EXPECT_EQ(other.mouseHandler(), before);
  EXPECT_EQ(terminal.mouseHandler(), viewHandler);
}

}  // namespace
}  // namespace vantor::ui
