// test-label: ui
// The remote desktop window as the executable shows it, against a real peer: the shell started
// with "--connect ADDRESS --password ..." on the program's desktop, the link confirmed on the
// main window, the insecure-connection box answered, then the peer's drawing read back from our
// screen at the place the canvas puts it, a click and typed keys landing on the peer's screen,
// "Scale adaptive" fitting the display into a smaller window, the tab moved to a window of its
// own without a second login, and closing the last tab hiding the window and ending the session.
// Over the image our screen's cursor is the peer's (both read with XFixes).
// Against a peer of two monitors: the monitor menu switching to the second display and the
// toolbar's full screen.
#include "libs/grabix/src/x11/connection.h"
#include "runner/host_channel/runner_host_channel.h"
#include "runner/main_window/fullscreen_work_areas.h"
#include "runner/relative_mouse/relative_mouse.h"
#include "ui/desktop/pages/remote_page/image_paint.h"
#include "ui/desktop/pages/remote_page/remote_page.h"
#include "ui/desktop/pages/remote_tab_page/remote_tab_page.h"
#include "ui/desktop/widgets/desktop_tab_controller.h"
#include "ui/main/ui_shell.h"
#include "ui/models/canvas_model.h"
#include "ui/models/ffi.h"

#include <QAbstractButton>
#include <QApplication>
#include <QRadioButton>
#include <QScreen>
#include <QTimer>
#include <QToolButton>
#include <QWidget>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// After the UI and Qt headers: the peer's fixture brings X11's macros.
#include "tests/fixtures/program_desktop.h"
#include "tests/fixtures/ui_input_e2e.h"
#include "tests/fixtures/x_input_recorder.h"

#include <X11/Xlib.h>
#include <X11/cursorfont.h>
#include <X11/extensions/Xfixes.h>

namespace vantor::ui {
namespace {

struct RecordingKeepAwake : KeepAwakeBackend {
  void keepAwake(bool on) override { switches.push_back(on); }
  std::vector<bool> switches;
};

constexpr const char* kPassword = "Remote-Window-Secret-5";

// The shown button of that name in any top-level window, or null.
QAbstractButton* shownButtonAnywhere(const QString& name) {
  for (QWidget* top : QApplication::topLevelWidgets()) {
    if (!top->isVisible()) continue;
    if (QAbstractButton* button = testkit::shownButton(*top, name)) return button;
  }
  return nullptr;
}

class RemoteWindowAgainstPeer : public ::testing::Test {
 protected:
  explicit RemoteWindowAgainstPeer(bool twoMonitors = false)
      : peer({VANTOR_PROGRAM, VANTOR_CONFIG_TOOL, kPassword, 1280, 720, twoMonitors}) {}
  static void SetUpTestSuite() { missing = testkit::use_program_desktop_with_xdotool(); }

  void SetUp() override {
    ASSERT_FALSE(missing) << *missing;
    ASSERT_TRUE(peer.failure().empty()) << peer.failure();
    peer.painter().fill(0, 0, 1280, 720, 0x404040);
    peer.painter().fill(200, 150, 160, 120, 0xd02020);
    peer.painter().fill(1240, 680, 40, 40, 0x20c0c0);
    UiShell::Options options;
    options.hostChannels = runner::RunnerHostChannel::factory(services);
    options.device = DeviceInfo{"e2e-desk", "e2e-guid", QString()};
    options.remoteDesktopTabs = true;
    options.keepAwake = keepAwake;
    shell = std::make_unique<UiShell>(std::move(options));
    starting.emplace(shell->start({"--connect", QString::fromStdString(peer.address()), "--password", kPassword}));
  }

  // Confirms the link and the insecure connection; the session once its first image is in.
  std::shared_ptr<FFI> open() {
    // The link opens only once confirmed on the main window, which shows for the question.
    if (!testkit::waitOnLoop([] { return shownButtonAnywhere("ok") != nullptr; })) {
      ADD_FAILURE() << "no link confirmation";
      return nullptr;
    }
    shownButtonAnywhere("ok")->click();
    if (!testkit::waitOnLoop([] { return shownButtonAnywhere("Continue") != nullptr; })) {
      ADD_FAILURE() << "no insecure-connection box";
      return nullptr;
    }
    shownButtonAnywhere("Continue")->click();
    std::shared_ptr<FFI> ffi;
    if (!testkit::waitOnLoop([&] {
          ffi = session();
          return ffi && !ffi->imageModel().image().isNull();
        })) {
      ADD_FAILURE() << "no first image";
      return nullptr;
    }
    return ffi;
  }
  QWidget* imageView(int64_t windowId = 1) const {
    QWidget* frame = shell->frame(windowId);
    if (!frame) return nullptr;
    for (ImagePaint* paint : frame->findChildren<ImagePaint*>()) return paint->imageView();
    return nullptr;
  }

