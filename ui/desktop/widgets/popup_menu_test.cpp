// test-label: ui
// The pop-up menu on an offscreen platform with two stacked screens ("main", the primary one,
// below "upper"): placement table, fitting to the anchor's screen, the widest row's width,
// scrolling, the shadow, and the sub-menu's hover timing on the manual clock, Escape and dismissal;
// then the same body placed in a page.
#include "ui/desktop/widgets/popup_menu.h"

#include <QApplication>
#include <QEnterEvent>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QScreen>
#include <QVBoxLayout>
#include <QWheelEvent>
#include <QWidgetAction>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/fixtures/qt_application.h"
#include "tests/fixtures/qt_mouse.h"
#include "tests/fixtures/ui_testkit.h"
#include "ui/desktop/widgets/menu_entries.h"
#include "ui/models/native_model/window_context.h"

namespace vantor::ui {
namespace {

// The two screens share one global coordinate space: "upper" covers y 0 to 479 and "main" y 480 to
// 959. A menu fitted to the wrong screen therefore ends up at a plainly different y.
const QRect kMain(0, 480, 800, 480);
const QRect kUpper(0, 0, 800, 480);

// One row of the placement table; `name` is printed when that row fails.
struct FitCase {
  const char* name;
  MenuPlacement placement;
  QSize size;
  QRect screen;
  QPoint expected;
};

// Checks the placement arithmetic on plain rectangles, without opening any window.
TEST(FitMenuTest, PlacesFlipsAndPushesBack) {
  const QRect screen(0, 0, 800, 600);
  // The anchor is this row shifted by its own width, so it starts at x 750. A 200 px menu would
  // end at 950, past the screen's 800, so it flips to end where the row begins: 600 - 200 = 400.
  const QRect nearRight(600, 100, 150, 20);
  // The anchor starts at 700, where 300 px do not fit. Left of the row would be 100 - 300 = -200,
  // off the screen as well, so the menu is pushed back to x 0 and covers part of the row.
  const QRect wide(100, 100, 600, 20);
  // A placement with a second rectangle, the row, may flip to that row's other side; without one
  // the menu is pushed back, as 700 + 200 = 900 becomes 800 - 200 = 600. Right to left, the right
  // edges meet: an anchor from 200 to 300 and a width of 150 give x 150.
  const std::vector<FitCase> cases = {
      {"fits where anchored", {QRect(100, 100, 0, 0)}, {200, 100}, screen, {100, 100}},
      {"sub-menu beside its row", {QRect(300, 100, 150, 20).translated(150, 0), QRect(300, 100, 150, 20)}, {200, 100},
       screen, {450, 100}},
      {"sub-menu flips to the row's left", {nearRight.translated(150, 0), nearRight}, {200, 100}, screen, {400, 100}},
      {"flipped and still too wide: pushed back", {wide.translated(600, 0), wide}, {300, 100}, screen, {0, 100}},
      {"a top-level menu is pushed, not flipped", {QRect(700, 100, 0, 0)}, {200, 100}, screen, {600, 100}},
      {"tall: moved up to the bottom edge", {QRect(100, 500, 0, 0)}, {200, 300}, screen, {100, 300}},
      {"above the screen: its top edge", {QRect(100, -50, 0, 0)}, {200, 100}, screen, {100, 0}},
      {"right to left: right edges meet", {QRect(200, 100, 100, 20), {}, Qt::RightToLeft}, {150, 100}, screen,
       {150, 100}},
      {"right to left, pushed inside", {QRect(50, 100, 0, 0), {}, Qt::RightToLeft}, {150, 100}, screen, {0, 100}},
      {"an upper screen's own top edge", {QRect(100, -500, 0, 0)}, {200, 100}, QRect(0, -480, 800, 480),
       {100, -480}},
  };
  for (const FitCase& c : cases) {
    EXPECT_EQ(fitMenu(c.placement, c.size, c.screen), c.expected) << c.name;
  }
}

class PopupMenuTest : public ::testing::Test {
 protected:
  // Fixtures derived from this one inherit the call and gtest makes it once per suite, so
  // `qt_application` is asked for the same application several times in one process.
  static void SetUpTestSuite() {
    testkit::qt_application(testkit::offscreenWithScreens({{"main", kMain}, {"upper", kUpper}}).c_str());
  }
  void SetUp() override {
    top.setStyleSheet(theme().styleSheet);
    // 600 by 280 at the main screen's top left.
    top.setGeometry(kMain.adjusted(0, 0, -200, -200));
    top.show();
  }
  // Runs while `top`, `context` and `clock` are still alive, so menus left open by a test, a
  // failed one included, close before the objects they were given go away.
  void TearDown() override {
    while (QWidget* popup = QApplication::activePopupWidget()) popup->close();
    // Objects released with `deleteLater` wait for an event loop, which these tests do not run;
    // sending the deferred deletes here keeps them from leaking into the next test.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }

  const AppTheme& theme() { return MyTheme::of(context).lightTheme(); }

  // The entries do nothing when chosen and leave `dismissOnClicked` at its default, which keeps
  // the menu open.
  static MenuEntries buttons(const std::vector<QString>& labels) {
    MenuEntries entries;
    for (const QString& label : labels) entries.push_back(std::make_shared<MenuEntryButton>(MenuEntryButton::text(label), [] {}));
    return entries;
  }

  // Counts dismissals of the menu it opens, not of that menu's sub-menus: those are created later
  // and are not connected here.
  PopupMenu* open(const MenuEntries& entries, MenuPlacement placement) {
    PopupMenu* menu = showMenu(clock, theme(), &top, entries, {}, placement);
    QObject::connect(menu, &PopupMenu::dismissed, [this] { ++dismissals; });
    return menu;
  }
  // A default QSize is invalid, so the anchor has a position but no area, and the menu's top left
  // lands on `at` when it fits.
  PopupMenu* openAt(const MenuEntries& entries, QPoint at) { return open(entries, {QRect(at, QSize())}); }

  // The casts are unchecked: `index` must name an action that carries a row widget, and callers
  // cast the result on to the row type they put there.
  static QWidget* row(QMenu* menu, int index) {
    return static_cast<QWidgetAction*>(menu->actions().at(index))->defaultWidget();
  }
  static QRect globalRect(QWidget* widget) { return {widget->mapToGlobal(QPoint(0, 0)), widget->size()}; }
  // Sends the event straight to the widget, so hovering does not depend on where the platform's
  // real pointer is.
  static void enter(QWidget* widget) {
    QEnterEvent event(QPointF(2, 2), QPointF(2, 2), widget->mapToGlobal(QPointF(2, 2)));
    QCoreApplication::sendEvent(widget, &event);
  }
  static void leave(QWidget* widget) {
    QEvent event(QEvent::Leave);
    QCoreApplication::sendEvent(widget, &event);
  }
  // The pointer at `global` as an open menu sees it.
  static void moveOn(QWidget* menu, QPoint global) {
    // While a popup is open it receives the mouse events for the whole application, even those
    // over other widgets. `menu` must therefore be the topmost popup, and the mapped position may
    // lie outside it or be negative.
    testkit::mouse(*menu, QEvent::MouseMove, menu->mapFromGlobal(QPointF(global)), Qt::NoButton);
  }

  // Declared before `context`, which keeps its address. Members are destroyed in reverse order, so
  // `top` goes first and the clock last.
  testkit::ManualUiClock clock;
  WindowContext context{0, AppType::kMain, {}, bridge::processSymbols(), &clock};
  QWidget top;
  int dismissals = 0;
};

TEST_F(PopupMenuTest, IsAsWideAsItsWidestRowWithTwentyPixelRowsInsideEightPixelPadding) {
  PopupMenu* menu = openAt(buttons({"a", "a much longer label than the other"}), kMain.topLeft() + QPoint(100, 100));
  ASSERT_TRUE(menu->isVisible());
  // The panel's frame width belongs to the style, so the expected sizes are built from it instead
  // of a fixed number.
  const int frame = menu->style()->pixelMetric(QStyle::PM_MenuPanelWidth, nullptr, menu);
  QWidget* shortRow = row(menu, 0);
  QWidget* longRow = row(menu, 1);
  EXPECT_EQ(shortRow->height(), 20);
  EXPECT_EQ(longRow->height(), 20);
  EXPECT_EQ(shortRow->y(), frame + 8);
  // The 8 px padding is above and below the rows only; sideways just the frame is added to the
  // widest row.
  EXPECT_EQ(menu->width(), longRow->sizeHint().width() + 2 * frame);
  EXPECT_EQ(shortRow->width(), longRow->width()) << "every row spans the menu";
  // Two rows and the padding make 40 + 16 = 56 px, plus the frame twice.
  EXPECT_EQ(menu->height(), 2 * 20 + 2 * (8 + frame));
  EXPECT_EQ(menu->pos(), kMain.topLeft() + QPoint(100, 100));
}

TEST_F(PopupMenuTest, StaysOnTheScreenOfItsAnchor) {
  // The screens come in the order the fixture named them, so index 1 is "upper" although it lies
  // above the primary one.
  QScreen* upper = QGuiApplication::screens().at(1);
  ASSERT_EQ(upper->geometry(), kUpper);
  // Near the upper screen's bottom: moved up to it, not onto the main screen below.
  PopupMenu* low = openAt(buttons({"one", "two", "three"}), QPoint(100, 470));
  // Three rows need at least 3 * 20 + 16 = 76 px, and from y 470 only 10 are left on this screen.
  EXPECT_EQ(low->geometry().bottom() + 1, kUpper.bottom() + 1);
  low->close();
  // Above the upper screen: to its top edge, not to the main one's.
  PopupMenu* high = openAt(buttons({"one"}), QPoint(100, -30));
  EXPECT_EQ(high->y(), kUpper.top());
  high->close();
  // Right to left: the menu's right edge at the anchor's.
  PopupMenu* rtl = open(buttons({"one"}), {QRect(QPoint(300, 600), QSize(100, 20)), {}, Qt::RightToLeft});
  // `right()` is the last pixel inside: an anchor at x 300 with a width of 100 ends at 399. The
  // menu's top is the anchor's top, not its bottom.
  EXPECT_EQ(rtl->geometry().right(), 399);
  EXPECT_EQ(rtl->y(), 600);
}

// Sixty rows of 20 px need 1200 px, far more than the screen's 480, so moving the menu up cannot
// be enough.
TEST_F(PopupMenuTest, AMenuTallerThanItsScreenIsCappedAndScrolls) {
  std::vector<QString> labels;
  for (int i = 0; i < 60; ++i) labels.push_back(QString("row %1").arg(i));
  PopupMenu* menu = openAt(buttons(labels), kMain.topLeft() + QPoint(100, 300));
  EXPECT_LE(menu->height(), kMain.height());
  EXPECT_GE(menu->y(), kMain.top());
  EXPECT_LE(menu->geometry().bottom(), kMain.bottom());
  // One column, the rows below the fold reached by scrolling.
  EXPECT_EQ(row(menu, 59)->x(), row(menu, 0)->x());
  const int firstBefore = row(menu, 0)->y();
  // A negative angle delta turns the wheel towards the user: the view goes down, so the first row
  // moves up and its y shrinks.
  QWheelEvent wheel(QPointF(20, 100), menu->mapToGlobal(QPointF(20, 100)), QPoint(), QPoint(0, -120), Qt::NoButton,
                    Qt::NoModifier, Qt::NoScrollPhase, false);
  QCoreApplication::sendEvent(menu, &wheel);
  EXPECT_LT(row(menu, 0)->y(), firstBefore);
}

// A menu of "one", "more" and "three", where "more" opens a sub-menu with the single row "inner".
// `order` records which callbacks ran and in what sequence.
class SubmenuTest : public PopupMenuTest {
 protected:
  void SetUp() override {
    PopupMenuTest::SetUp();
    auto inner = std::make_shared<MenuEntryButton>(MenuEntryButton::text("inner"), [this] { order.push_back("action"); });
    inner->dismissOnClicked = true;
    // Notes whether the outer menu was still visible at that moment, so a callback that ran before
    // the menus closed would show up as different text in `order`.
    inner->onDismissed = [this] {
      order.push_back(menu && menu->isVisible() ? "dismissed while shown" : "dismissed");
    };
    MenuEntries entries = buttons({"one"});
    entries.push_back(std::make_shared<MenuEntrySubMenu>("more", MenuEntries{inner}));
    entries.push_back(buttons({"three"}).front());
    menu = openAt(entries, kMain.topLeft() + QPoint(100, 100));
    // Index 1 because "more" is the second entry.
    more = static_cast<SubmenuRow*>(row(menu, 1));
  }
  // Leaves the sub-menu open and on top, which is why the tests send later pointer events to it
  // and not to the outer menu.
  void openByHover() {
    enter(more);
    clock.advance(Millis(200));
    ASSERT_TRUE(more->submenuOpen());
  }

