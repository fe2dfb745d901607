// test-label: ui
// The pop-up menu on a private Xvfb whose screen is split into two RandR monitors, one above the
// other: a menu anchored on the upper monitor stays on it, a sub-menu at the right edge of a
// monitor opens on its row's left, and the shadow exists only while a compositing manager runs,
// stacked below its menu.
#include "ui/desktop/widgets/popup_menu.h"

#include <QApplication>
#include <QEnterEvent>
#include <QGuiApplication>
#include <QScreen>
#include <QWindow>
#include <QWidgetAction>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <vector>

#include "tests/fixtures/ci.h"
#include "tests/fixtures/qt_application.h"
#include "tests/fixtures/qt_eventually.h"
#include "tests/fixtures/ui_testkit.h"
#include "tests/fixtures/xvfb.h"
#include "ui/desktop/widgets/menu_entries.h"
#include "ui/models/native_model/window_context.h"
// Last: X's headers define names such as None and Bool.
#include <X11/Xlib.h>

namespace vantor::ui {
namespace {

// The two halves of the 640 by 960 virtual screen. They have to match the split made by
// `add_stacked_monitors`, or `screenWith` finds nothing.
const QRect kUpper(0, 0, 640, 480);
const QRect kLower(0, 480, 640, 480);

class PopupMenuX11Test : public ::testing::Test {
 protected:
  // Whether an application exists is the signal to `SetUp`: when the server or its monitors fail,
  // this returns without creating one.
  static void SetUpTestSuite() {
    if (QApplication::instance()) return;
    auto* server = new testkit::XvfbServer(640, 960);
    // The server is handed over for deletion at the end of the program, not of the suite, because
    // the application stays connected to it after the last test.
    testkit::end_with_program([server] { delete server; });
    if (!server->running() || !server->add_stacked_monitors()) return;
    testkit::qt_application("xcb", server->name());
  }
  void SetUp() override {
    // Comes before the first widget, since constructing a QWidget without an application aborts
    // the program.
    if (!QApplication::instance()) VANTOR_SKIP_UNLESS_CI("needs Xvfb and xrandr");
    top = std::make_unique<QWidget>();
    top->setStyleSheet(MyTheme::of(context).lightTheme().styleSheet);
  }
  void TearDown() override {
    while (QWidget* popup = QApplication::activePopupWidget()) popup->close();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }

  PopupMenu* openAt(const MenuEntries& entries, QPoint at) {
    return showMenu(clock, MyTheme::of(context).lightTheme(), top.get(), entries, {}, {QRect(at, QSize())});
  }
  static MenuEntries buttons(int count) {
    MenuEntries entries;
    for (int i = 0; i < count; ++i) {
      entries.push_back(std::make_shared<MenuEntryButton>(MenuEntryButton::text(QString("row %1").arg(i)), [] {}));
    }
    return entries;
  }
  // Looks a screen up by its rectangle, so the tests do not rely on the order in which Qt lists
  // the monitors; null when none matches.
  static QScreen* screenWith(const QRect& geometry) {
    for (QScreen* screen : QGuiApplication::screens()) {
      if (screen->geometry() == geometry) return screen;
    }
    return nullptr;
  }

  testkit::ManualUiClock clock;
  WindowContext context{0, AppType::kMain, {}, bridge::processSymbols(), &clock};
  // A pointer and not a plain member: a member would be constructed with the fixture, before
  // `SetUp` has had the chance to skip.
  std::unique_ptr<QWidget> top;
};

// Qt's own connection, so requests made here are processed in sequence with those Qt has already
// sent.
Display* qtDisplay() { return qApp->nativeInterface<QNativeInterface::QX11Application>()->display(); }

// Owns the compositing manager's selection of the screen while it lives, as a running one does.
class CompositorStandIn {
 public:
  CompositorStandIn() : display_(qtDisplay()) {
    // By convention a compositing manager owns the selection _NET_WM_CM_Sn for screen n; the two
    // monitors together form the single X screen 0.
    selection_ = XInternAtom(display_, "_NET_WM_CM_S0", False);
    // A selection needs a window as its owner; this one is never mapped, so it does not show up on
    // the screen.
    owner_ = XCreateSimpleWindow(display_, DefaultRootWindow(display_), 0, 0, 1, 1, 0, 0, 0);
    XSetSelectionOwner(display_, selection_, owner_, CurrentTime);
    // Waits until the server has handled the requests, so that a menu opened next already finds
    // the selection owned.
    XSync(display_, False);
  }
  ~CompositorStandIn() {
    // An owner of 0 gives the selection up, so later tests run without a compositing manager
    // again.
    XSetSelectionOwner(display_, selection_, 0, CurrentTime);
    XDestroyWindow(display_, owner_);
    XSync(display_, False);
  }

