// test-label: ui
// The main window as a user drives it, against real peers (`Vantor --server` on screens of their
// own): a "--password" link opens only after its confirmation and its tab shows the peer's
// drawing on our screen; a second peer's `connect` is a second tab of that window; the first
// peer's address typed with xdotool into the home page's ID field and Connect select its tab
// and open no window; its tab's close button ends its session; the window closed through the
// window manager hides, tells the main window and ends the session it held. With one window
// per session, the display's keep-awake holds one ScreenSaver inhibit (on a private session
// bus) while two remote windows show, none after.
#include "runner/host_channel/runner_host_channel.h"
#include "runner/main_window/fullscreen_work_areas.h"
#include "runner/relative_mouse/relative_mouse.h"
#include "ui/common/connect.h"
#include "ui/common/connection_request.h"
#include "ui/common/formatter/id_text_editing.h"
#include "ui/common/widgets/dialog.h"
#include "ui/desktop/pages/remote_page/image_paint.h"
#include "ui/desktop/pages/remote_tab_page/remote_tab_page.h"
#include "ui/desktop/widgets/desktop_tab.h"
#include "ui/desktop/widgets/desktop_tab_controller.h"
#include "ui/main/ui_shell.h"
#include "ui/models/canvas_model.h"
#include "ui/models/ffi.h"
#include "ui/utils/multi_window_manager/multi_window_manager.h"
#include "ui_multi_window/window_controller.h"

#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QStandardPaths>
#include <QToolButton>
#include <QWidget>
#include <QWindow>

#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

// After the UI and Qt headers: the peer's fixture brings X11's macros.
#include "tests/fixtures/program_desktop.h"
#include "tests/fixtures/session_bus.h"
#include "tests/fixtures/ui_input_e2e.h"

namespace vantor::ui {
namespace {

constexpr const char* kPassword = "Shell-Connect-Secret-4";

// The program's session bus, made before the application's first bus connection.
testkit::PrivateSessionBus& bus() {
  static testkit::PrivateSessionBus* made = [] {
    auto* bus = new testkit::PrivateSessionBus;
    testkit::end_with_program([bus] { delete bus; });
    return bus;
  }();
  return *made;
}

QAbstractButton* shownButtonAnywhere(const QString& name) {
  for (QWidget* top : QApplication::topLevelWidgets()) {
    if (!top->isVisible()) continue;
    if (QAbstractButton* button = testkit::shownButton(*top, name)) return button;
  }
  return nullptr;
}

bool exposed(QWidget* frame) { return frame && frame->isVisible() && frame->windowHandle()->isExposed(); }

bool clickAt(QWidget& widget) {
  const QPoint at = widget.mapToGlobal(widget.rect().center());
  return testkit::xdotool({"mousemove", "--sync", std::to_string(at.x()), std::to_string(at.y())}) &&
         testkit::xdotool({"click", "1"});
}

// The shown Connect button of the main window: by its name, else by its text.
QAbstractButton* connectButton(QWidget& main) {
  for (QAbstractButton* button : main.findChildren<QAbstractButton*>()) {
    if (button->isVisible() && (button->objectName() == "connect" || button->text() == "Connect")) return button;
  }
  return nullptr;
}

struct Peer {
  explicit Peer(unsigned long ground)
      : server({VANTOR_PROGRAM, VANTOR_CONFIG_TOOL, kPassword, 1280, 720}), colour(ground) {
    if (!server.failure().empty()) return;
    server.painter().fill(0, 0, 1280, 720, 0x404040);
    server.painter().fill(200, 150, 160, 120, colour);
  }
  QString id() const { return QString::fromStdString(server.address()); }
  testkit::UiPeer server;
  unsigned long colour;  // of the block at (200..360, 150..270)
};

class ShellConnectAgainstPeers : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (!QStandardPaths::findExecutable("dbus-daemon").isEmpty()) bus();
    missing = testkit::use_program_desktop_with_xdotool();
  }

  void start(bool tabs, QStringList arguments = {}) {
    UiShell::Options options;
    options.hostChannels = runner::RunnerHostChannel::factory(services);
    options.device = DeviceInfo{"e2e-shell", "e2e-shell-guid", QString()};
    options.remoteDesktopTabs = tabs;
    shell = std::make_unique<UiShell>(std::move(options));
    starting.emplace(shell->start(arguments));
  }

