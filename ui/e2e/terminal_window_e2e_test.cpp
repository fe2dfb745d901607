// test-label: ui
// The terminal window's tab page against a real peer (`Vantor --server` on its own Xvfb screen,
// dialled directly, its terminal service running the system shell): the first tab connects past
// the insecure-connection box, its remote terminal opens once the peer answers, and a command
// typed into it shows its result; a second tab of the peer shares the session with a shell of its
// own, and closing both tabs ends the session.
// Before the peer's fixture, whose X11 headers define names the bridge uses.
#include "ui/desktop/pages/terminal_page/terminal_page.h"
#include "ui/models/ffi.h"
#include "ui/models/lumeo_terminal.h"
#include "ui/models/platform_model/platform_ffi.h"
#include "ui/models/terminal_model.h"

#include <QAbstractButton>
#include <QClipboard>
#include <QGuiApplication>
#include <QImage>
#include <QWidget>

#include <gtest/gtest.h>
#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>

#include "tests/fixtures/config_home.h"
#include "tests/fixtures/qt_application.h"
#include "tests/fixtures/ui_e2e.h"
#include "tests/fixtures/ui_peer.h"
#include "tests/fixtures/ui_shell_fixtures.h"

namespace vantor::ui {
namespace {

constexpr const char* kPassword = "Terminal-Window-Secret-3";

class TerminalWindowE2eTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testkit::qt_application();
    ASSERT_TRUE(peer.failure().empty()) << peer.failure();
    LaunchState launch;
    launch.windowType = WindowType::kTerminal;
    context.setLaunch(launch);
    QCoro::waitFor(platform.init());
    ASSERT_NE(context.bridge(), nullptr);
    overlay = std::make_unique<QWidget>();
    testkit::showDialogOverlay(context, *overlay);
  }
  void TearDown() override {
    if (tabs) QCoro::waitFor(tabs->closeAllTabs());
    tabs.reset();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    testkit::runLoopUntil([] { return false; }, 1);
  }
  // Clicks the insecure-connection box's "Continue" while waiting.
  bool waitUntil(const std::function<bool()>& done, int seconds = 90) {
    return testkit::runLoopUntil(
        [&] {
          if (QAbstractButton* go = testkit::shownButton(*overlay, "Continue")) go->click();
          return done();
        },
        seconds);
  }
  static std::string screen(const LumeoTerminal& terminal) {
    std::string out;
    const VtermScreen& buffer = terminal.buffer();
    for (int line = 0; line < buffer.lineCount(); ++line) {
      const QString text = QString::fromStdU32String(buffer.lineText(line));
      if (!text.isEmpty()) out += text.toStdString() + "\n";
    }
    return out;
  }
  static bool shows(const LumeoTerminal& terminal, const QString& text) {
    const VtermScreen& buffer = terminal.buffer();
    for (int line = 0; line < buffer.lineCount(); ++line) {
      if (QString::fromStdU32String(buffer.lineText(line)).trimmed() == text) return true;
    }
    return false;
  }

  testkit::UiPeer peer{{VANTOR_PROGRAM, VANTOR_CONFIG_TOOL, kPassword, 640, 480}};
  testkit::TempConfigHome home;  // the controlling side's
  WindowContext context{1, AppType::kTerminal, {}};
  PlatformFfi platform{context, DeviceInfo{"e2e-desk", "e2e-guid", QString()}};
  std::unique_ptr<QWidget> overlay;
  std::unique_ptr<TerminalTabPage> tabs;
};

TEST_F(TerminalWindowE2eTest, CommandsShowTheirResultsAndTwoTabsShareOneSession) {
  const QString address = QString::fromStdString(peer.address());
  tabs = std::make_unique<TerminalTabPage>(platform, QVariantMap{{"id", address}, {"password", kPassword}, {"windowId", 1}},
                                           std::make_unique<TerminalPagesBackend>(platform));
  tabs->closeWindow = [] {};
  tabs->resize(800, 500);
  tabs->show();
  auto* page = dynamic_cast<TerminalPage*>(tabs->controller().pageByKey(address + "_1"));
  ASSERT_NE(page, nullptr);
  ASSERT_TRUE(waitUntil([&] { return page->model()->terminalOpened() && page->model()->terminal().viewWidth() > 40; }))
      << "the remote terminal never opened";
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
  const QString address = QString::fromStdString(peer.address());
  tabs = std::make_unique<TerminalTabPage>(platform, QVariantMap{{"id", address}, {"password", kPassword}, {"windowId", 1}},
                                           std::make_unique<TerminalPagesBackend>(platform));
  tabs->closeWindow = [] {};
  tabs->resize(800, 500);
  tabs->show();
  auto* page = dynamic_cast<TerminalPage*>(tabs->controller().pageByKey(address + "_1"));
  ASSERT_NE(page, nullptr);
  ASSERT_TRUE(waitUntil([&] { return page->model()->terminalOpened() && page->model()->terminal().viewWidth() > 40; }))
      << "the remote terminal never opened";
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

}  // namespace
}  // namespace vantor::ui