  PopupMenu* menu = nullptr;
  SubmenuRow* more = nullptr;
  std::vector<std::string> order;
};

TEST_F(SubmenuTest, OpensAfter200MsOfHoverBesideItsRow) {
  enter(more);
  // Stops 1 ms short of the delay, so that the next step of 1 ms pins the limit at exactly 200.
  clock.advance(Millis(199));
  EXPECT_FALSE(more->submenuOpen());
  clock.advance(Millis(1));
  ASSERT_TRUE(more->submenuOpen());
  const QRect rowRect = globalRect(more);
  // `right()` is the row's last pixel, so adding 1 puts the sub-menu directly beside the row with
  // neither gap nor overlap.
  EXPECT_EQ(more->submenu()->pos(), QPoint(rowRect.right() + 1, rowRect.top()));
  EXPECT_EQ(QApplication::activePopupWidget(), more->submenu());
}

TEST_F(SubmenuTest, LeavingWithin200MsOpensNothing) {
  enter(more);
  clock.advance(Millis(150));
  leave(more);
  // Runs well past the 200 ms mark: leaving must have cancelled the pending opening, not merely
  // delayed it.
  clock.advance(Millis(1000));
  EXPECT_FALSE(more->submenuOpen());
}

TEST_F(SubmenuTest, RestingOnAnotherRowFor400MsClosesIt) {
  openByHover();
  PopupMenu* submenu = more->submenu();
  // Sent to the sub-menu, as the topmost popup, with a position over the outer menu's third row.
  moveOn(submenu, globalRect(row(menu, 2)).center());
  clock.advance(Millis(399));
  EXPECT_TRUE(more->submenuOpen());
  // Further moves over the parent keep the first deadline.
  moveOn(submenu, globalRect(row(menu, 0)).center());
  clock.advance(Millis(1));
  EXPECT_FALSE(more->submenuOpen());
  EXPECT_TRUE(menu->isVisible());
}

TEST_F(PopupMenuTest, RestingOnASiblingSubmenuRowOpensItsOwnAfterTheFirstCloses) {
  auto sibling = std::make_shared<MenuEntrySubMenu>("other", buttons({"x"}));
  PopupMenu* menu = openAt({std::make_shared<MenuEntrySubMenu>("first", buttons({"y"})), sibling},
                           kMain.topLeft() + QPoint(100, 100));
  auto* first = static_cast<SubmenuRow*>(row(menu, 0));
  auto* other = static_cast<SubmenuRow*>(row(menu, 1));
  enter(first);
  clock.advance(Millis(200));
  ASSERT_TRUE(first->submenuOpen());
  // The only pointer event in this sequence after the first sub-menu opened: 400 ms later that one
  // closes, and after 200 ms more, at 600, the sibling opens without another move.
  moveOn(first->submenu(), globalRect(other).center());
  clock.advance(Millis(400));
  EXPECT_FALSE(first->submenuOpen());
  // Closing the first sub-menu starts the sibling's own hover delay; it does not open the sibling
  // in the same step.
  EXPECT_FALSE(other->submenuOpen());
  clock.advance(Millis(200));
  EXPECT_TRUE(other->submenuOpen());
}

TEST_F(SubmenuTest, CrossingOtherRowsIntoTheSubmenuKeepsItOpen) {
  openByHover();
  PopupMenu* submenu = more->submenu();
  moveOn(submenu, globalRect(row(menu, 2)).center());
  // 300 of the 400 ms have passed, so the closing is still pending when the pointer reaches the
  // sub-menu. The 1000 ms that follow show that arriving there cancelled it.
  clock.advance(Millis(300));
  moveOn(submenu, globalRect(submenu).center());
  clock.advance(Millis(1000));
  EXPECT_TRUE(more->submenuOpen());
}

TEST_F(SubmenuTest, PressingAnotherRowClosesItAtOnce) {
  openByHover();
  PopupMenu* submenu = more->submenu();
  const QPoint at = globalRect(row(menu, 2)).center();
  // A press without a release and without advancing the clock: the closing waits for neither.
  testkit::mouse(*submenu, QEvent::MouseButtonPress, submenu->mapFromGlobal(QPointF(at)), Qt::LeftButton);
  EXPECT_FALSE(more->submenuOpen());
  EXPECT_TRUE(menu->isVisible());
}

TEST_F(SubmenuTest, EscapeInsideClosesTheSubmenuAndTheMenu) {
  openByHover();
  QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
  // The key goes to the sub-menu, yet the outer menu closes too and reports a single dismissal.
  QCoreApplication::sendEvent(more->submenu(), &escape);
  EXPECT_FALSE(more->submenuOpen());
  EXPECT_FALSE(menu->isVisible());
  EXPECT_EQ(dismissals, 1);
}

TEST_F(SubmenuTest, ARowInsideClosesBothOnceThenRunsOnDismissedAndItsAction) {
  // The row is kept as a pointer and clicked again after the menus have closed, so closing must
  // not delete the rows at once.
  openByHover();
  QWidget* inner = row(more->submenu(), 0);
  testkit::click(*inner, QPointF(5, 5));
  EXPECT_FALSE(more->submenuOpen());
  EXPECT_FALSE(menu->isVisible());
  EXPECT_EQ(dismissals, 1);
  // Plain "dismissed" means the outer menu was already hidden when `onDismissed` ran; the action
  // comes after it.
  EXPECT_EQ(order, (std::vector<std::string>{"dismissed", "action"}));
  // A second click on the row of a closed menu closes nothing again.
  testkit::click(*inner, QPointF(5, 5));
  EXPECT_EQ(dismissals, 1);
}

TEST_F(SubmenuTest, TheKeyboardMovesOverRowsOpensTheSubmenuAndChoosesInIt) {
  auto press = [](QWidget* target, int key) {
    QKeyEvent event(QEvent::KeyPress, key, Qt::NoModifier);
    QCoreApplication::sendEvent(target, &event);
  };
  // The first Down lands on row 0 and the second on row 1, since no row is active when the menu
  // opens.
  press(menu, Qt::Key_Down);
  press(menu, Qt::Key_Down);
  ASSERT_EQ(menu->activeAction(), menu->actions().at(1));
  // A focused sub-menu row is tinted at 0.08, a focused button row at 0.1. The tolerance is there
  // because QColor stores alpha as an integer.
  EXPECT_NEAR(more->highlight().alphaF(), 0.08, 0.001) << "the focused sub-menu row";
  EXPECT_EQ(static_cast<MenuRow*>(row(menu, 0))->highlight(), QColor(Qt::transparent));
  // Opens the sub-menu without the clock moving: the hover delay does not apply to the keyboard.
  press(menu, Qt::Key_Right);
  ASSERT_TRUE(more->submenuOpen());
  PopupMenu* submenu = more->submenu();
  press(submenu, Qt::Key_Down);
  press(submenu, Qt::Key_Return);
  EXPECT_FALSE(menu->isVisible());
  EXPECT_EQ(dismissals, 1);
  EXPECT_EQ(order, (std::vector<std::string>{"dismissed", "action"}));
}

TEST_F(PopupMenuTest, ReturnOnARowThatKeepsTheMenuRunsItAndKeepsTheMenu) {
  int runs = 0;
  PopupMenu* menu = openAt({std::make_shared<MenuEntryButton>(MenuEntryButton::text("again"), [&] { ++runs; })},
                           kMain.topLeft() + QPoint(100, 100));
  QKeyEvent down(QEvent::KeyPress, Qt::Key_Down, Qt::NoModifier);
  QCoreApplication::sendEvent(menu, &down);
  EXPECT_NEAR(static_cast<MenuRow*>(row(menu, 0))->highlight().alphaF(), 0.1, 0.001) << "focused";
  QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
  QCoreApplication::sendEvent(menu, &enter);
  // Return runs the action once, and with `dismissOnClicked` left unset the menu stays.
  EXPECT_EQ(runs, 1);
  EXPECT_TRUE(menu->isVisible());
}

TEST_F(PopupMenuTest, DisabledOrEmptySubmenusNeverOpen) {
  auto disabled = std::make_shared<MenuEntrySubMenu>("disabled", buttons({"x"}));
  // The flag is shared with the test, which flips it later while the menu is open.
  disabled->enabled = std::make_shared<Observable<bool>>(false);
  auto empty = std::make_shared<MenuEntrySubMenu>("empty", MenuEntries{});
  PopupMenu* menu = openAt({disabled, empty}, kMain.topLeft() + QPoint(100, 100));
  for (int i = 0; i < 2; ++i) {
    auto* sub = static_cast<SubmenuRow*>(row(menu, i));
    enter(sub);
    // Hovers well beyond the 200 ms delay and then clicks, so both ways of opening are tried on
    // each row.
    clock.advance(Millis(500));
    testkit::click(*sub, QPointF(5, 5));
    EXPECT_FALSE(sub->submenuOpen()) << i;
  }
  EXPECT_TRUE(empty->enabled && empty->enabled->value()) << "no flag given: enabled";
  // Enabled later, the same row opens by press.
  disabled->enabled->set(true);
  auto* first = static_cast<SubmenuRow*>(row(menu, 0));
  testkit::click(*first, QPointF(5, 5));
  EXPECT_TRUE(first->submenuOpen());
}

TEST_F(PopupMenuTest, CastsItsShadowBelowItWhileShownLeavingItsGeometryAlone) {
  PopupMenu* menu = openAt(buttons({"one", "two"}), kMain.topLeft() + QPoint(100, 100));
  // The panel alone is the menu's window. The shadow is a separate widget, so it must not widen
  // this rectangle.
  const QRect panel = menu->geometry();
  EXPECT_EQ(panel.topLeft(), kMain.topLeft() + QPoint(100, 100));
  EXPECT_EQ(menu->accessibleName(), "Popup menu");
  QWidget* shadow = menu->shadow();
  ASSERT_NE(shadow, nullptr) << "offscreen windows are see-through";
  ASSERT_TRUE(shadow->isVisible());
  EXPECT_EQ(QApplication::activePopupWidget(), menu) << "the menu keeps the pointer and the keys";
  // Elevation 8: the panel lowered by 4, fading out over 8 px around it.
  EXPECT_EQ(shadow->geometry(), panel.translated(0, 4).adjusted(-8, -8, 8, 8));
  const QImage image = shadow->grab().toImage();
  // Two pixel rows below the panel at mid-width, turned from global coordinates into those of the
  // grabbed image. For a panel of height h this is image row h + 5 of h + 16, so the sample 8 px
  // further down is still inside.
  const QPoint belowPanel = panel.bottomLeft() + QPoint(panel.width() / 2, 2) - shadow->pos();
  const QPoint farCorner = QPoint(shadow->width() - 1, shadow->height() - 1);
  EXPECT_GT(qAlpha(image.pixel(belowPanel)), 30) << "dark just below the panel";
  EXPECT_EQ(qAlpha(image.pixel(farCorner)), 0) << "clear at the shadow's rounded corner";
  EXPECT_GT(qAlpha(image.pixel(belowPanel)), qAlpha(image.pixel(belowPanel + QPoint(0, 8)))) << "fading outwards";

  // The shadow follows a changed elevation while shown: it drops by half the elevation and spreads
  // by the whole, here 1 and 2 px.
  menu->setElevation(2);
  EXPECT_EQ(shadow->geometry(), panel.translated(0, 1).adjusted(-2, -2, 2, 2));
  menu->close();
  EXPECT_FALSE(shadow->isVisible());
}

TEST_F(SubmenuTest, ASubmenuHasItsOwnShadowAndNoNameOfItsOwn) {
  openByHover();
  PopupMenu* submenu = more->submenu();
  ASSERT_NE(submenu->shadow(), nullptr);
  EXPECT_TRUE(submenu->shadow()->isVisible());
  EXPECT_EQ(submenu->shadow()->geometry(), submenu->geometry().translated(0, 4).adjusted(-8, -8, 8, 8));
  // "Popup menu" names the outermost menu; a sub-menu is announced through the label of the row
  // that opens it.
  EXPECT_TRUE(submenu->accessibleName().isEmpty());
  EXPECT_EQ(more->accessibleName(), "more");
  EXPECT_EQ(row(menu, 0)->accessibleName(), "one");
}

// A page holding a menu body between two other widgets.
class PageMenuTest : public PopupMenuTest {
 protected:
  // The base class has already shown `top`, so the page is filled while visible. The layout makes
  // `top` the owner of the body.
  void SetUp() override {
    PopupMenuTest::SetUp();
    auto* layout = new QVBoxLayout(&top);
    layout->addWidget(new QWidget);
    body = PopupMenu::placedInPage(clock, theme(), &top);
    // Left alignment keeps the body at its own width; otherwise the column would stretch it across
    // the page.
    layout->addWidget(body, 0, Qt::AlignLeft);
    layout->addStretch();
    auto stay = std::make_shared<MenuEntryButton>(MenuEntryButton::text("stay"), [this] { order.push_back("stay"); });
    auto leave = std::make_shared<MenuEntryButton>(MenuEntryButton::text("a longer row that dismisses"),
                                                   [this] { order.push_back("leave"); });
    leave->dismissOnClicked = true;
    leave->onDismissed = [this] { order.push_back("dismissed"); };
    auto inner =
        std::make_shared<MenuEntryButton>(MenuEntryButton::text("inner"), [this] { order.push_back("inner"); });
    inner->dismissOnClicked = true;
    buildEntries(*body, {stay, leave, std::make_shared<MenuEntrySubMenu>("more", MenuEntries{inner})}, {});
    // Widgets added to a visible parent are shown and laid out through posted events, so sizes and
    // visibility are settled only after this.
    QApplication::processEvents();
  }