  // Types the peer's address into the home page's ID field and presses Connect, as a user does.
  void typeAndConnect(const Peer& peer) {
    QWidget* main = shell->frame(0);
    ASSERT_TRUE(xdotoolActivate(main));
    std::shared_ptr<IDTextEditingController> controller =
        shell->window(0)->registry().find<IDTextEditingController>();
    ASSERT_TRUE(controller && controller->field) << "the home page has no ID field";
    QLineEdit* field = controller->field;
    ASSERT_TRUE(testkit::waitOnLoop([&] { return field->isVisible(); }));
    ASSERT_TRUE(clickAt(*field));
    ASSERT_TRUE(testkit::waitOnLoop([&] { return field->hasFocus(); })) << "the field takes no keys";
    ASSERT_TRUE(testkit::xdotool({"key", "--clearmodifiers", "ctrl+a", "BackSpace"}));
    ASSERT_TRUE(testkit::xdotool({"type", "--delay", "20", peer.server.address()}));
    ASSERT_TRUE(testkit::waitOnLoop([&] { return field->text() == peer.id(); })) << field->text().toStdString();
    QAbstractButton* connect = connectButton(*main);
    ASSERT_NE(connect, nullptr) << "no Connect button";
    ASSERT_TRUE(clickAt(*connect));
  }

  // The main window's `connect` with the peer's password, as a session's own code asks it.
  void connectWithPassword(const Peer& peer) {
    ConnectionRequest request;
    request.id = peer.id();
    request.password = QString(kPassword);
    connecting.push_back(connectFromWindow(*shell->window(0), request));
  }

  bool xdotoolActivate(QWidget* frame) {
    return testkit::xdotool({"windowactivate", "--sync", std::to_string(frame->winId())});
  }

  // The session of `peer` in window `windowId`, null before it has one.
  std::shared_ptr<FFI> session(int64_t windowId, const Peer& peer) const {
    WindowContext* remote = shell->window(windowId);
    if (!remote || !ConnectionTabPage::of(*remote)) return nullptr;
    return remote->registry().find<FFI>(peer.id());
  }

  // Answers the insecure-connection box and a password form (which comes only when the request
  // carried no password, `asked`); the session once its first image is in.
  std::shared_ptr<FFI> logIn(int64_t windowId, const Peer& peer, bool asked = false) {
    bool continued = false, typed = false;
    std::shared_ptr<FFI> ffi;
    const bool in = testkit::waitOnLoop([&] {
      if (QAbstractButton* go = shownButtonAnywhere("Continue")) {
        go->click();
        continued = true;
      }
      for (QWidget* top : QApplication::topLevelWidgets()) {
        for (PasswordView* view : top->findChildren<PasswordView*>("password")) {
          if (!view->isVisible() || !view->lineEdit()->text().isEmpty()) continue;
          view->lineEdit()->setText(kPassword);
          if (QAbstractButton* ok = testkit::shownButton(*view->window(), "OK")) ok->click();
          typed = true;
        }
      }
      ffi = session(windowId, peer);
      return ffi && !ffi->imageModel().image().isNull();
    });
    EXPECT_TRUE(continued) << "no insecure-connection box";
    EXPECT_EQ(typed, asked) << (asked ? "no password form" : "the given password was not used");
    if (!in) {
      std::string shown;
      for (QWidget* top : QApplication::topLevelWidgets()) {
        if (!top->isVisible()) continue;
        for (QLabel* label : top->findChildren<QLabel*>())
          if (label->isVisible() && !label->text().isEmpty()) shown += " [" + label->text().toStdString() + "]";
      }
      ADD_FAILURE() << "no first image from " << peer.server.address() << "; session " << (ffi ? "found" : "missing")
                    << "; shown:" << shown;
      return nullptr;
    }
    return ffi;
  }

  // The peer's block, read back from our screen where window `windowId`'s canvas puts it.
  bool showsBlockOf(int64_t windowId, const Peer& peer) {
    testkit::XPainter ourScreen(testkit::program_desktop().name());
    if (!ourScreen.ok()) return false;
    return testkit::waitOnLoop([&] {
      std::shared_ptr<FFI> ffi = session(windowId, peer);
      QWidget* frame = shell->frame(windowId);
      if (!ffi || !frame) return false;
      for (ImagePaint* paint : frame->findChildren<ImagePaint*>()) {
        QWidget* view = paint->imageView();
        if (!view || !view->isVisible()) continue;
        CanvasModel& canvas = ffi->canvasModel();
        const QPoint at =
            view->mapToGlobal(QPointF(canvas.x() + 280 * canvas.scale(), canvas.y() + 210 * canvas.scale()).toPoint());
        if (testkit::nearColour(QRgb(ourScreen.pixel(at.x(), at.y())), QRgb(peer.colour))) return true;
      }
      return false;
    });
  }

  bool sessionEnded(const Peer& peer) {
    bridge::Bridge* bridge = shell->window(0)->bridge();
    return bridge && testkit::waitOnLoop([&] {
             const bridge::BridgeResult<uint64_t> left = bridge->peerGetSessionsCount(peer.id(), 0);
             return left.ok() && left.value() == 0;
           });
  }

