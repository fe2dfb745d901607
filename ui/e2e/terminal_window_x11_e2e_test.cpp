// test-label: ui
// The terminal window on the program's own X desktop against a real peer, seen from outside the
// process: a clipboard write from the remote shell is what another X client reads from CLIPBOARD,
// and a pointer drag made by the X server reaches a remote program that asked for button-event
// tracking in SGR form as its press, motion and release reports.
#include "tests/fixtures/ui_terminal_e2e.h"

#include <QProcess>
#include <QScrollBar>
#include <QStringList>

#include <optional>
#include <string>

#include "tests/fixtures/program_desktop.h"
#include "ui/common/widgets/terminal_view.h"

namespace vantor::ui {
namespace {

class TerminalWindowX11E2eTest : public testkit::TerminalWindowOnPeer {
 protected:
  static void SetUpTestSuite() { missing = testkit::use_program_desktop_with_xdotool(); }
  void SetUp() override {
    ASSERT_FALSE(missing) << *missing;
    TerminalWindowOnPeer::SetUp();
  }

  // CLIPBOARD as xclip reads it; the loop runs meanwhile, since this process owns the selection.
  static std::optional<QString> xclipClipboard() {
    QProcess xclip;
    xclip.start("xclip", {"-selection", "clipboard", "-o"});
    if (!xclip.waitForStarted(5000)) return std::nullopt;
    if (!testkit::runLoopUntil([&] { return xclip.state() == QProcess::NotRunning; }, 10)) {
      xclip.kill();
      xclip.waitForFinished();
      return std::nullopt;
    }
    if (xclip.exitStatus() != QProcess::NormalExit || xclip.exitCode() != 0) return std::nullopt;
    return QString::fromUtf8(xclip.readAllStandardOutput());
  }

  static inline std::optional<std::string> missing;
};

TEST_F(TerminalWindowX11E2eTest, AnAllowedClipboardWriteIsWhatOtherClientsRead) {
  bool stored = false;
  QCoro::waitFor([](bridge::Bridge& core, bool& done) -> QCoro::Task<> {
    const bridge::BridgeResult<bridge::Unit> set = co_await core.mainSetLocalOption("allow-terminal-clipboard-write", "Y");
    done = bool(set);
  }(*context.bridge(), stored));
  ASSERT_TRUE(stored);
  TerminalPage* page = open();
  ASSERT_NE(page, nullptr);
  LumeoTerminal& terminal = page->model()->terminal();
  // Text outside ASCII too: what the peer encoded is what arrives.
  terminal.textInput("printf '\\033]52;c;%s\\a' \"$(printf 'from the peer: \\303\\244\\342\\202\\254' | base64)\"\r");
  std::optional<QString> read;
  EXPECT_TRUE(waitUntil([&] {
    read = xclipClipboard();
    return read == QString::fromUtf8("from the peer: \xC3\xA4\xE2\x82\xAC");
  }, 30)) << (read ? read->toStdString() : std::string("(xclip failed)")) << "\n" << screen(terminal);
  EXPECT_EQ(tabs->clipboardNotice().shown(), nullptr) << "allowed: no notice";
}

TEST_F(TerminalWindowX11E2eTest, APointerDragIsReportedInSgrForm) {
  TerminalPage* page = open();
  ASSERT_NE(page, nullptr);
  LumeoTerminal& terminal = page->model()->terminal();
  TerminalView* view = page->view();
  ASSERT_NE(view, nullptr);
  // Button-event tracking in SGR form, then `cat -v` shows what the terminal sends.
  terminal.textInput("clear; printf '\\033[?1002h\\033[?1006h'; cat -v\r");
  testkit::runLoopUntil([] { return false; }, 2);
  ASSERT_TRUE(terminal.buffer().lineCount() > 0);

  // A drag from the middle of one cell to the middle of another, three cells right and two down.
  const QSizeF cell = view->cellSize();
  const QPointF from(view->width() / 2.0, view->height() / 2.0);
  const QPointF to = from + QPointF(3 * cell.width(), 2 * cell.height());
  const std::optional<TerminalCellPos> start = view->cellAt(from), end = view->cellAt(to);
  ASSERT_TRUE(start && end);
  const auto report = [](int button, const TerminalCellPos& at, char kind) {
    return "^[[<" + std::to_string(button) + ";" + std::to_string(at.col + 1) + ";" + std::to_string(at.row + 1) + kind;
  };
  const QPoint globalFrom = view->viewport()->mapToGlobal(from.toPoint());
  const QPoint globalTo = view->viewport()->mapToGlobal(to.toPoint());
  const auto move = [](QPoint at) {
    return testkit::xdotool({"mousemove", std::to_string(at.x()), std::to_string(at.y())});
  };
  ASSERT_TRUE(move(globalFrom));
  testkit::runLoopUntil([] { return false; }, 1);
  ASSERT_TRUE(testkit::xdotool({"mousedown", "1"}));
  testkit::runLoopUntil([] { return false; }, 1);
  ASSERT_TRUE(move(globalTo));
  testkit::runLoopUntil([] { return false; }, 1);
  ASSERT_TRUE(testkit::xdotool({"mouseup", "1"}));
  testkit::runLoopUntil([] { return false; }, 1);
  terminal.textInput("\r");

  // cat prints the line it read: press, one motion report at the new cell (button 0 + 32), and
  // the release in SGR's own form.
  const std::string want = report(0, *start, 'M') + report(32, *end, 'M') + report(0, *end, 'm');
  EXPECT_TRUE(waitUntil([&] { return shows(terminal, QString::fromStdString(want)); }, 30))
      << "want " << want << "\n" << screen(terminal);
  terminal.textInput(QString(QChar(3)));  // Ctrl+C ends cat
  terminal.textInput("printf '\\033[?1002l\\033[?1006l'\r");
}

}  // namespace
}  // namespace vantor::ui
