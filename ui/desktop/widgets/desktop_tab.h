// The tab bar of a desktop window and its page area. The bar takes the place of the system's
// title bar: its blank and its strip move the window, a double click there (within the core's
// double-click time) maximizes or restores it, and it hides in full screen. The strip shows a
// button per tab of the controller; the page area shows the page the controller asks for. The
// window's close, minimize and maximize buttons sit in the blank on the left, and a press on the
// border (the state's resize-edge width) resizes the frameless window. Session and connection
// windows with tabs scrolled out of or clipped by the strip offer them in a drop-down first in
// the action panel. GUI thread.
#pragma once

#include <QColor>
#include <QMenu>
#include <QPointer>
#include <QStringList>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "ui/common/debouncer.h"
#include "ui/common/theme.h"
#include "ui/desktop/widgets/popup_menu.h"
#include "ui/desktop/widgets/desktop_tab_controller.h"
#include "ui/models/native_model/frame_scheduler.h"
#include "ui/models/native_model/observable.h"
#include "ui/models/native_model/ui_clock.h"

class QAbstractButton;
class QHBoxLayout;
class QScrollArea;
class QStackedWidget;
class QWheelEvent;

namespace vantor::ui {

class StateGlobal;
class ActionIcon;
namespace bridge {
class Bridge;
}

// The strip's scrolling: eased moves of its viewport on the window's frames. Its item count
// follows the tabs; `item` finds an item's widget in the strip (null while it has none). The
// view, the frames and `item` must outlive it.
class StripScrollController {
 public:
  static constexpr Millis kScrollDuration{300};

  StripScrollController(QScrollArea& view, FrameScheduler& frames, std::function<QWidget*(int index)> item);

  int itemCount() const { return itemCount_; }
  void setItemCount(int count) { itemCount_ = count; }
  // The strip is wider than its viewport.
  bool canScroll() const;
  int offset() const;
  // Moves to `offset`, kept within the strip, over `duration` on the ease curve. A move under
  // way stops where it is and the new one starts from there.
  void animateTo(double offset, Millis duration);
  // Brings item `index` wholly into view with the 300 ms ease (its start when it is wider than
  // the viewport); false without such an item.
  bool scrollToIndex(int index);
  bool animating() const { return move_.active(); }

