// test-label: ui
// Terminal pages in the terminal window's tab page on the stand-in core: the first tab waits for
// the connection behind "Connecting...", a second tab of the same peer opens its terminal at
// once, a remote shell that ends takes its tab without closing the terminal again, the secondary
// click pastes or copies, whole lines fill the page, and the last tab gives the session back.
#include "ui/desktop/pages/terminal_page/terminal_page.h"

#include <QApplication>
#include <QClipboard>
#include <QLabel>
#include <QPushButton>

#include <algorithm>

#include <gtest/gtest.h>

#include "tests/fixtures/ui_session_fixture.h"
#include "tests/fixtures/ui_shell_fixtures.h"
#include "tests/fixtures/ui_shortcut_option.h"
#include "tests/fixtures/ui_widget_walker.h"
#include "ui/common/widgets/overlay_dialog.h"
#include "ui/common/widgets/terminal_view.h"
#include "ui/models/ffi.h"
#include "ui/models/model.h"
#include "ui/models/terminal_model.h"

namespace vantor::ui {
namespace {

namespace fake = testing::fake_core;

class TerminalPageTest : public testkit::SessionOnFakeCore {
 protected:
  void SetUp() override {
    SessionOnFakeCore::SetUp();
    LaunchState launch;
    launch.windowType = WindowType::kTerminal;
    launch.windowId = 4;
    context.setLaunch(launch);
    fake::scriptSync("wire_main_get_local_option", fake::syncText(""));
    fake::scriptSync("wire_main_get_peer_option_sync", fake::syncText(""));
    overlay = std::make_unique<QWidget>();
    testkit::showDialogOverlay(context, *overlay);
    tabs = std::make_unique<TerminalTabPage>(ffi, QVariantMap{{"id", "peer-1"}, {"password", "pw"}, {"windowId", 4}},
                                             std::make_unique<TerminalPagesBackend>(ffi));
    tabs->closeWindow = [this] { ++windowCloses; };
    tabs->resize(800, 500);
    tabs->show();
    settle();
  }
  void TearDown() override {
    tabs.reset();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    fake::settle();
    overlay.reset();
    SessionOnFakeCore::TearDown();
  }
  void settle() {
    for (int i = 0; i < 5; ++i) {
      clock.advance(std::chrono::milliseconds(150));
      QCoreApplication::processEvents();
      fake::settle();
    }
  }
  TerminalPage* page(const QString& key) { return dynamic_cast<TerminalPage*>(tabs->controller().pageByKey(key)); }
  void event(TerminalPage* on, QVariantMap values) {
    values.insert("terminal_id", on->terminalId());
    on->model()->handleTerminalResponse(values);
    settle();
  }

