// test-label: ui
// The pop-up menu on a private Xvfb whose screen is split into two RandR monitors, one above the
// other: a menu anchored on the upper monitor stays on it, and a sub-menu at the right edge of a
// monitor opens on its row's left.
#include "ui/desktop/widgets/popup_menu.h"

#include <QApplication>
#include <QEnterEvent>
#include <QGuiApplication>
#include <QScreen>
#include <QWidgetAction>

#include <gtest/gtest.h>

#include "tests/fixtures/ci.h"
#include "tests/fixtures/qt_application.h"
#include "tests/fixtures/ui_testkit.h"
#include "tests/fixtures/xvfb.h"
#include "ui/desktop/widgets/menu_entries.h"
#include "ui/models/native_model/window_context.h"

namespace vantor::ui {
namespace {

const QRect kUpper(0, 0, 640, 480);
const QRect kLower(0, 480, 640, 480);

class PopupMenuX11Test : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (QApplication::instance()) return;
    auto* server = new testkit::XvfbServer(640, 960);
    testkit::end_with_program([server] { delete server; });
    if (!server->running() || !server->add_stacked_monitors()) return;
    testkit::qt_application("xcb", server->name());
  }
  void SetUp() override {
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
  static QScreen* screenWith(const QRect& geometry) {
    for (QScreen* screen : QGuiApplication::screens()) {
      if (screen->geometry() == geometry) return screen;
    }
    return nullptr;
  }

  testkit::ManualUiClock clock;
  WindowContext context{0, AppType::kMain, {}, bridge::processSymbols(), &clock};
  std::unique_ptr<QWidget> top;
};

TEST_F(PopupMenuX11Test, AMenuOnTheUpperMonitorStaysThere) {
  ASSERT_NE(screenWith(kUpper), nullptr) << "Qt sees the RandR monitors as screens";
  ASSERT_NE(screenWith(kLower), nullptr);
  PopupMenu* low = openAt(buttons(5), QPoint(100, 460));
  EXPECT_EQ(low->geometry().bottom(), kUpper.bottom()) << "moved up to the upper monitor's bottom edge";
  EXPECT_EQ(low->shadow(), nullptr) << "no compositing manager: a see-through window would show black";
  low->close();
  PopupMenu* tall = openAt(buttons(40), QPoint(100, 100));
  EXPECT_GE(tall->y(), kUpper.top());
  EXPECT_LE(tall->geometry().bottom(), kUpper.bottom()) << "capped to the upper monitor and scrolling";
}

TEST_F(PopupMenuX11Test, ASubmenuAtTheMonitorsRightEdgeOpensOnTheLeft) {
  MenuEntries entries{std::make_shared<MenuEntrySubMenu>("more", buttons(3))};
  PopupMenu* menu = openAt(entries, QPoint(kLower.right() - 60, 600));
  auto* row = static_cast<SubmenuRow*>(static_cast<QWidgetAction*>(menu->actions().at(0))->defaultWidget());
  QEnterEvent enter(QPointF(2, 2), QPointF(2, 2), row->mapToGlobal(QPointF(2, 2)));
  QCoreApplication::sendEvent(row, &enter);
  clock.advance(PopupMenuStyle::kSubmenuOpenDelay);
  ASSERT_TRUE(row->submenuOpen());
  PopupMenu* submenu = row->submenu();
  const int rowLeft = row->mapToGlobal(QPoint(0, 0)).x();
  EXPECT_EQ(submenu->geometry().right(), rowLeft - 1);
  EXPECT_EQ(submenu->y(), row->mapToGlobal(QPoint(0, 0)).y());
}

}  // namespace
}  // namespace vantor::ui