  // The session of the remote window's first tab once the window has one.
  std::shared_ptr<FFI> session(int64_t windowId = 1) const {
    WindowContext* remote = shell->window(windowId);
    if (!remote) return nullptr;
    ConnectionTabPage* tabs = ConnectionTabPage::of(*remote);
    if (!tabs) return nullptr;
    return remote->registry().find<FFI>(QString::fromStdString(peer.address()));
  }

  static inline std::optional<std::string> missing;  // what the desktop lacks
  testkit::TempConfigHome home;  // the controlling side's
  testkit::UiPeer peer;
  runner::RelativeMouseState mouse;
  runner::FullscreenWorkAreas areas;
  runner::HostServices services{mouse, areas, [] { return false; }};
  std::shared_ptr<RecordingKeepAwake> keepAwake = std::make_shared<RecordingKeepAwake>();
  std::unique_ptr<UiShell> shell;
  std::optional<QCoro::Task<>> starting;
};

// Where the peer's point `at` shows on our screen, by the canvas of the session's image view.
std::optional<QPoint> onOurScreen(FFI& ffi, QWidget& imageView, QPoint at) {
  CanvasModel& canvas = ffi.canvasModel();
  if (!imageView.isVisible()) return std::nullopt;
  const QPointF local(canvas.x() + at.x() * canvas.scale(), canvas.y() + at.y() * canvas.scale());
  return imageView.mapToGlobal(local.toPoint());
}

bool pressed(const testkit::XInputRecorder& recorder, testkit::RecordedInput::Kind kind, unsigned detail) {
  for (const testkit::RecordedInput& event : recorder.events(kind))
    if (event.detail == detail) return true;
  return false;
}

// Opens the menu of the window's toolbar button `button`; `act` runs on the open menu (which runs
// a loop of its own) each 100 ms until it answers true or 20 s pass, then the menu closes.
void withToolbarMenu(QWidget& window, const QString& button, std::function<bool(QWidget& popup)> act) {
  auto* poll = new QTimer;
  auto ticks = std::make_shared<int>(0);
  QObject::connect(poll, &QTimer::timeout, poll, [poll, ticks, act] {
    QWidget* popup = QApplication::activePopupWidget();
    if ((popup && act(*popup)) || ++*ticks > 200) {
      if (QWidget* still = QApplication::activePopupWidget()) still->close();
      poll->deleteLater();
      poll->stop();
    }
  });
  auto* menu = window.findChild<QToolButton*>(button);
  if (!menu) return;
  // The pointer goes to the button first, as a user's would: over the image the session holds
  // the keyboard, and a menu cannot take it then.
  const QPoint at = menu->mapToGlobal(menu->rect().center());
  testkit::xdotool({"mousemove", std::to_string(at.x()), std::to_string(at.y())});
  testkit::runLoopUntil([] { return false; }, 1);
  poll->start(100);
  menu->click();
}

// Presses the entry `label` of the menu: a radio row's button, or the menu's action.
bool pressEntry(QWidget& popup, const QString& label) {
  for (QRadioButton* radio : popup.findChildren<QRadioButton*>()) {
    if (radio->text() == label) {
      radio->click();
      return true;
    }
  }
  for (QAction* action : popup.actions()) {
    if (action->text() == label) {
      action->trigger();
      return true;
    }
  }
  return false;
}

TEST_F(RemoteWindowAgainstPeer, ShowsThePeersDrawingTakesInputAndClosesWithItsLastTab) {
  testkit::XInputRecorder recorder(peer.screen().name());
  ASSERT_TRUE(recorder.ok());
  std::shared_ptr<FFI> ffi = open();
  ASSERT_TRUE(ffi);
  QWidget* view = imageView();
  ASSERT_NE(view, nullptr);

  // The red block, read back from our screen where the canvas puts the peer's (280, 210).
  testkit::XPainter ourScreen(testkit::program_desktop().name());
  ASSERT_TRUE(ourScreen.ok());
  std::optional<QPoint> block;
  EXPECT_TRUE(testkit::waitOnLoop([&] {
    block = onOurScreen(*ffi, *view, {280, 210});
    return block && testkit::nearColour(QRgb(ourScreen.pixel(block->x(), block->y())), 0xd02020);
  })) << "the peer's drawing is not on our screen";
  EXPECT_EQ(keepAwake->switches, std::vector<bool>{true}) << "the session keeps our display awake";
  const std::optional<QPoint> ground = onOurScreen(*ffi, *view, {600, 400});
  ASSERT_TRUE(ground);
  EXPECT_TRUE(testkit::nearColour(QRgb(ourScreen.pixel(ground->x(), ground->y())), 0x404040));

  // A click on our screen lands at the matching point of the peer's; a typed key follows it.
  recorder.clear();
  ASSERT_TRUE(testkit::xdotool({"mousemove", std::to_string(ground->x()), std::to_string(ground->y()),
                                  "click", "1"}));
  EXPECT_TRUE(testkit::waitOnLoop([&] { return pressed(recorder, testkit::RecordedInput::Kind::RawButtonPress, 1); }))
      << "no click at the peer";
  const std::optional<QPoint> peerPointer = testkit::pointerOn(peer.screen().name());
  ASSERT_TRUE(peerPointer);
  EXPECT_LE((*peerPointer - QPoint(600, 400)).manhattanLength(), 2) << peerPointer->x() << "," << peerPointer->y();
  shell->frame(1)->activateWindow();
  ASSERT_TRUE(testkit::waitOnLoop([&] { return QApplication::activeWindow() == shell->frame(1); }));
  ASSERT_TRUE(testkit::xdotool({"key", "a"}));
  EXPECT_TRUE(testkit::waitOnLoop([&] {
    const std::vector<unsigned long> typed = recorder.pressed_keysyms();
    return std::find(typed.begin(), typed.end(), 'a') != typed.end();
  })) << "the key did not reach the peer";

  // "Scale adaptive" fits the whole display into a window smaller than it.
  QWidget* window = shell->frame(1);
  window->resize(800, 500);
  ASSERT_TRUE(testkit::waitOnLoop([&] { return view->width() < 1280 && ffi->canvasModel().size().width() < 1280; }));
  const std::optional<QPoint> cornerBefore = onOurScreen(*ffi, *view, {1265, 705});
  ASSERT_TRUE(cornerBefore);
  EXPECT_FALSE(QRect(view->mapToGlobal(QPoint(0, 0)), view->size()).contains(*cornerBefore))
      << "at scale 1 the corner lies outside the window";
  withToolbarMenu(*window, "display_settings", [](QWidget& popup) { return pressEntry(popup, "Scale adaptive"); });
  EXPECT_TRUE(testkit::waitOnLoop([&] {
    const std::optional<QPoint> corner = onOurScreen(*ffi, *view, {1265, 705});
    return ffi->canvasModel().scale() < 0.7 && corner &&
           QRect(view->mapToGlobal(QPoint(0, 0)), view->size()).contains(*corner) &&
           testkit::nearColour(QRgb(ourScreen.pixel(corner->x(), corner->y())), 0x20c0c0);
  })) << "the display does not fit the window; scale " << ffi->canvasModel().scale() << " style "
         << ffi->canvasModel().currentViewStyle().style.toStdString() << " size " << ffi->canvasModel().size().width();

  // Moving the tab to a window of its own hands the running session over: the new window shows
  // the drawing without a second login, and the first window, left without tabs, goes.
  const QUuid sessionId = ffi->sessionId();
  ffi.reset();
  const QString move = "1," + QString::fromStdString(peer.address()) + "," +
                       sessionId.toString(QUuid::WithoutBraces) + ",RemoteDesktop";
  QCoro::Task<CallResult> moving = DesktopMultiWindow(shell->host(), 1).invokeMethod(0, "move_tab_to_new_window", move);
  std::shared_ptr<FFI> moved;
  ASSERT_TRUE(testkit::waitOnLoop([&] {
    moved = session(2);
    return moved && !moved->imageModel().image().isNull() && imageView(2) && imageView(2)->isVisible();
  })) << "no second window showing the session";
  EXPECT_EQ(moved->sessionId(), sessionId);
  EXPECT_TRUE(testkit::waitOnLoop([&] {
    const std::optional<QPoint> shown = onOurScreen(*moved, *imageView(2), {280, 210});
    return shown && testkit::nearColour(QRgb(ourScreen.pixel(shown->x(), shown->y())), 0xd02020);
  })) << "the second window does not show the drawing";
  EXPECT_EQ(shownButtonAnywhere("Continue"), nullptr) << "the second window connected again";
  EXPECT_TRUE(testkit::waitOnLoop([&] { return shell->frame(1) == nullptr || shell->frame(1)->isHidden(); }))
      << "the emptied window stays";

  // Closing the last tab takes the window and the session with it.
  WindowContext* remote = shell->window(2);
  ASSERT_NE(remote, nullptr);
  closeConnection(*remote, QString::fromStdString(peer.address()));
  moved.reset();
  EXPECT_TRUE(testkit::waitOnLoop([&] { return shell->frame(2) == nullptr || shell->frame(2)->isHidden(); }))
      << "the window stays";
  bridge::Bridge* bridge = shell->window(0)->bridge();
  ASSERT_NE(bridge, nullptr);
  EXPECT_TRUE(testkit::waitOnLoop([&] {
    const bridge::BridgeResult<uint64_t> left = bridge->peerGetSessionsCount(QString::fromStdString(peer.address()), 0);
    return left.ok() && left.value() == 0;
  })) << "the core still holds the session";
  // The closed tab's page goes at the loop's next turn and lets the display sleep.
  EXPECT_TRUE(testkit::waitOnLoop([&] {
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return !keepAwake->switches.empty() && !keepAwake->switches.back();
  })) << "the display is still kept awake";
}

// The cursor an X server shows now, as XFixes reads it: size, hot spot and ARGB pixels.
struct PointerImage {
  int width = 0, height = 0, xhot = 0, yhot = 0;
  std::vector<uint32_t> argb;
};

std::optional<PointerImage> cursorShown(const std::string& display) {
  ::Display* d = grabix::open_connection(display.c_str());
  if (!d) return std::nullopt;
  std::optional<PointerImage> shape;
  int events = 0, errors = 0;
  if (XFixesQueryExtension(d, &events, &errors)) {
    if (XFixesCursorImage* image = XFixesGetCursorImage(d)) {
      shape = PointerImage{image->width, image->height, image->xhot, image->yhot, {}};
      for (int i = 0; i < image->width * image->height; ++i) shape->argb.push_back(uint32_t(image->pixels[i]));
      XFree(image);
    }
  }
  grabix::close_connection(d);
  return shape;
}

// Same size and hot spot, and every channel of every pixel within 2 (premultiplying on the way
// may round).
bool sameShape(const PointerImage& a, const PointerImage& b) {
  if (a.width != b.width || a.height != b.height || a.xhot != b.xhot || a.yhot != b.yhot) return false;
  for (size_t i = 0; i < a.argb.size(); ++i) {
    for (int shift : {0, 8, 16, 24}) {
      if (std::abs(int((a.argb[i] >> shift) & 0xff) - int((b.argb[i] >> shift) & 0xff)) > 2) return false;
    }
  }
  return true;
}

std::string describe(const std::optional<PointerImage>& shape) {
  if (!shape) return "none";
  return std::to_string(shape->width) + "x" + std::to_string(shape->height) + " hot " + std::to_string(shape->xhot) +
         "," + std::to_string(shape->yhot);
}

TEST_F(RemoteWindowAgainstPeer, OverTheImageOurCursorIsThePeers) {
  // A shape of its own on the peer's screen, which no window of ours shows by itself: the root
  // window's hand, held while this connection stays open.
  std::unique_ptr<::Display, grabix::ConnectionCloser> peerDisplay(grabix::open_connection(peer.screen().name().c_str()));
  ASSERT_TRUE(peerDisplay);
  const ::Cursor hand = XCreateFontCursor(peerDisplay.get(), XC_hand2);
  XDefineCursor(peerDisplay.get(), DefaultRootWindow(peerDisplay.get()), hand);
  XWarpPointer(peerDisplay.get(), None, DefaultRootWindow(peerDisplay.get()), 0, 0, 0, 0, 640, 360);
  XSync(peerDisplay.get(), False);
  std::optional<PointerImage> peers;
  ASSERT_TRUE(testkit::waitOnLoop([&] {
    peers = cursorShown(peer.screen().name());
    return peers && peers->width > 0;
  }));

  std::shared_ptr<FFI> ffi = open();
  ASSERT_TRUE(ffi);
  QWidget* view = imageView();
  ASSERT_NE(view, nullptr);
  // Over the tab bar ours is still our own arrow, another shape.
  const QPoint bar = shell->frame(1)->mapToGlobal(QPoint(shell->frame(1)->width() / 2, 10));
  ASSERT_TRUE(testkit::xdotool({"mousemove", std::to_string(bar.x()), std::to_string(bar.y())}));
  std::optional<PointerImage> ours;
  EXPECT_TRUE(testkit::waitOnLoop([&] {
    ours = cursorShown(testkit::program_desktop().name());
    return ours && !sameShape(*ours, *peers);
  })) << "our cursor outside the image is the peer's already: " << describe(ours);

  const std::optional<QPoint> ground = onOurScreen(*ffi, *view, {640, 360});
  ASSERT_TRUE(ground);
  ASSERT_TRUE(testkit::xdotool({"mousemove", std::to_string(ground->x()), std::to_string(ground->y())}));
  EXPECT_TRUE(testkit::waitOnLoop([&] {
    peers = cursorShown(peer.screen().name());
    ours = cursorShown(testkit::program_desktop().name());
    return peers && ours && sameShape(*ours, *peers);
  })) << "over the image ours is " << describe(ours) << ", the peer's " << describe(peers);
  XFreeCursor(peerDisplay.get(), hand);
}

class RemoteWindowOnTwoMonitors : public RemoteWindowAgainstPeer {
 protected:
  RemoteWindowOnTwoMonitors() : RemoteWindowAgainstPeer(true) {}
};

// Presses the monitor menu's button for display `index`.
bool pressMonitor(QWidget& popup, int index) {
  QWidget* row = popup.findChild<QWidget*>("monitorButtons");
  const QList<QToolButton*> buttons = row ? row->findChildren<QToolButton*>() : QList<QToolButton*>();
  if (index >= buttons.size()) return false;
  buttons[index]->click();
  return true;
}

TEST_F(RemoteWindowOnTwoMonitors, TheMonitorMenuShowsTheSecondDisplayAndFullScreenCoversOurScreen) {
  peer.painter().fill(640, 0, 640, 480, 0x206020);
  peer.painter().fill(860, 160, 80, 80, 0xe0e020);
  std::shared_ptr<FFI> ffi = open();
  ASSERT_TRUE(ffi);
  ASSERT_TRUE(testkit::waitOnLoop([&] { return ffi->ffiModel().pi().displays.size() == 2; })) << "one display";
  QWidget* window = shell->frame(1);
  QWidget* view = imageView();
  ASSERT_NE(view, nullptr);
  testkit::XPainter ourScreen(testkit::program_desktop().name());

  ASSERT_TRUE(testkit::waitOnLoop([&] {
    auto* menu = window->findChild<QToolButton*>("selectMonitor");
    return menu && menu->isVisible();
  })) << "no monitor menu on the toolbar";
  withToolbarMenu(*window, "selectMonitor", [](QWidget& popup) { return pressMonitor(popup, 1); });
  ASSERT_TRUE(testkit::waitOnLoop([&] { return ffi->ffiModel().pi().currentDisplay == 1; })) << "no switch";
  // The yellow block sits at (220..300, 160..240) of the second display.
  EXPECT_TRUE(testkit::waitOnLoop([&] {
    const std::optional<QPoint> block = onOurScreen(*ffi, *view, {260, 200});
    return block && testkit::nearColour(QRgb(ourScreen.pixel(block->x(), block->y())), 0xe0e020);
  })) << "the second display's drawing is not on our screen";

  auto* fullscreen = window->findChild<QToolButton*>("remote_toolbar_fullscreen");
  ASSERT_NE(fullscreen, nullptr);
  fullscreen->click();
  const QRect screen = window->screen()->geometry();
  EXPECT_TRUE(testkit::waitOnLoop([&] { return window->isFullScreen() && window->frameGeometry() == screen; }))
      << "the window is not full screen";
}

}  // namespace
}  // namespace vantor::ui