  std::unique_ptr<QWidget> overlay;
  std::unique_ptr<TerminalTabPage> tabs;
  int windowCloses = 0;
};

TEST_F(TerminalPageTest, FirstTabWaitsForTheConnectionASecondOpensAtOnce) {
  TerminalPage* first = page("peer-1_1");
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(fake::callsOf("wire_session_add_sync").size(), 1u) << "one terminal session for the peer";
  EXPECT_TRUE(fake::callsOf("wire_session_open_terminal").empty()) << "waits for the peer's information";
  EXPECT_EQ(OverlayDialogManager::of(context).count(), 1u) << "\"Connecting...\"";
  EXPECT_TRUE(first->ffi()->hasTerminalModel(1));

  const size_t dialogs = OverlayDialogManager::of(context).count();
  ASSERT_TRUE(tabs->handleKey(Qt::Key_T, Qt::ControlModifier | Qt::ShiftModifier));
  settle();
  TerminalPage* second = page("peer-1_2");
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(second->ffi(), first->ffi()) << "the tabs share the session";
  EXPECT_EQ(fake::callsOf("wire_session_add_sync").size(), 1u);
  ASSERT_EQ(fake::callsOf("wire_session_open_terminal").size(), 1u) << "the live session opens the second at once";
  EXPECT_EQ(fake::callsOf("wire_session_open_terminal").at(0).args.at(1), "2");
  EXPECT_EQ(OverlayDialogManager::of(context).count(), dialogs) << "no second \"Connecting...\"";

  // The remote shell of the second ends: its tab goes, nothing is asked or closed again.
  event(second, {{"type", "closed"}, {"exit_code", 0}});
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_EQ(tabs->controller().length(), 1);
  EXPECT_TRUE(fake::callsOf("wire_session_close_terminal").empty());
  EXPECT_TRUE(fake::callsOf("wire_session_close").empty()) << "the first tab still holds the session";
  EXPECT_FALSE(first->ffi()->hasTerminalModel(2));

  fake::waitFor(tabs->closeAllTabs());
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  settle();
  EXPECT_EQ(fake::callsOf("wire_session_close").size(), 1u) << "the last tab gives the session back";
}

// On a fast link the session's first box (here the insecure-connection question) is up before
// the page's first frame: "Connecting..." must not come up over it, where its mask takes the
// clicks meant for the question's buttons.
TEST_F(TerminalPageTest, TheSessionsFirstBoxIsNotCoveredByConnecting) {
  OverlayDialogManager::of(context).dismissAll();  // the first tab's "Connecting..."
  QCoro::Task<QVariant> opening = tabs->handleCall({"new_terminal", R"({"id":"peer-2","terminalId":1,"password":"pw"})", 1});
  TerminalPage* second = page("peer-2_1");
  ASSERT_NE(second, nullptr);
  second->ffi()->ffiModel().handleMsgBox({{"type", "insecure-connection-nocancel-hasclose"},
                                          {"title", "Insecure Connection"},
                                          {"text", "conn-e2ee-unavailable-tip"},
                                          {"link", ""}},
                                         second->ffi()->sessionId(), "peer-2");
  fake::waitFor(std::move(opening));
  settle();
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_EQ(OverlayDialogManager::of(context).count(), 1u) << "\"Connecting...\" lies over the question";
  for (QLabel* label : overlay->findChildren<QLabel*>("loadingText"))
    EXPECT_FALSE(label->isVisible()) << label->text().toStdString() << " is up over the question";
  QStringList buttons;
  for (CustomAlertDialog* dialog : overlay->findChildren<CustomAlertDialog*>())
    for (QPushButton* button : dialog->findChildren<QPushButton*>())
      if (button->isVisible()) buttons << button->text();
  EXPECT_TRUE(buttons.contains("Continue")) << buttons.join(", ").toStdString();
}

// The session of two tabs closed under them and a new tab started a fresh one: closing the old
// tabs leaves the new tab's session running.
TEST_F(TerminalPageTest, OldTabsOfAClosedSessionLeaveTheNewTabsSession) {
  ASSERT_TRUE(tabs->handleKey(Qt::Key_T, Qt::ControlModifier | Qt::ShiftModifier));
  settle();
  const std::shared_ptr<FFI> old = page("peer-1_1")->ffi();
  ASSERT_EQ(page("peer-1_2")->ffi(), old);
  fake::waitFor(old->close());
  const size_t closes = fake::callsOf("wire_session_close").size();

  fake::waitFor(tabs->handleCall({"new_terminal", R"({"id":"peer-1","password":"pw"})", 1}));
  settle();
  TerminalPage* fresh = page("peer-1_3");
  ASSERT_NE(fresh, nullptr);
  ASSERT_NE(fresh->ffi(), old);
  EXPECT_EQ(fake::callsOf("wire_session_add_sync").size(), 2u);

  for (const char* key : {"peer-1_1", "peer-1_2"}) {
    const auto& all = tabs->controller().tabs();
    const auto at = std::find_if(all.begin(), all.end(), [&](const TabInfo& tab) { return tab.key == key; });
    ASSERT_NE(at, all.end());
    tabs->controller().remove(static_cast<int>(at - all.begin()));
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    settle();
    EXPECT_FALSE(fresh->ffi()->closed()) << "after closing " << key;
  }
  EXPECT_EQ(fake::callsOf("wire_session_close").size(), closes);
  EXPECT_TRUE(TerminalConnectionManager::hasConnection(ffi, "peer-1"));
  EXPECT_EQ(TerminalConnectionManager::getTerminalCount(ffi, "peer-1"), 1);
}

// "new_terminal" for a terminal that already has its tab selects that tab; the tab keeps
// receiving its terminal's output.
TEST_F(TerminalPageTest, ANewTerminalOfAnOpenIdKeepsTheOpenTab) {
  TerminalPage* first = page("peer-1_1");
  ASSERT_NE(first, nullptr);
  ASSERT_TRUE(tabs->handleKey(Qt::Key_T, Qt::ControlModifier | Qt::ShiftModifier));
  settle();
  ASSERT_EQ(tabs->controller().selected(), 1);

  fake::waitFor(tabs->handleCall({"new_terminal", R"({"id":"peer-1","terminalId":1,"password":"pw"})", 1}));
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  settle();
  EXPECT_EQ(tabs->controller().length(), 2);
  EXPECT_EQ(tabs->controller().selected(), 0);
  EXPECT_EQ(page("peer-1_1"), first);
  EXPECT_TRUE(first->ffi()->hasTerminalModel(1)) << "the open tab's terminal stays registered";
  EXPECT_EQ(TerminalConnectionManager::getTerminalCount(ffi, "peer-1"), 2);

  first->ffi()->routeTerminalResponse({{"type", "opened"}, {"success", true}, {"terminal_id", 1}});
  settle();
  EXPECT_TRUE(first->model()->terminalOpened()) << "the open tab still gets its terminal's events";
}

TEST_F(TerminalPageTest, SecondaryClickPastesOrCopiesAndLinesFillTheHeight) {
  TerminalPage* first = page("peer-1_1");
  ASSERT_NE(first, nullptr);
  event(first, {{"type", "opened"}, {"success", true}});
  ASSERT_TRUE(first->model()->terminalOpened());

  QGuiApplication::clipboard()->setText("ls -l");
  first->secondaryClick();
  settle();
  const std::vector<fake::Call> sent = fake::callsOf("wire_session_send_terminal_input");
  ASSERT_FALSE(sent.empty());
  EXPECT_EQ(sent.back().args.at(2), "ls -l") << "no selection: the clipboard is pasted";

  LumeoTerminal& terminal = first->model()->terminal();
  terminal.write("hello world\r\n");
  const int64_t row = terminal.buffer().firstLineNumber() + terminal.buffer().scrollbackSize();
  first->model()->terminalController().setSelection({row, 0}, {row, 4});
  first->secondaryClick();
  EXPECT_EQ(QGuiApplication::clipboard()->text(), "hello");
  EXPECT_FALSE(first->model()->terminalController().selection()) << "the selection is cleared";

  // The view has laid out: whole lines fill the page, centred.
  ASSERT_TRUE(first->lineHeight().has_value());
  const double line = *first->lineHeight();
  const TerminalPadding padding = first->padding();
  EXPECT_EQ(padding, terminalPadding(first->height(), line));
  const double lines = (first->height() - padding.top - padding.bottom) / line;
  EXPECT_NEAR(lines, std::round(lines), 1e-6);
  EXPECT_EQ(first->view()->focusPolicy(), Qt::StrongFocus) << "focusable once the terminal has a size";

  EXPECT_EQ(testkit::unnamedInteractiveWidgets(tabs.get()), QStringList());
  testkit::saveScreenshot(*tabs, "terminal_window");
}

}  // namespace
}  // namespace vantor::ui
