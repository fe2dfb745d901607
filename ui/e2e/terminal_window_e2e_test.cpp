// test-label: ui
// The terminal window's tab page against a real peer (`Vantor --server` on its own Xvfb screen,
// dialled directly, its terminal service running the system shell): the first tab connects past
// the insecure-connection box, its remote terminal opens once the peer answers, and a command
// typed into it shows its result; a second tab of the peer shares the session with a shell of its
// own, and closing both tabs ends the session. With the peer's terminals kept on disconnect, a
// window opened again finds both tabs and the earlier output, and a cursor query in that output
// is not answered again.
#include "tests/fixtures/ui_terminal_e2e.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QImage>
#include <QMenu>

#include "tests/fixtures/qt_application.h"

namespace vantor::ui {
namespace {

class TerminalWindowE2eTest : public testkit::TerminalWindowOnPeer {
 protected:
  void SetUp() override {
    testkit::qt_application();
    TerminalWindowOnPeer::SetUp();
  }
};

TEST_F(TerminalWindowE2eTest, CommandsShowTheirResultsAndTwoTabsShareOneSession) {
  const QString address = this->address();
  TerminalPage* page = open();
  ASSERT_NE(page, nullptr);
  page->model()->terminal().textInput("echo $((6*7))\r");
  EXPECT_TRUE(waitUntil([&] { return shows(page->model()->terminal(), "42"); }, 30))
      << "the shell's answer did not show";

  // A second tab of the peer shares the session and has a shell of its own.
  ASSERT_TRUE(tabs->handleKey(Qt::Key_T, Qt::ControlModifier | Qt::ShiftModifier));
  auto* second = dynamic_cast<TerminalPage*>(tabs->controller().pageByKey(address + "_2"));
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(second->ffi(), page->ffi());
  // Typed once the tab shows at its size, as a user would.
  ASSERT_TRUE(waitUntil([&] { return second->model()->terminalOpened() && second->model()->terminal().viewWidth() > 40; }, 30));
  testkit::runLoopUntil([] { return false; }, 1);
  second->model()->terminal().textInput("echo $((6*8))\r");
  EXPECT_TRUE(waitUntil([&] { return shows(second->model()->terminal(), "48"); }, 30)) << screen(second->model()->terminal());
  EXPECT_FALSE(shows(page->model()->terminal(), "48")) << "the first tab's shell got the second's command";

  // Closing both tabs ends the shared session.
  std::shared_ptr<FFI> session = page->ffi();
  QCoro::waitFor(tabs->closeTab(address + "_2"));
  QCoro::waitFor(tabs->closeTab(address + "_1"));
  EXPECT_TRUE(waitUntil([&] {
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return session->closed();
  }, 30)) << "the session outlived its last tab";
}

TEST_F(TerminalWindowE2eTest, SizeColoursAndClipboardWritesFromTheRemoteShell) {
  const QString address = this->address();
  TerminalPage* page = open();
  ASSERT_NE(page, nullptr);
  LumeoTerminal& terminal = page->model()->terminal();

  // The shell's size follows the window.
  tabs->resize(640, 400);
  ASSERT_TRUE(waitUntil([&] { return terminal.viewWidth() < 80 || terminal.viewHeight() < 24; }, 10));
  testkit::runLoopUntil([] { return false; }, 1);
  const QString size = QString::number(terminal.viewHeight()) + " " + QString::number(terminal.viewWidth());
  terminal.textInput("clear; stty size\r");
  EXPECT_TRUE(waitUntil([&] { return shows(terminal, size); }, 30)) << "stty size did not report " << size.toStdString();

  // A remote clipboard write before the user chose: the notice asks; "Enable" copies and stores.
  QGuiApplication::clipboard()->setText("before");
  terminal.textInput("printf '\\033]52;c;aGVsbG8=\\a'\r");
  TerminalClipboardNotice& notice = tabs->clipboardNotice();
  ASSERT_TRUE(waitUntil([&] { return notice.shown() != nullptr; }, 30)) << "no notice for the blocked write\n"
                                                                       << screen(terminal);
  EXPECT_EQ(QGuiApplication::clipboard()->text(), "before");
  ASSERT_NE(notice.positiveButton(), nullptr);
  notice.positiveButton()->click();
  EXPECT_TRUE(waitUntil([&] { return QGuiApplication::clipboard()->text() == "hello"; }, 10));
  bridge::Bridge* core = context.bridge();
  EXPECT_TRUE(waitUntil([&] {
    const bridge::BridgeResult<QString> option = core->mainGetLocalOption("allow-terminal-clipboard-write");
    return option && option.value() == "Y";
  }, 10)) << "the choice was not stored";
  // Allowed now: the next write goes straight to the clipboard.
  terminal.textInput("printf '\\033]52;c;d29ybGQ=\\a'\r");
  EXPECT_TRUE(waitUntil([&] { return QGuiApplication::clipboard()->text() == "world"; }, 30)) << screen(terminal);

  // Colours from the shell, in the picture of the window.
  terminal.textInput("clear; printf '\\033[31mred \\033[42mgreen\\033[0m plain\\n'\r");
  ASSERT_TRUE(waitUntil([&] { return shows(terminal, "red green plain"); }, 30));
  testkit::runLoopUntil([] { return false; }, 1);
  const QImage shot = tabs->grab().toImage();
  EXPECT_TRUE(shot.save("terminal_window_colours.png"));
  bool red = false, green = false;
  for (int y = 0; y < shot.height(); ++y) {
    for (int x = 0; x < shot.width(); ++x) {
      const QColor c = shot.pixelColor(x, y);
      red = red || (c.red() > 150 && c.green() < 100 && c.blue() < 100);
      green = green || (c.green() > 120 && c.red() < 100 && c.blue() < 100);
    }
  }
  EXPECT_TRUE(red) << "no red text";
  EXPECT_TRUE(green) << "no green background";
}

TEST_F(TerminalWindowE2eTest, KeptTerminalsComeBackWithTheirOutputAndUnansweredQueries) {
  const QString address = this->address();
  TerminalPage* firstTab = open();
  ASSERT_NE(firstTab, nullptr);
  // Kept on disconnect, through the tab's menu.
  std::unique_ptr<QMenu> menu(tabs->tabMenu(address + "_1"));
  QAction* keep = nullptr;
  for (QAction* action : menu->actions())
    if (action->text() == "Keep terminal sessions on disconnect") keep = action;
  ASSERT_NE(keep, nullptr);
  ASSERT_FALSE(keep->isChecked());
  keep->trigger();
  menu.reset();  // the page owns its menus too, and goes before the end of this test
  bridge::Bridge* core = context.bridge();
  const QUuid sessionId = firstTab->ffi()->sessionId();
  ASSERT_TRUE(waitUntil([&] {
    const bridge::BridgeResult<bool> on = core->sessionGetToggleOptionSync(sessionId, "terminal-persistent");
    return on && on.value();
  }, 10));
  ASSERT_TRUE(tabs->handleKey(Qt::Key_T, Qt::ControlModifier | Qt::ShiftModifier));
  ASSERT_NE(page(2), nullptr);
  ASSERT_TRUE(waitUntil([&] { return opened(*page(2)); }, 30));

  // A cursor query in the first terminal's output: the live terminal answers it, and the shell
  // reads the answer away (no echo, a one-second read) so that it never reaches a prompt.
  LumeoTerminal& live = firstTab->model()->terminal();
  live.textInput("stty -echo -icanon min 0 time 10; printf 'QUERY-\\033[6n-SENT\\n'; cat >/dev/null; stty sane; "
                 "echo ready-$((2+3))\r");
  ASSERT_TRUE(waitUntil([&] { return shows(live, "QUERY--SENT") && shows(live, "ready-5"); }, 30)) << screen(live);

  // The window goes; the session ends, the peer's terminals stay.
  std::weak_ptr<FFI> first = firstTab->ffi();
  QCoro::waitFor(tabs->closeAllTabs());
  tabs.reset();
  ASSERT_TRUE(waitUntil([&] {
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    std::shared_ptr<FFI> session = first.lock();
    return !session || session->closed();
  }, 30)) << "the session outlived its window";

  // A new window: the first tab gets its old output back, and the second tab is restored.
  TerminalPage* again = open();
  ASSERT_NE(again, nullptr);
  LumeoTerminal& replayed = again->model()->terminal();
  EXPECT_TRUE(waitUntil([&] { return shows(replayed, "QUERY--SENT") && shows(replayed, "ready-5"); }, 30))
      << "no replay of the earlier output\n" << screen(replayed);
  EXPECT_TRUE(waitUntil([&] { return page(2) != nullptr && opened(*page(2)); }, 30)) << "the second tab was not restored";
  // Had the replayed query been answered, the answer would sit before this command at the prompt.
  testkit::runLoopUntil([] { return false; }, 2);
  replayed.textInput("echo after-$((3+4))\r");
  EXPECT_TRUE(waitUntil([&] { return shows(replayed, "after-7"); }, 30)) << screen(replayed);
  EXPECT_EQ(screen(replayed).find("R echo"), std::string::npos) << screen(replayed);
  EXPECT_EQ(screen(replayed).find("^["), std::string::npos) << screen(replayed);

  // Ended for good this time, so the peer keeps nothing for later tests.
  std::unique_ptr<QMenu> off(tabs->tabMenu(address + "_1"));
  for (QAction* action : off->actions())
    if (action->text() == "Keep terminal sessions on disconnect" && action->isChecked()) action->trigger();
}

}  // namespace
}  // namespace vantor::ui
