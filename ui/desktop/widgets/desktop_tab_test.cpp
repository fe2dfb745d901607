// test-label: ui
#include "ui/desktop/widgets/desktop_tab.h"

#include "tests/fixtures/qt_application.h"
#include "tests/fixtures/qt_mouse.h"
#include "tests/fixtures/ui_fake_core_loop.h"
#include "tests/fixtures/ui_shell_fixtures.h"
#include "tests/fixtures/ui_shown_text.h"
#include "tests/fixtures/ui_testkit.h"
#include "ui/common/curves.h"
#include "ui/common/widgets/images.h"
#include "ui/desktop/widgets/action_icon.h"
#include "ui/models/state_model.h"

#include <QEnterEvent>
#include <QLabel>
#include <QMenu>
#include <QScrollArea>
#include <QScrollBar>
#include <QStackedWidget>
#include <QToolButton>
#include <QVBoxLayout>
#include <QWheelEvent>
#include <QWidgetAction>

#include <gtest/gtest.h>

#include <set>

namespace vantor::ui {
namespace {

// A window holding a tab bar on a manual clock.
struct Window {
  explicit Window(DesktopTabType type, DesktopTabOptions options = {}, int width = 800)
      : controller(type, clock), bar(new DesktopTab(controller, state, clock, frames, 500, std::move(options))) {
    top.resize(width, 600);
    auto* fill = new QVBoxLayout(&top);
    fill->setContentsMargins(0, 0, 0, 0);
    fill->addWidget(bar);
    top.show();
  }
  QApplication& qt = testkit::qt_application();
  testkit::ManualUiClock clock;
  FrameScheduler frames{clock};
  StateGlobal state{0, nullptr, nullptr};
  DesktopTabController controller;
  QWidget top;
  DesktopTab* bar;
};

TEST(DesktopTabTest, APeerTabIsLabelledByItsAliasAndHost) {
  namespace fake = vantor::testing::fake_core;
  WindowContext context{0, AppType::kMain, {}};
  bridge::Bridge& bridge = testkit::freshBridge(context);
  fake::scriptSync("wire_main_get_peer_sync", fake::list({{std::string(R"({"info":{"hostname":"Box"}})")}, {true}}));
  fake::scriptSyncFor("wire_main_get_peer_option_sync", {"123", "alias"},
                      fake::list({{std::string("office")}, {true}}));
  EXPECT_EQ(DesktopTab::tablabelGetter(bridge, "123"), "office@Box");
  // No alias, or none the core can tell: the ID.
  EXPECT_EQ(DesktopTab::tablabelGetter(bridge, "456"), "456@Box");
  fake::scriptSyncFor("wire_main_get_peer_option_sync", {"789", "alias"},
                      fake::list({{std::string("failed")}, {false}}));
  EXPECT_EQ(DesktopTab::tablabelGetter(bridge, "789"), "789@Box");
}

TEST(DesktopTabTest, ATabLabelThatLooksLikeMarkupShowsAsItIs) {
  Window w(DesktopTabType::kRemoteScreen);
  const QString label = "<img src=\"x.png\"><b>office</b>@Box";
  w.controller.add({.key = "123", .label = label, .page = new QWidget});
  w.controller.add({.key = "456", .label = "456@<i>Box</i>", .page = new QWidget});
  for (const char* markup : {"<img", "<b>", "<i>"}) {
    EXPECT_EQ(testkit::markupRenderedUnder(w.bar, markup).join("\n").toStdString(), "") << markup;
  }
  QLabel* shown = nullptr;
  for (auto* tabLabel : w.bar->findChildren<QLabel*>("tab_label")) {
    if (tabLabel->toolTip().contains("office")) shown = tabLabel;
  }
  ASSERT_NE(shown, nullptr);
  EXPECT_EQ(testkit::shownText(shown->toolTip()).toStdString(), label.toStdString());
}

TEST(DesktopTabTest, OneRightMenuAtATimeForAtMostFiveMinutes) {
  Window w(DesktopTabType::kRemoteScreen);
  QPointer<QMenu> first = new QMenu;
  first->addAction("one");
  w.bar->showRightMenu(first, {10, 10});
  QPointer<QMenu> second = new QMenu;
  second->addAction("two");
  w.bar->showRightMenu(second, {20, 20});
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_TRUE(first.isNull());
  ASSERT_FALSE(second.isNull());
  EXPECT_TRUE(second->isVisible());
  EXPECT_EQ(w.bar->rightMenu(), second.data());
  w.clock.advance(DesktopTab::kRightMenuLimit - Millis(1));
  EXPECT_TRUE(second->isVisible());
  w.clock.advance(Millis(1));
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_TRUE(second.isNull());
}

TEST(DesktopTabTest, AMainWindowWithOnlyHomeShowsNoStrip) {
  Window w(DesktopTabType::kMain);
  w.controller.add({.key = "Home", .label = "Home", .closable = false, .page = new QWidget});
  EXPECT_FALSE(w.bar->stripShown());
  QPointer<QWidget> settings = new QWidget;
  w.controller.add({.key = "Settings", .label = "Settings", .page = settings});
  EXPECT_TRUE(w.bar->stripShown());
  EXPECT_EQ(w.controller.selected(), 1);

  // The page follows the selection after its delay.
  EXPECT_NE(w.bar->pageArea()->currentWidget(), settings);
  w.clock.advance(DesktopTabController::kPageJumpDelay);
  EXPECT_EQ(w.bar->pageArea()->currentWidget(), settings);

  Window remote(DesktopTabType::kRemoteScreen);
  remote.controller.add({.key = "123", .label = "123", .page = new QWidget});
  EXPECT_TRUE(remote.bar->stripShown());
}

TEST(DesktopTabTest, ADoubleTapWithinTheCoresTimeTogglesMaximize) {
  Window w(DesktopTabType::kMain);
  EXPECT_FALSE(w.bar->tapMoveArea());
  w.clock.advance(Millis(200));
  EXPECT_TRUE(w.bar->tapMoveArea());
  EXPECT_TRUE(w.top.isMaximized());
  EXPECT_TRUE(w.state.maximized()());
  w.clock.advance(Millis(200));
  EXPECT_TRUE(w.bar->tapMoveArea());
  EXPECT_FALSE(w.top.isMaximized());
  EXPECT_FALSE(w.state.maximized()());
  w.clock.advance(Millis(500));
  EXPECT_FALSE(w.bar->tapMoveArea()) << "not within 500 ms";

  Window fixed(DesktopTabType::kRemoteScreen, {.showMaximize = false});
  fixed.bar->tapMoveArea();
  fixed.clock.advance(Millis(100));
  EXPECT_FALSE(fixed.bar->tapMoveArea());
  EXPECT_FALSE(fixed.top.isMaximized());
}

TEST(DesktopTabTest, FullScreenHidesTheBar) {
  Window w(DesktopTabType::kRemoteScreen);
  EXPECT_TRUE(w.bar->bar()->isVisible());
  w.state.setFullscreen(true);
  EXPECT_FALSE(w.bar->bar()->isVisible());
  w.state.setFullscreen(false);
  EXPECT_TRUE(w.bar->bar()->isVisible());
}

// Lays out what changed: the strip's tabs get their places.
void settle() {
  for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
}

// `count` tabs "peer 1" … with keys "k1" …, each about 60 px wide, in a window 320 px wide: the
// strip's viewport holds the first three or so.
void addTabs(Window& w, int count, std::function<void()> onClose = {}) {
  for (int i = 1; i <= count; ++i) {
    const QString n = QString::number(i);
    w.controller.add({.key = "k" + n, .label = "peer " + n, .onClose = onClose, .page = new QWidget});
  }
  w.controller.jumpTo(0);
  settle();
}

constexpr int kNarrow = 320;

PopupMenu* openDropDown(Window& w) {
  ActionIcon& button = *w.bar->tabDropDown();
  testkit::click(button, QPointF(5, 5));
  settle();
  return w.bar->tabDropDownMenu();
}

std::vector<QWidget*> rows(PopupMenu& menu) {
  std::vector<QWidget*> out;
  for (QAction* action : menu.actions()) out.push_back(static_cast<QWidgetAction*>(action)->defaultWidget());
  return out;
}

QStringList texts(PopupMenu& menu) {
  QStringList out;
  for (QWidget* row : rows(menu)) out.append(row->findChild<QLabel*>()->text());
  return out;
}

void enter(QWidget& widget) {
  QEnterEvent event(QPointF(2, 2), QPointF(2, 2), widget.mapToGlobal(QPointF(2, 2)));
  QCoreApplication::sendEvent(&widget, &event);
}

// What a tab draws itself, on nothing.
QImage drawnBy(QWidget& tab) {
  QImage image(tab.size(), QImage::Format_ARGB32);
  image.fill(Qt::transparent);
  tab.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
  return image;
}

TEST(DesktopTabTest, TabsShowTheirStateInTheThemesColours) {
  for (bool dark : {false, true}) {
    SCOPED_TRACE(dark ? "dark" : "light");
    AppTheme theme;
    theme.tabbar = dark ? TabbarTheme::dark() : TabbarTheme::light();
    const TabbarTheme& colors = theme.tabbar;
    const QColor border(Qt::red);
    Window w(DesktopTabType::kRemoteScreen, {.selectedBorderColor = border, .theme = &theme}, 1200);
    QIcon icon(svgPixmap(":/assets/close.svg", QSize(18, 18)));
    for (int i = 1; i <= 4; ++i) {
      const QString n = QString::number(i);
      TabInfo tab{.key = "k" + n, .label = "peer " + n, .page = new QWidget};
      // Only the second has both icons.
      if (i <= 2) tab.selectedIcon = icon;
      if (i == 2) tab.unselectedIcon = icon;
      w.controller.add(std::move(tab));
    }
    w.controller.jumpTo(2);
    settle();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);  // the tabs built before
    const QList<QWidget*> tabs = w.bar->stripView()->widget()->findChildren<QWidget*>("tab", Qt::FindDirectChildrenOnly);
    ASSERT_EQ(tabs.size(), 4);

    for (int i = 0; i < 4; ++i) {
      SCOPED_TRACE(i);
      const bool selected = i == 2;
      QWidget& tab = *tabs[i];
      const QImage drawn = drawnBy(tab);
      auto* label = tab.findChild<QLabel*>("tab_label");
      ASSERT_NE(label, nullptr);
      EXPECT_EQ(label->palette().color(QPalette::WindowText),
                selected ? colors.selectedTextColor : colors.unSelectedTextColor);
      // The background and the bottom border only on the selected tab.
      EXPECT_EQ(drawn.pixelColor(2, 2).alpha(), selected ? colors.selectedTabBackgroundColor.alpha() : 0);
      EXPECT_EQ(drawn.pixelColor(2, tab.height() - 1), selected ? border : QColor(Qt::transparent));
      // A divider after each tab but the selected one and the one before it.
      const bool divider = i != 1 && i != 2;
      EXPECT_EQ(drawn.pixelColor(tab.width() - 1, tab.height() / 2) == colors.dividerColor, divider);
      EXPECT_EQ(tab.findChild<QLabel*>("tab_icon") != nullptr, i == 1) << "both icons or none";
    }
  }
}

TEST(DesktopTabTest, ATabThatLooksAsBeforeKeepsItsWidgetWhenTheTabsChange) {
  Window w(DesktopTabType::kRemoteScreen);
  const auto tabOf = [&w](const QString& label) -> QWidget* {
    for (QWidget* tab : w.bar->stripView()->widget()->findChildren<QWidget*>("tab", Qt::FindDirectChildrenOnly)) {
      auto* text = tab->findChild<QLabel*>("tab_label");
      if (text && text->text() == label) return tab;
    }
    return nullptr;
  };
  for (const QString key : {"a", "b", "c"}) w.controller.add({.key = key, .label = key, .page = new QWidget});
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  QPointer<QWidget> a = tabOf("a"), c = tabOf("c");
  ASSERT_TRUE(a && c);
  w.controller.add({.key = "d", .label = "d", .page = new QWidget});
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_EQ(tabOf("a"), a.data()) << "neither selected nor before the selection, then and now";
  EXPECT_TRUE(c.isNull()) << "no longer selected: drawn anew";
  ASSERT_TRUE(tabOf("d"));

  // The strip keeps the controller's order.
  w.controller.remove(0);
  w.controller.add({.key = "a", .label = "a", .page = new QWidget});
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  QLayout* strip = w.bar->stripView()->widget()->layout();
  std::vector<int> places;
  for (const QString label : {"b", "c", "d", "a"}) places.push_back(strip->indexOf(tabOf(label)));
  EXPECT_EQ(places, (std::vector<int>{0, 1, 2, 3}));
}

TEST(DesktopTabDropDownTest, ShowsForSessionWindowsWithHiddenTabs) {
  struct Case {
    const char* name;
    DesktopTabType type;
    int tabs;
    int width;
    bool shown;
  };
  const std::vector<Case> cases = {
      {"one tab", DesktopTabType::kRemoteScreen, 1, 120, false},
      {"a terminal window", DesktopTabType::kTerminal, 8, kNarrow, false},
      {"the main window", DesktopTabType::kMain, 8, kNarrow, false},
      {"all tabs visible", DesktopTabType::kRemoteScreen, 3, 1200, false},
      {"remote desktop, hidden tabs", DesktopTabType::kRemoteScreen, 8, kNarrow, true},
      {"file transfer", DesktopTabType::kFileTransfer, 8, kNarrow, true},
      {"camera view", DesktopTabType::kViewCamera, 8, kNarrow, true},
      {"port forward", DesktopTabType::kPortForward, 8, kNarrow, true},
      {"connection manager", DesktopTabType::kCm, 8, kNarrow, true},
  };
  for (const Case& c : cases) {
    Window w(c.type, {}, c.width);
    addTabs(w, c.tabs);
    EXPECT_EQ(w.bar->tabDropDown()->isVisible(), c.shown) << c.name;
    EXPECT_TRUE(w.bar->tabDropDown()->toolTip().isEmpty()) << c.name;
  }
}

TEST(DesktopTabDropDownTest, FollowsScrollingResizingAndTheTabs) {
  Window w(DesktopTabType::kRemoteScreen, {}, kNarrow);
  addTabs(w, 8);
  // The keys in the order they went out; compared as sets.
  const auto hiddenNow = [&w] {
    QStringList keys = w.bar->invisibleTabKeys()();
    keys.sort();
    return keys;
  };
  const QStringList hidden = hiddenNow();
  ASSERT_FALSE(hidden.isEmpty());
  EXPECT_FALSE(hidden.contains("k1"));
  EXPECT_TRUE(hidden.contains("k8"));

  // Scrolled to the end, the first tabs go out and the last come in.
  QScrollBar* scroll = w.bar->stripView()->horizontalScrollBar();
  scroll->setValue(scroll->maximum());
  settle();
  EXPECT_TRUE(w.bar->invisibleTabKeys()().contains("k1"));
  EXPECT_FALSE(w.bar->invisibleTabKeys()().contains("k8"));
  scroll->setValue(0);
  settle();
  EXPECT_EQ(hiddenNow(), hidden);

  // Wide enough for all: nothing hidden and no drop-down; narrow again, it returns.
  w.top.resize(1600, 600);
  settle();
  EXPECT_TRUE(w.bar->invisibleTabKeys()().isEmpty());
  EXPECT_FALSE(w.bar->tabDropDown()->isVisible());
  w.top.resize(kNarrow, 600);
  settle();
  EXPECT_EQ(hiddenNow(), hidden);
  EXPECT_TRUE(w.bar->tabDropDown()->isVisible());

  // Removed tabs leave the list; once the rest fit, the drop-down goes.
  while (w.controller.length() > 2) w.controller.remove(w.controller.length() - 1);
  settle();
  EXPECT_TRUE(w.bar->invisibleTabKeys()().isEmpty());
  EXPECT_FALSE(w.bar->tabDropDown()->isVisible());
}

TEST(DesktopTabDropDownTest, ListsHiddenTabsInTabOrderAtThePress) {
  Window w(DesktopTabType::kRemoteScreen, {}, kNarrow);
  addTabs(w, 8);
  // Scrolled half-way, the first tab goes out after the last: the keys are out of tab order.
  QScrollBar* scroll = w.bar->stripView()->horizontalScrollBar();
  scroll->setValue(scroll->maximum() / 2);
  settle();
  const QStringList keys = w.bar->invisibleTabKeys()();
  ASSERT_TRUE(keys.contains("k1"));
  ASSERT_GT(keys.indexOf("k1"), keys.indexOf("k8"));

  PopupMenu* menu = openDropDown(w);
  ASSERT_NE(menu, nullptr);
  EXPECT_TRUE(menu->isVisible());
  EXPECT_EQ(menu->geometry().topLeft(), w.bar->tabDropDown()->mapToGlobal(QPoint(5, 5)));
  QStringList expected;
  for (int i = 1; i <= 8; ++i) {
    if (keys.contains("k" + QString::number(i))) expected.append(QString("%1. peer %1").arg(i));
  }
  EXPECT_EQ(texts(*menu), expected);
  for (QWidget* row : rows(*menu)) EXPECT_EQ(row->height(), DesktopTab::kDropDownRowHeight);

  Window peers(DesktopTabType::kRemoteScreen, {.labelGetter = [](const QString& id) { return "office@" + id; }},
               kNarrow);
  addTabs(peers, 8);
  PopupMenu* peerMenu = openDropDown(peers);
  ASSERT_NE(peerMenu, nullptr);
  const QStringList peerTexts = texts(*peerMenu);
  ASSERT_FALSE(peerTexts.isEmpty());
  for (const QString& text : peerTexts) {
    const QString n = text.section('.', 0, 0);
    EXPECT_EQ(text, n + ". office@peer " + n);
  }
}

TEST(DesktopTabDropDownTest, ALabelThatLooksLikeMarkupShowsAsItIs) {
  Window w(DesktopTabType::kRemoteScreen, {}, kNarrow);
  for (int i = 1; i <= 8; ++i) {
    const QString n = QString::number(i);
    w.controller.add({.key = "k" + n, .label = "<b>office</b>@Box" + n, .page = new QWidget});
  }
  w.controller.jumpTo(0);
  settle();
  PopupMenu* menu = openDropDown(w);
  ASSERT_NE(menu, nullptr);
  ASSERT_FALSE(texts(*menu).isEmpty());
  EXPECT_TRUE(texts(*menu).back().endsWith(". <b>office</b>@Box8")) << texts(*menu).join(" | ").toStdString();
  EXPECT_EQ(testkit::markupRenderedUnder(menu, "<b>").join("\n").toStdString(), "");
}

TEST(DesktopTabDropDownTest, AClickSelectsTheTabAndClosesTheMenu) {
  Window w(DesktopTabType::kRemoteScreen, {}, kNarrow);
  addTabs(w, 8);
  QPointer<PopupMenu> menu = openDropDown(w);
  ASSERT_FALSE(menu.isNull());
  QWidget* last = rows(*menu).back();
  testkit::click(*last, QPointF(10, 10));
  EXPECT_EQ(w.controller.selected(), 7);
  EXPECT_FALSE(menu->isVisible());
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_TRUE(menu.isNull());
  // With the page, the strip brings the tab into view.
  settle();
  w.clock.advance(DesktopTabController::kPageJumpDelay + StripScrollController::kScrollDuration +
                  FrameScheduler::kFrameInterval);
  settle();
  EXPECT_FALSE(w.bar->invisibleTabKeys()().contains("k8"));
}

TEST(DesktopTabDropDownTest, TheCloseIconRunsOnCloseAndClosesTheMenu) {
  Window plain(DesktopTabType::kRemoteScreen, {}, kNarrow);
  addTabs(plain, 8);
  PopupMenu* noClose = openDropDown(plain);
  ASSERT_NE(noClose, nullptr);
  QWidget* plainRow = rows(*noClose).front();
  enter(*plainRow);
  EXPECT_EQ(plainRow->findChild<QToolButton*>(), nullptr) << "no onClose, no close icon";

  int closed = 0;
  Window w(DesktopTabType::kRemoteScreen, {}, kNarrow);
  addTabs(w, 8, [&closed] { ++closed; });
  QPointer<PopupMenu> menu = openDropDown(w);
  ASSERT_FALSE(menu.isNull());
  QWidget* row = rows(*menu).front();
  auto* icon = row->findChild<QToolButton*>();
  ASSERT_NE(icon, nullptr);
  EXPECT_FALSE(icon->isVisible()) << "only while hovered";
  enter(*row);
  EXPECT_TRUE(icon->isVisible());
  const auto centre = [icon] { return icon->icon().pixmap(icon->iconSize()).toImage().pixelColor(8, 8); };
  EXPECT_NE(centre(), QColor(Qt::red));
  enter(*icon);
  EXPECT_EQ(centre(), QColor(Qt::red));

  testkit::click(*icon, QPointF(5, 5));
  EXPECT_EQ(closed, 1);
  EXPECT_EQ(w.controller.selected(), 0) << "the row was not clicked";
  EXPECT_FALSE(menu->isVisible());
}

// Which copies of a close callback's state have been destroyed. A callback that closes its own
// tab drops the tab's copy of itself; the one running must not be that copy.
std::set<const void*>& destroyedCallbackStates() {
  static std::set<const void*> gone;
  return gone;
}
struct CallbackState {
  CallbackState() = default;
  CallbackState(const CallbackState&) = default;
  ~CallbackState() { destroyedCallbackStates().insert(this); }
};

TEST(DesktopTabTest, ACloseCallbackThatClosesItsOwnTabOutlivesItsTab) {
  struct Case {
    const char* path;
    std::function<void(Window&)> clickClose;  // on the first tab
  };
  const std::vector<Case> cases{
      {"strip", [](Window& w) { w.bar->findChildren<QToolButton*>("tab_close").front()->click(); }},
      {"drop-down",
       [](Window& w) {
         PopupMenu* menu = openDropDown(w);
         ASSERT_NE(menu, nullptr);
         QWidget* row = rows(*menu).front();
         enter(*row);
         auto* icon = row->findChild<QToolButton*>();
         ASSERT_NE(icon, nullptr);
         testkit::click(*icon, QPointF(5, 5));
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    Window w(DesktopTabType::kRemoteScreen, {}, kNarrow);
    DesktopTabController* tabs = &w.controller;
    static bool stateGoneWhileRunning;
    static int closes;
    stateGoneWhileRunning = false;
    closes = 0;
    for (int i = 1; i <= 8; ++i) {
      const QString key = "k" + QString::number(i);
      w.controller.add({.key = key,
                        .label = key,
                        .onClose = [tabs, key, state = CallbackState()] {
                          const void* mine = &state;
                          tabs->closeBy(key);
                          // Only statics from here on: the captures may be gone.
                          stateGoneWhileRunning = destroyedCallbackStates().count(mine) != 0;
                          ++closes;
                        },
                        .page = new QWidget});
    }
    w.controller.jumpTo(0);
    settle();
    destroyedCallbackStates().clear();
    c.clickClose(w);
    EXPECT_EQ(closes, 1);
    EXPECT_EQ(w.controller.length(), 7);
    EXPECT_FALSE(stateGoneWhileRunning);
  }
}

// The frames of a move started now, `elapsed` after its start: frames run every interval.
Millis framesUntil(Millis elapsed) {
  const Millis frame = FrameScheduler::kFrameInterval;
  return (elapsed + frame - Millis(1)) / frame * frame;
}

// Eight tabs in a narrow window, their page jumps done: a strip at 0 that scrolls to `end`.
struct NarrowStrip {
  NarrowStrip() : w(DesktopTabType::kRemoteScreen, {}, kNarrow), scroll(w.bar->stripScroll()) {
    addTabs(w, 8);
    w.clock.advance(DesktopTabController::kPageJumpDelay);
    end = w.bar->stripView()->horizontalScrollBar()->maximum();
    EXPECT_GE(end, 100);
  }
  Window w;
  StripScrollController& scroll;
  int end = 0;
};

TEST(StripScrollTest, TheEaseCurveStartsBrisklyAndSettles) {
  EXPECT_EQ(kEase.transform(0), 0);
  EXPECT_EQ(kEase.transform(1), 1);
  EXPECT_NEAR(kEase.transform(0.5), 0.8024, 1e-3);
  EXPECT_EQ(kEase.transform(-1), 0);
  EXPECT_EQ(kEase.transform(2), 1);
  double before = 0;
  for (int i = 1; i <= 100; ++i) {
    const double now = kEase.transform(i / 100.0);
    EXPECT_GE(now, before) << i;
    before = now;
  }
}

TEST(StripScrollTest, AMoveRunsOnTheWindowsFramesAlongTheEase) {
  NarrowStrip strip;
  auto& [w, scroll, end] = strip;
  EXPECT_EQ(scroll.itemCount(), 8);
  ASSERT_TRUE(scroll.canScroll());

  // Past the end: the move stops there.
  scroll.animateTo(end + 500, StripScrollController::kScrollDuration);
  EXPECT_EQ(scroll.offset(), 0) << "nothing before the first frame";
  const Millis middle = framesUntil(Millis(150));
  w.clock.advance(middle);
  const double share = double(middle.count()) / StripScrollController::kScrollDuration.count();
  EXPECT_NEAR(scroll.offset(), end * kEase.transform(share), 1.0);
  EXPECT_GT(scroll.offset(), end * share + 10) << "eased, not linear";
  EXPECT_TRUE(scroll.animating());
  w.clock.advance(framesUntil(StripScrollController::kScrollDuration) - middle);
  EXPECT_EQ(scroll.offset(), end);
  EXPECT_FALSE(scroll.animating());
  EXPECT_EQ(w.clock.pendingTimers(), 0u) << "no frames once the move ended";

  // A new move starts where the running one is.
  scroll.animateTo(0, StripScrollController::kScrollDuration);
  w.clock.advance(middle);
  const int reached = scroll.offset();
  scroll.animateTo(end, StripScrollController::kScrollDuration);
  w.clock.advance(FrameScheduler::kFrameInterval);
  EXPECT_GE(scroll.offset(), reached);
  EXPECT_LT(scroll.offset(), end);
  w.clock.advance(framesUntil(StripScrollController::kScrollDuration));
  EXPECT_EQ(scroll.offset(), end);

  EXPECT_FALSE(scroll.scrollToIndex(8)) << "beyond the items";
  EXPECT_FALSE(scroll.scrollToIndex(-1));
}

TEST(StripScrollTest, ASelectedHiddenTabComesIntoViewAfterThePage) {
  NarrowStrip strip;
  auto& [w, scroll, end] = strip;
  ASSERT_TRUE(w.bar->invisibleTabKeys()().contains("k8"));

  // A visible tab: the strip stays. The strip's tabs are laid out before their page shows.
  w.controller.jumpTo(1);
  settle();
  w.clock.advance(DesktopTabController::kPageJumpDelay);
  EXPECT_FALSE(scroll.animating());
  EXPECT_EQ(scroll.offset(), 0);

  w.controller.jumpTo(7);
  settle();
  w.clock.advance(DesktopTabController::kPageJumpDelay - Millis(1));
  EXPECT_FALSE(scroll.animating());
  w.clock.advance(Millis(1));
  EXPECT_EQ(w.bar->pageArea()->currentWidget(), w.controller.tabs()[7].page.data()) << "the page without animation";
  EXPECT_TRUE(scroll.animating());
  const Millis middle = framesUntil(Millis(150));
  w.clock.advance(middle);
  EXPECT_GT(scroll.offset(), 0);
  EXPECT_LT(scroll.offset(), end);
  w.clock.advance(framesUntil(StripScrollController::kScrollDuration) - middle);
  EXPECT_EQ(scroll.offset(), end) << "the last tab ends where the viewport does";
  settle();
  EXPECT_FALSE(w.bar->invisibleTabKeys()().contains("k8"));

  // Back to the first, which went out on the left: it comes in at the start.
  w.controller.jumpTo(0);
  settle();
  w.clock.advance(DesktopTabController::kPageJumpDelay + framesUntil(StripScrollController::kScrollDuration));
  EXPECT_EQ(scroll.offset(), 0);
}

// A wheel turned over the strip's viewport: `angle` in eighths of a degree, `pixels` as a
// touchpad gives them.
bool wheel(Window& w, QPoint angle, QPoint pixels = {}) {
  QWidget* view = w.bar->stripView()->viewport();
  QWheelEvent event(QPointF(10, 10), view->mapToGlobal(QPointF(10, 10)), pixels, angle, Qt::NoButton, Qt::NoModifier,
                    Qt::NoScrollPhase, false);
  QCoreApplication::sendEvent(view, &event);
  return event.isAccepted();
}

TEST(StripScrollTest, WheelDeltasInPixels) {
  struct Case {
    const char* name;
    QPoint angle;
    QPoint pixels;
    double delta;
  };
  const std::vector<Case> cases = {
      {"a notch towards the user", {0, -120}, {}, DesktopTab::kWheelNotchPixels},
      {"a notch away", {0, 120}, {}, -DesktopTab::kWheelNotchPixels},
      {"half a notch", {0, -60}, {}, DesktopTab::kWheelNotchPixels / 2},
      {"a touchpad's pixels win", {0, -120}, {0, -7}, 7},
      {"only sideways", {-120, 0}, {}, 0},
  };
  for (const Case& c : cases) {
    QWheelEvent event(QPointF(), QPointF(), c.pixels, c.angle, Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase,
                      false);
    EXPECT_DOUBLE_EQ(DesktopTab::wheelScrollDelta(event), c.delta) << c.name;
  }
}

TEST(StripScrollTest, WheelEventsWithinTheDebounceScrollOnceByTheLast) {
  NarrowStrip strip;
  auto& [w, scroll, end] = strip;

  EXPECT_TRUE(wheel(w, {0, -120}));
  w.clock.advance(DesktopTab::kWheelDebounce - Millis(10));
  EXPECT_TRUE(wheel(w, {0, -240}));
  w.clock.advance(DesktopTab::kWheelDebounce - Millis(1));
  EXPECT_FALSE(scroll.animating()) << "the second restarted the wait";
  EXPECT_EQ(scroll.offset(), 0);
  w.clock.advance(Millis(1));
  EXPECT_TRUE(scroll.animating());
  const int target = int(DesktopTab::kWheelScrollFactor * 2 * DesktopTab::kWheelNotchPixels);
  const Millis middle = framesUntil(Millis(100));
  w.clock.advance(middle);
  const double share = double(middle.count()) / DesktopTab::kWheelScrollDuration.count();
  EXPECT_NEAR(scroll.offset(), target * kEase.transform(share), 1.0) << "eased over 200 ms";
  w.clock.advance(framesUntil(DesktopTab::kWheelScrollDuration) - middle - FrameScheduler::kFrameInterval);
  EXPECT_TRUE(scroll.animating());
  w.clock.advance(FrameScheduler::kFrameInterval);
  EXPECT_FALSE(scroll.animating());
  EXPECT_EQ(scroll.offset(), target) << "only the last event, from the offset it found";

  // Back by a notch from there; and far past the start, the move stops at it.
  wheel(w, {0, 120});
  w.clock.advance(DesktopTab::kWheelDebounce + framesUntil(DesktopTab::kWheelScrollDuration));
  EXPECT_EQ(scroll.offset(), target - int(DesktopTab::kWheelScrollFactor * DesktopTab::kWheelNotchPixels));
  wheel(w, {0, 1200});
  w.clock.advance(DesktopTab::kWheelDebounce + framesUntil(DesktopTab::kWheelScrollDuration));
  EXPECT_EQ(scroll.offset(), 0);
}

TEST(StripScrollTest, AStripThatCannotScrollIgnoresTheWheel) {
  Window w(DesktopTabType::kRemoteScreen, {}, 1200);
  addTabs(w, 3);
  w.clock.advance(DesktopTabController::kPageJumpDelay + framesUntil(StripScrollController::kScrollDuration));
  ASSERT_FALSE(w.bar->stripScroll().canScroll());
  const size_t pending = w.clock.pendingTimers();
  EXPECT_TRUE(wheel(w, {0, -120})) << "taken, so the view does not scroll by itself";
  EXPECT_EQ(w.clock.pendingTimers(), pending) << "nothing waits to scroll";
  w.clock.advance(DesktopTab::kWheelDebounce + DesktopTab::kWheelScrollDuration);
  EXPECT_FALSE(w.bar->stripScroll().animating());
  EXPECT_EQ(w.bar->stripScroll().offset(), 0);
}

}  // namespace
}  // namespace vantor::ui