  PopupMenu* body = nullptr;
  std::vector<std::string> order;
};

TEST_F(PageMenuTest, IsLaidOutInThePageLikeAMenu) {
  EXPECT_FALSE(body->isWindow());
  ASSERT_TRUE(body->isVisible());
  // The body is a child widget and not a window of its own, so it casts no shadow.
  EXPECT_EQ(body->shadow(), nullptr);
  EXPECT_TRUE(body->accessibleName().isEmpty());
  EXPECT_EQ(body->parentWidget(), &top);
  const int frame = body->style()->pixelMetric(QStyle::PM_MenuPanelWidth, nullptr, body);
  const std::vector<QSize> sizes = body->rowSizes();
  ASSERT_EQ(sizes.size(), 3u);
  for (const QSize& size : sizes) {
    EXPECT_EQ(size.height(), 20);
    EXPECT_EQ(size.width(), row(body, 1)->sizeHint().width()) << "every row as wide as the widest";
  }
  EXPECT_EQ(row(body, 0)->y(), frame + 8);
  // Three rows give 60 + 16 = 76 px plus the frame twice, the same sum as for a popup.
  EXPECT_EQ(body->size(), QSize(sizes[1].width() + 2 * frame, 3 * 20 + 2 * (8 + frame)));
}

TEST_F(PageMenuTest, ItsRowsAnswerAndNothingInItClosesIt) {
  testkit::click(*row(body, 0), QPointF(5, 5));
  testkit::click(*row(body, 1), QPointF(5, 5));
  // The second row asks to dismiss. Nothing closes, but its `onDismissed` still runs before its
  // action.
  EXPECT_EQ(order, (std::vector<std::string>{"stay", "dismissed", "leave"}));
  // A click on the padding, and Escape, are the page's.
  testkit::click(*body, QPointF(body->width() / 2, 2));
  QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
  QCoreApplication::sendEvent(body, &escape);
  EXPECT_TRUE(body->isVisible());
  EXPECT_EQ(dismissals, 0);
}

TEST_F(PageMenuTest, ASubmenuOpensBesideItsRowAndItsRowClosesOnlyTheSubmenu) {
  auto* more = static_cast<SubmenuRow*>(row(body, 2));
  enter(more);
  clock.advance(Millis(200));
  ASSERT_TRUE(more->submenuOpen());
  const QRect rowRect = globalRect(more);
  EXPECT_EQ(more->submenu()->pos(), QPoint(rowRect.right() + 1, rowRect.top()));
  // The pointer resting on another row of the body closes it.
  moveOn(more->submenu(), globalRect(row(body, 0)).center());
  clock.advance(Millis(400));
  EXPECT_FALSE(more->submenuOpen());
  // A click opens the sub-menu at once, without the hover delay.
  testkit::click(*more, QPointF(5, 5));
  ASSERT_TRUE(more->submenuOpen());
  testkit::click(*row(more->submenu(), 0), QPointF(5, 5));
  EXPECT_FALSE(more->submenuOpen());
  EXPECT_TRUE(body->isVisible());
  // "inner" has no `onDismissed` here, so its action is the one entry recorded.
  EXPECT_EQ(order, std::vector<std::string>{"inner"});
}

}  // namespace
}  // namespace vantor::ui
