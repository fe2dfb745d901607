// The shell's pop-up menu: a `QMenu` under `PopupMenuStyle`, shown without animation, fitted to
// the screen of its anchor with no margin, as wide as its widest row, its rows 20 px high inside
// an 8-px vertical padding, scrolling when taller than the screen. Rows are widgets
// (`QWidgetAction`s, made by the menu entries of menu_entries.h); a `SubmenuRow` opens a
// `PopupMenu` of its own after 200 ms of hover on the window's clock and closes it when the
// pointer rests 400 ms on another row of the parent menu, at once on a press there, and with the
// whole menu on Escape or when a row inside it closes the menu. A shown menu casts a shadow of its
// elevation; the same body can also be placed in a page as a plain child widget. GUI thread; the
// clock and the theme must outlive the menu.
#pragma once

#include <QMenu>
#include <QPointer>
#include <QProxyStyle>
#include <QRect>

#include <functional>
#include <optional>
#include <vector>

#include "ui/common/theme.h"
#include "ui/models/native_model/observable.h"
#include "ui/models/native_model/ui_clock.h"

class QHBoxLayout;
class QWidgetAction;

namespace vantor::ui {

// Where a menu goes, in global coordinates: `anchor` is the rectangle it opens at (its top-left
// corner, or its right edge in right-to-left text; a point is an empty rectangle there), and
// `anchorRow` the row that opened a sub-menu.
struct MenuPlacement {
  QRect anchor;
  std::optional<QRect> anchorRow = std::nullopt;
  Qt::LayoutDirection direction = Qt::LeftToRight;
};

// The top-left corner of a menu of `size` placed by `placement` on `screen` (the available area
// of the anchor's screen): a sub-menu that does not fit right of its row opens on its left, then
// the menu is pushed inside the screen, left and top edges first.
QPoint fitMenu(const MenuPlacement& placement, QSize size, const QRect& screen);

// The available area of the screen that holds the centre of `anchor` (else the primary screen).
QRect anchorScreen(const QRect& anchor);

// The look and timing every pop-up menu of a window shares.
class PopupMenuStyle : public QProxyStyle {
 public:
  static constexpr int kRowHeight = 20;
  static constexpr int kVerticalPadding = 8;
  static constexpr int kRowPadding = 16;
  static constexpr Millis kSubmenuOpenDelay{200};
  static constexpr Millis kSubmenuCloseDelay{400};
  static constexpr int kElevation = 8;
  // A row's label moving between its enabled and disabled look.
  static constexpr Millis kStyleChange{200};

  int pixelMetric(PixelMetric metric, const QStyleOption* option, const QWidget* widget) const override;
  int styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                QStyleHintReturn* returned) const override;
};

class MenuRow;
class SubmenuRow;

class PopupMenu : public QMenu {
  Q_OBJECT
 public:
  // A top-level menu; `parent` is the widget whose window holds it.
  PopupMenu(UiClock& clock, const AppTheme& theme, QWidget* parent);
  // The menu's body as a child of `parent`, laid out with the page: no window, no shadow, no
  // accessible name, and nothing in it closes it.
  static PopupMenu* placedInPage(UiClock& clock, const AppTheme& theme, QWidget* parent);

  UiClock& clock() const { return *clock_; }
  const AppTheme& theme() const { return *theme_; }
  // Appends `row` (the menu takes it) as a widget row.
  QWidgetAction* addRow(QWidget* row);
  // Shows the menu at once where `placement` fits it.
  void popupAt(const MenuPlacement& placement);
  bool inPage() const { return inPage_; }
  // Each row's size, in order.
  std::vector<QSize> rowSizes() const;
  int elevation() const { return elevation_; }
  void setElevation(int elevation);
  // The window drawing the menu's shadow while it shows; null where windows cannot be
  // see-through (X11 without a compositing manager) and in a page.
  QWidget* shadow() const;
  // The row that opened this menu; null for a top-level one.
  SubmenuRow* ownerRow() const { return owner_; }
  // The menu this one was opened from, up to the top-level one.
  PopupMenu* rootMenu();
  // The row under `global`, else null.
  MenuRow* rowAt(QPoint global) const;
  // Closes the menu holding `row` (a sub-menu with the menus it came from); false when that
  // menu is no longer shown, so nothing closes twice.
  static bool closeMenuOf(QWidget* row);