  bool closeByWindowManager(QWidget* frame) {
    return xdotoolActivate(frame) && testkit::xdotool({"key", "--clearmodifiers", "alt+F4"});
  }

  static inline std::optional<std::string> missing;
  testkit::TempConfigHome home;  // the controlling side's
  runner::RelativeMouseState mouse;
  runner::FullscreenWorkAreas areas;
  runner::HostServices services{mouse, areas, [] { return false; }};
  std::unique_ptr<UiShell> shell;
  std::optional<QCoro::Task<>> starting;
  std::vector<QCoro::Task<>> connecting;
};

TEST_F(ShellConnectAgainstPeers, ALinkATypedAddressAndClosingTabsAndTheWindow) {
  ASSERT_FALSE(missing) << *missing;
  Peer red(0xd02020), green(0x20b020);
  ASSERT_TRUE(red.server.failure().empty()) << red.server.failure();
  ASSERT_TRUE(green.server.failure().empty()) << green.server.failure();
  ASSERT_NO_FATAL_FAILURE(start(true, {"--connect", red.id(), "--password", kPassword}));

  // The link opens nothing before its confirmation on the main window.
  ASSERT_TRUE(testkit::waitOnLoop([] { return shownButtonAnywhere("ok") != nullptr; })) << "no link confirmation";
  EXPECT_EQ(shell->window(1), nullptr) << "the link opened a window before it was confirmed";
  shownButtonAnywhere("ok")->click();
  ASSERT_TRUE(testkit::waitOnLoop([&] { return shell->frame(1) != nullptr; })) << "no remote window";
  ASSERT_TRUE(logIn(1, red));
  EXPECT_TRUE(showsBlockOf(1, red)) << "the first peer's drawing is not on our screen";

  // A second peer is a second tab of the same window.
  connectWithPassword(green);
  ASSERT_TRUE(logIn(1, green));
  EXPECT_TRUE(showsBlockOf(1, green)) << "the second peer's drawing is not on our screen";
  ConnectionTabPage* tabs = ConnectionTabPage::of(*shell->window(1));
  ASSERT_NE(tabs, nullptr);
  ASSERT_EQ(tabs->controller().length(), 2);
  EXPECT_EQ(tabs->controller().tabs()[tabs->controller().selected()].key, green.id());

  // The first peer's address typed and Connect select its tab: no box, no second window. The
  // link-started program showed main only for the question: the user brings it back.
  WindowController::fromWindowId(shell->host(), 0).show();
  ASSERT_TRUE(testkit::waitOnLoop([&] { return exposed(shell->frame(0)); })) << "no main window";
  ASSERT_NO_FATAL_FAILURE(typeAndConnect(red));
  EXPECT_TRUE(testkit::waitOnLoop([&] {
    return tabs->controller().tabs()[tabs->controller().selected()].key == red.id();
  })) << "the first peer's tab is not selected";
  EXPECT_TRUE(testkit::waitOnLoop([&] {
    QWidget* page = tabs->controller().pageByKey(red.id());
    return page && page->isVisible();
  })) << "the first peer's page is not shown";
  EXPECT_EQ(tabs->controller().length(), 2);
  EXPECT_EQ(shell->window(2), nullptr) << "a second window opened";
  EXPECT_EQ(shownButtonAnywhere("Continue"), nullptr) << "the peer was dialled again";

  // The selected tab's own close button ends that session; the other tab stays.
  // The tab shows the peer's label: its alias or ID, with the host name the session stored.
  const QString selectedPeer = tabs->controller().tabs()[tabs->controller().selected()].label;
  bridge::Bridge* core = shell->window(1)->bridge();
  const QString shownLabel = core ? DesktopTab::tablabelGetter(*core, selectedPeer) : selectedPeer;
  QToolButton* close = nullptr;
  for (QToolButton* button : tabs->tabBar()->findChildren<QToolButton*>("tab_close")) {
    QWidget* tab = button->parentWidget();
    while (tab && tab->objectName() != "tab") tab = tab->parentWidget();
    QLabel* label = tab ? tab->findChild<QLabel*>("tab_label") : nullptr;
    if (label && label->text() == shownLabel) close = button;
  }
  ASSERT_NE(close, nullptr) << "the selected tab has no close button";
  // Over the tab its close button shows.
  QWidget* tab = close->parentWidget();
  const QPoint into = tab->mapToGlobal(QPoint(4, tab->height() / 2));
  const QPoint over = tab->mapToGlobal(tab->rect().center());
  ASSERT_TRUE(testkit::xdotool({"mousemove", "--sync", std::to_string(into.x()), std::to_string(into.y())}));
  ASSERT_TRUE(testkit::xdotool({"mousemove", "--sync", std::to_string(over.x()), std::to_string(over.y())}));
  ASSERT_TRUE(testkit::waitOnLoop([&] { return close->isVisible(); })) << "no close button over the tab";
  ASSERT_TRUE(clickAt(*close));
  EXPECT_TRUE(sessionEnded(red)) << "the core still holds the first session";
  EXPECT_TRUE(testkit::waitOnLoop([&] { return tabs->controller().length() == 1; }));
  EXPECT_TRUE(exposed(shell->frame(1))) << "the window went with a tab left";

  // The window closed through the window manager hides and tells the main window, and its
  // session ends with it.
  ASSERT_TRUE(closeByWindowManager(shell->frame(1)));
  EXPECT_TRUE(testkit::waitOnLoop([&] { return shell->frame(1) == nullptr || shell->frame(1)->isHidden(); }))
      << "the remote window stays";
  EXPECT_TRUE(testkit::waitOnLoop([&] {
    return shell->manager(0)->activeWindows().count(1) == 0 && shell->manager(0)->inactiveWindows().count(1) == 1;
  })) << "the main window was not told";
  EXPECT_TRUE(sessionEnded(green)) << "the core still holds the second session";
}