 private:
  Display* display_;
  Atom selection_;
  Window owner_;
};

// Processes events until `done` holds, for at most 10 s.
bool eventually(const std::function<bool()>& done) {
  return testkit::qt_eventually([&] {
    // Pushes out buffered requests and waits for the server before each check, so `done` looks at
    // up-to-date state.
    XSync(qtDisplay(), False);
    return done();
  });
}

bool viewable(WId window) {
  XWindowAttributes attributes;
  // IsViewable also requires the window's ancestors to be mapped. A result of zero from the call
  // counts as not viewable.
  return XGetWindowAttributes(qtDisplay(), window, &attributes) && attributes.map_state == IsViewable;
}

// The root's children, bottom first.
std::vector<Window> stacking() {
  Window root = 0;
  Window parent = 0;
  Window* children = nullptr;
  unsigned count = 0;
  XQueryTree(qtDisplay(), DefaultRootWindow(qtDisplay()), &root, &parent, &children, &count);
  std::vector<Window> order(children, children + count);
  // Xlib allocates the list and the caller has to free it; it is null when the root has no
  // children.
  if (children) XFree(children);
  return order;
}

TEST_F(PopupMenuX11Test, AMenuOnTheUpperMonitorStaysThere) {
  ASSERT_NE(screenWith(kUpper), nullptr) << "Qt sees the RandR monitors as screens";
  ASSERT_NE(screenWith(kLower), nullptr);
  PopupMenu* low = openAt(buttons(5), QPoint(100, 460));
  // Five rows and the padding take at least 116 px, while from y 460 only 20 are left on this
  // monitor.
  EXPECT_EQ(low->geometry().bottom(), kUpper.bottom()) << "moved up to the upper monitor's bottom edge";
  EXPECT_EQ(low->shadow(), nullptr) << "no compositing manager: a see-through window would show black";
  low->close();
  // Forty rows need over 800 px. That would fit the 960 px X screen but not a 480 px monitor, so
  // the limit has to come from the monitor.
  PopupMenu* tall = openAt(buttons(40), QPoint(100, 100));
  EXPECT_GE(tall->y(), kUpper.top());
  EXPECT_LE(tall->geometry().bottom(), kUpper.bottom()) << "capped to the upper monitor and scrolling";
}

TEST_F(PopupMenuX11Test, ASubmenuAtTheMonitorsRightEdgeOpensOnTheLeft) {
  MenuEntries entries{std::make_shared<MenuEntrySubMenu>("more", buttons(3))};
  // The anchor is at x 579, leaving 61 px up to the monitor's edge. The test depends on the
  // sub-menu being too wide for what remains beside the row.
  PopupMenu* menu = openAt(entries, QPoint(kLower.right() - 60, 600));
  auto* row = static_cast<SubmenuRow*>(static_cast<QWidgetAction*>(menu->actions().at(0))->defaultWidget());
  QEnterEvent enter(QPointF(2, 2), QPointF(2, 2), row->mapToGlobal(QPointF(2, 2)));
  QCoreApplication::sendEvent(row, &enter);
  clock.advance(PopupMenuStyle::kSubmenuOpenDelay);
  ASSERT_TRUE(row->submenuOpen());
  PopupMenu* submenu = row->submenu();
  const int rowLeft = row->mapToGlobal(QPoint(0, 0)).x();
  // `right()` is the last pixel inside, so the sub-menu ends directly beside the row's first
  // pixel.
  EXPECT_EQ(submenu->geometry().right(), rowLeft - 1);
  EXPECT_EQ(submenu->y(), row->mapToGlobal(QPoint(0, 0)).y());
}

TEST_F(PopupMenuX11Test, UnderACompositingManagerTheShadowLiesBelowItsMenu) {
  // Must exist before the menu opens; as the first test shows, a menu opened without a compositing
  // manager has no shadow.
  CompositorStandIn compositor;
  PopupMenu* menu = openAt(buttons(3), QPoint(100, 100));
  QWidget* shadow = menu->shadow();
  ASSERT_NE(shadow, nullptr);
  // The widget's own id may be that of a window Qt made again.
  const WId shadowWindow = shadow->windowHandle()->winId();
  const WId menuWindow = menu->windowHandle()->winId();
  // Mapping is asynchronous: the server may not have shown either window yet when `showMenu`
  // returns.
  ASSERT_TRUE(eventually([&] { return viewable(shadowWindow) && viewable(menuWindow); }));
  const std::vector<Window> order = stacking();
  const auto shadowAt = std::find(order.begin(), order.end(), shadowWindow);
  const auto menuAt = std::find(order.begin(), order.end(), menuWindow);
  ASSERT_NE(shadowAt, order.end());
  ASSERT_NE(menuAt, order.end());
  // The list runs from bottom to top, so the smaller iterator is the lower window. Both must have
  // been found first, because the end iterator would compare as topmost.
  EXPECT_LT(shadowAt, menuAt) << "the shadow is stacked below the menu";
  XWindowAttributes placed;
  ASSERT_TRUE(XGetWindowAttributes(qtDisplay(), shadowWindow, &placed));
  // Compares with the server's own geometry, which is relative to the root. For a menu at (100,
  // 100) the shadow starts at x 100 - 8 = 92 and y 100 + 4 - 8 = 96.
  EXPECT_EQ(QRect(placed.x, placed.y, placed.width, placed.height),
            menu->geometry().translated(0, 4).adjusted(-8, -8, 8, 8));
  EXPECT_EQ(menu->pos(), QPoint(100, 100)) << "the menu's own window is its panel";
  menu->close();
  EXPECT_TRUE(eventually([&] { return !viewable(shadowWindow); }));
}

}  // namespace
}  // namespace vantor::ui