 signals:
  // Once per showing, when the menu (a top-level one with its sub-menus) has closed.
  void dismissed();

 protected:
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void moveEvent(QMoveEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  friend class SubmenuRow;
  class Shadow;
  PopupMenu(SubmenuRow& owner);
  void placeShadow();

  UiClock* clock_;
  const AppTheme* theme_;
  SubmenuRow* owner_ = nullptr;
  std::optional<MenuPlacement> placement_;
  bool inPage_ = false;
  int elevation_ = PopupMenuStyle::kElevation;
  Shadow* shadow_ = nullptr;
};

// A row of a pop-up menu: the highlight of the row under the pointer or pressed, its content
// aligned to the start, 20 px high, inside `padding`. A left click (press and release on the
// row) runs `onTap` while the row is enabled.
class MenuRow : public QWidget {
  Q_OBJECT
 public:
  MenuRow(const AppTheme& theme, QMargins padding, std::function<void()> onTap);

  QHBoxLayout* content() const { return content_; }
  void setOnTap(std::function<void()> onTap) { onTap_ = std::move(onTap); }
  void setTapEnabled(bool enabled) { tapEnabled_ = enabled; }
  bool tapEnabled() const { return tapEnabled_; }
  // Transparent, or the on-surface colour at 0.1 pressed, 0.08 hovered and 0.1 focused (the
  // menu's keyboard choice).
  virtual QColor highlight() const;
  // Runs `onTap` while enabled: a click, or Return on the focused row.
  void tap();
  bool hovered() const { return hovered_; }
  // Kept as long as the row.
  void keep(Subscription subscription) { subscriptions_.push_back(std::move(subscription)); }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

  bool focused() const;

  const AppTheme* theme_;
  bool hovered_ = false;
  bool pressed_ = false;

 private:
  QHBoxLayout* content_;
  std::function<void()> onTap_;
  bool tapEnabled_ = true;
  std::vector<Subscription> subscriptions_;
};

// A row that opens a sub-menu. Its rows are built anew each time it opens; with no rows, or
// while `enabled` is false, it never opens.
class SubmenuRow : public MenuRow {
  Q_OBJECT
 public:
  using RowsBuilder = std::function<void(PopupMenu& submenu)>;
  SubmenuRow(PopupMenu& menu, QMargins padding, std::shared_ptr<Observable<bool>> enabled, bool hasRows,
             RowsBuilder buildRows);

  PopupMenu& menu() const { return *menu_; }
  // The open sub-menu, else null.
  PopupMenu* submenu() const;
  bool submenuOpen() const { return submenu() != nullptr; }

  void openSubmenu();
  void closeSubmenu();
  // Closes the sub-menu and the menus it came from.
  void dismissSubmenu();
  // Transparent while disabled, else the on-surface colour at 0.08 while open, hovered, focused
  // or pressed.
  QColor highlight() const override;

 protected:
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;

 private:
  friend class PopupMenu;
  void hoverTrigger(bool entering);
  // The pointer, seen by the open sub-menu, at `global`; `pressed` for a press.
  void pointerWhileOpen(QPoint global, bool pressed);
  bool enabled() const { return enabled_->value(); }

  PopupMenu* menu_;
  std::shared_ptr<Observable<bool>> enabled_;
  Subscription enabledChanged_;
  bool hasRows_;
  RowsBuilder buildRows_;
  QPointer<PopupMenu> submenu_;
  // One slot for the pending open and the pending close.
  UiTimer timer_;
  // Where the pointer rests on another row of the parent menu.
  QPoint restingAt_;
};

}  // namespace vantor::ui