// An address typed for a peer with no session yet: the peer, with nobody there to accept,
// asks for the password, and the one typed into the form logs in.
TEST_F(ShellConnectAgainstPeers, ATypedAddressOfANewPeerAsksForThePasswordAndLogsIn) {
  ASSERT_FALSE(missing) << *missing;
  Peer red(0xd02020);
  ASSERT_TRUE(red.server.failure().empty()) << red.server.failure();
  ASSERT_NO_FATAL_FAILURE(start(true));
  ASSERT_TRUE(testkit::waitOnLoop([&] { return exposed(shell->frame(0)); })) << "no main window";
  ASSERT_NO_FATAL_FAILURE(typeAndConnect(red));
  ASSERT_TRUE(testkit::waitOnLoop([&] { return shell->frame(1) != nullptr; })) << "no remote window";
  ASSERT_TRUE(logIn(1, red, true));
  EXPECT_TRUE(showsBlockOf(1, red)) << "the peer's drawing is not on our screen";
}

TEST_F(ShellConnectAgainstPeers, TwoRemoteWindowsHoldOneScreenSaverInhibit) {
  ASSERT_FALSE(missing) << *missing;
  if (bus().address().isEmpty()) GTEST_SKIP() << "needs dbus-daemon";
  testkit::RecordingScreenSaver service(bus().address());
  ASSERT_TRUE(service.registered());
  Peer red(0xd02020), green(0x20b020);
  ASSERT_TRUE(red.server.failure().empty()) << red.server.failure();
  ASSERT_TRUE(green.server.failure().empty()) << green.server.failure();
  ASSERT_NO_FATAL_FAILURE(start(true));
  ASSERT_TRUE(testkit::waitOnLoop([&] { return exposed(shell->frame(0)); })) << "no main window";
  // Each new connection in a window of its own.
  QCoro::Task<bridge::BridgeResult<bridge::Unit>> setting =
      shell->window(0)->bridge()->mainSetLocalOption("enable-open-new-connections-in-tabs", "N");
  ASSERT_TRUE(testkit::waitOnLoop([&] { return setting.isReady(); }));

  connectWithPassword(red);
  ASSERT_TRUE(testkit::waitOnLoop([&] { return shell->frame(1) != nullptr; }));
  ASSERT_TRUE(logIn(1, red));
  connectWithPassword(green);
  ASSERT_TRUE(testkit::waitOnLoop([&] { return shell->frame(2) != nullptr; })) << "no window of its own";
  ASSERT_TRUE(logIn(2, green));
  ASSERT_TRUE(xdotoolActivate(shell->frame(1)));
  EXPECT_TRUE(showsBlockOf(1, red));
  ASSERT_TRUE(xdotoolActivate(shell->frame(2)));
  EXPECT_TRUE(showsBlockOf(2, green));
  EXPECT_TRUE(testkit::waitOnLoop([&] { return service.recorder().held() == 1; }));
  EXPECT_EQ(service.recorder().calls(), std::vector<QString>{"Inhibit 1"}) << "one inhibit for both windows";

  ASSERT_TRUE(closeByWindowManager(shell->frame(1)));
  EXPECT_TRUE(sessionEnded(red));
  testkit::runLoopUntil([] { return false; }, 2);
  EXPECT_EQ(service.recorder().held(), 1) << "the other window still shows a session";
  ASSERT_TRUE(closeByWindowManager(shell->frame(2)));
  EXPECT_TRUE(sessionEnded(green));
  EXPECT_TRUE(testkit::waitOnLoop([&] {
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return service.recorder().held() == 0;
  })) << "the display is still kept awake";
  EXPECT_EQ(service.recorder().calls(), (std::vector<QString>{"Inhibit 1", "UnInhibit 1"}));
}

}  // namespace
}  // namespace vantor::ui