 private:
  QScrollArea& view_;
  FrameScheduler& frames_;
  std::function<QWidget*(int)> item_;
  int itemCount_ = 0;
  Ticker move_;
};

struct DesktopTabOptions {
  // A double click on the bar maximizes or restores the window.
  bool showMaximize = true;
  // When set and false, taps on the bar do nothing for now (an incoming-only main window on its
  // fixed-size home page).
  std::function<bool()> tapsToggleMaximize = {};
  // Shown right of the tabs; taken over by the bar.
  QWidget* tail = nullptr;
  // A tab's right-click menu, by its key; taken over.
  std::function<QMenu*(const QString& key)> tabMenuBuilder = {};
  // The shown label of a tab from its label text, e.g. a peer's alias.
  std::function<QString(const QString& label)> labelGetter = {};
  // A tab's own label widget, by its key and shown label, instead of the plain text; the bar
  // takes it over and styles its child QLabel named "tab_label", when it has one.
  std::function<QWidget*(const QString& key, const QString& label)> labelBuilder = {};
  // The labels of main windows are translation keys.
  std::function<QString(const QString& key)> translate = {};
  // The window close button's answer instead of closing the window, e.g. to ask first.
  std::function<void()> onCloseButton = {};
  int maxLabelWidth = 200;
  std::optional<QColor> selectedBorderColor = {};
  // The window's theme for the tabs, the action panel and the drop-down's menu; must outlive the
  // bar. Without one the bar shows in the light tab bar colours and the default palette.
  const AppTheme* theme = nullptr;
};

class DesktopTab : public QWidget {
 public:
  static constexpr int kBlankWidth = 78;
  static constexpr Millis kRightMenuLimit{300'000};
  // A tab less visible than this in the strip is offered in the drop-down.
  static constexpr double kVisibleShare = 0.75;
  static constexpr int kDropDownRowHeight = 32;
  // Wheel events over the strip settle this long; the last one then scrolls it.
  static constexpr Millis kWheelDebounce{50};
  static constexpr Millis kWheelScrollDuration{200};
  static constexpr double kWheelScrollFactor = 2.5;
  // The pixels of one wheel notch (120 eighths of a degree) when the event brings none.
  static constexpr double kWheelNotchPixels = 20;

  // `clock` and `frames`: the window's. `doubleClickTime`: the core's, in milliseconds.
  DesktopTab(DesktopTabController& controller, StateGlobal& state, UiClock& clock, FrameScheduler& frames,
             int doubleClickTime, DesktopTabOptions options = {});

  // The core's double-click time in milliseconds; 500 without a core or an answer.
  static int doubleClickTimeOf(bridge::Bridge* core);
  // A peer tab's label: its "alias" option (else the ID) with the stored host name.
  static QString tablabelGetter(bridge::Bridge& bridge, const QString& peerId);

  // A tap on the bar's moving area, now: the second within the double-click time maximizes or
  // restores the window. True when it toggled.
  bool tapMoveArea();
  // Maximizes or restores the window and records it in the state; true when it maximized.
  bool toggleMaximize();
  bool stripShown() const;
  QAbstractButton* closeButton() const { return closeButton_; }
  QAbstractButton* minimizeButton() const { return minimizeButton_; }
  QAbstractButton* maximizeButton() const { return maximizeButton_; }
  // The menu at `at` (global), one at a time: a new one closes the open one, and none stays
  // longer than 300 s. Taken over.
  void showRightMenu(QMenu* menu, QPoint at);
  QMenu* rightMenu() const { return rightMenu_; }
  QWidget* bar() const { return bar_; }
  QScrollArea* stripView() const { return stripView_; }
  StripScrollController& stripScroll() { return *stripScroll_; }
  // The vertical scroll of a wheel event in pixels, positive towards the strip's end.
  static double wheelScrollDelta(const QWheelEvent& event);
  // Keys of the tabs scrolled out of the strip or clipped by it, in the order they went out.
  const Observable<QStringList>& invisibleTabKeys() const { return invisibleKeys_; }
  ActionIcon* tabDropDown() const { return dropDown_; }
  // The open drop-down menu, else null.
  PopupMenu* tabDropDownMenu() const { return dropDownMenu_; }
  QStackedWidget* pageArea() const { return pages_; }
  // Shows the tabs in `theme` from now on (the strip is built anew); it must outlive the bar.
  void setTheme(const AppTheme& theme);
  // The bar shows `window`'s theme now and after every change of the window's light or dark mode.
  void followWindowTheme(WindowContext& window);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  QAbstractButton* addWindowButton(QHBoxLayout* row, const QString& glyph, std::function<void()> act);
  void placeResizeEdges();
  void rebuildStrip();
  void syncPages();
  void showPage(int index);
  QWidget* makeTab(int index, const TabInfo& tab);
  // Everything `makeTab` draws from: a tab whose look stays keeps its widget through a rebuild.
  QString tabLook(int index, const TabInfo& tab) const;
  // The tab's label as the strip and the drop-down show it.
  QString shownLabel(const TabInfo& tab) const;
  void updateInvisibleKeys();
  // True when the strip took the event.
  bool wheelOverStrip(const QWheelEvent& event);
  bool dropDownApplies() const;
  // The drop-down arrow in the bar's theme colours.
  void styleDropDown();
  void openDropDown(QPoint at);

  DesktopTabController& controller_;
  StateGlobal& state_;
  UiClock& clock_;
  Millis doubleClickTime_;
  DesktopTabOptions options_;
  std::optional<Millis> lastTap_;
  QWidget* bar_;
  QScrollArea* stripView_;
  QWidget* strip_;
  QHBoxLayout* stripLayout_;
  // The strip's tab widgets with their keys, in tab order, and what each shows (`tabLook`).
  struct StripTab {
    QPointer<QWidget> widget;
    QString key;
    QString look;
  };
  std::vector<StripTab> stripTabs_;
  std::unique_ptr<StripScrollController> stripScroll_;
  Debouncer wheelDebounce_;
  Observable<QStringList> invisibleKeys_{{}};
  Subscription invisibleKeysChanged_;
  Subscription themeChanged_;
  AppTheme fallbackTheme_;
  ActionIcon* dropDown_;
  std::optional<QPoint> dropDownPressedAt_;
  QPointer<PopupMenu> dropDownMenu_;
  QStackedWidget* pages_;
  std::optional<QPoint> pressedAt_;
  QAbstractButton* closeButton_;
  QAbstractButton* minimizeButton_;
  QAbstractButton* maximizeButton_;
  std::vector<QWidget*> resizeEdges_;
  Subscription tabBarShown_;
  Subscription resizeEdgeSize_;
  QPointer<QMenu> rightMenu_;
  UiTimer rightMenuLimit_;
};

}  // namespace vantor::ui
