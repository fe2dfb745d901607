#include "ui/desktop/widgets/popup_menu.h"

#include <QApplication>
#include <QEnterEvent>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>
#include <QWidgetAction>

#include <cmath>
#include <limits>
#include <utility>

// Last: X's headers define names such as None and Bool.
#include <X11/Xlib.h>

namespace vantor::ui {
namespace {

// Whether a window's transparent pixels show what lies below it: offscreen always; on X11 only
// while a compositing manager runs, else they show black. Elsewhere no window is placed by us.
bool seeThroughWindows() {
  const QString platform = QGuiApplication::platformName();
  if (platform == "offscreen") return true;
  if (platform != "xcb") return false;
  auto* x11 = qApp->nativeInterface<QNativeInterface::QX11Application>();
  Display* display = x11 ? x11->display() : nullptr;
  if (!display) return false;
  const QByteArray selection = "_NET_WM_CM_S" + QByteArray::number(DefaultScreen(display));
  return XGetSelectionOwner(display, XInternAtom(display, selection.constData(), False)) != 0;
}

}  // namespace

// The menu's shadow in a see-through window of its own behind the menu, so the menu's geometry
// stays its panel's: the panel's rounded shape lowered by half the elevation, fading out over
// the elevation around it.
class PopupMenu::Shadow final : public QWidget {
 public:
  explicit Shadow(PopupMenu& menu)
      : QWidget(&menu, Qt::ToolTip | Qt::FramelessWindowHint | Qt::WindowTransparentForInput |
                           Qt::WindowDoesNotAcceptFocus | Qt::NoDropShadowWindowHint) {
    setAttribute(Qt::WA_TranslucentBackground);
    setAttribute(Qt::WA_ShowWithoutActivating);
    setAttribute(Qt::WA_TransparentForMouseEvents);
  }

  void place(const QRect& panel, int elevation) {
    elevation_ = std::max(elevation, 0);
    setGeometry(panel.translated(0, elevation_ / 2).adjusted(-elevation_, -elevation_, elevation_, elevation_));
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    if (elevation_ == 0) return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    // Nested rings add up to a quarter of black under the panel.
    QColor ring(Qt::black);
    ring.setAlphaF(1 - std::pow(0.75, 1.0 / elevation_));
    painter.setBrush(ring);
    const QRectF panel = QRectF(rect()).adjusted(elevation_, elevation_, -elevation_, -elevation_);
    for (int grow = elevation_; grow > 0; --grow) {
      painter.drawRoundedRect(panel.adjusted(-grow, -grow, grow, grow), kCornerRadius + grow, kCornerRadius + grow);
    }
  }

 private:
  static constexpr double kCornerRadius = 8;
  int elevation_ = 0;
};

QPoint fitMenu(const MenuPlacement& placement, QSize size, const QRect& screen) {
  const QRect& anchor = placement.anchor;
  int x = placement.direction == Qt::LeftToRight ? anchor.x() : anchor.x() + anchor.width() - size.width();
  int y = anchor.y();
  const int right = screen.x() + screen.width();
  const int bottom = screen.y() + screen.height();
  if (placement.anchorRow && x + size.width() > right) x = placement.anchorRow->x() - size.width();
  if (x < screen.x()) {
    x = screen.x();
  } else if (x + size.width() > right) {
    x = right - size.width();
  }
  if (y < screen.y()) {
    y = screen.y();
  } else if (y + size.height() > bottom) {
    y = bottom - size.height();
  }
  return {x, y};
}

QRect anchorScreen(const QRect& anchor) {
  // The closest screen, not only one that holds the point: an anchor above the upper of two
  // stacked screens belongs to that screen, not to the primary one.
  const QPoint centre(anchor.x() + anchor.width() / 2, anchor.y() + anchor.height() / 2);
  QScreen* best = QGuiApplication::primaryScreen();
  qint64 bestDistance = std::numeric_limits<qint64>::max();
  for (QScreen* screen : QGuiApplication::screens()) {
    const QRect area = screen->geometry();
    const qint64 dx = std::max({area.x() - centre.x(), 0, centre.x() - (area.x() + area.width() - 1)});
    const qint64 dy = std::max({area.y() - centre.y(), 0, centre.y() - (area.y() + area.height() - 1)});
    const qint64 distance = dx * dx + dy * dy;
    if (distance < bestDistance) {
      bestDistance = distance;
      best = screen;
    }
  }
  return best ? best->availableGeometry() : QRect();
}

int PopupMenuStyle::pixelMetric(PixelMetric metric, const QStyleOption* option, const QWidget* widget) const {
  switch (metric) {
    case PM_MenuVMargin: return kVerticalPadding;
    case PM_MenuHMargin:
    case PM_MenuDesktopFrameWidth: return 0;
    default: return QProxyStyle::pixelMetric(metric, option, widget);
  }
}

int PopupMenuStyle::styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                              QStyleHintReturn* returned) const {
  switch (hint) {
    // A menu taller than its screen scrolls instead of growing columns.
    case SH_Menu_Scrollable: return 1;
    case SH_Menu_FadeOutOnHide:
    case SH_Menu_FlashTriggeredItem: return 0;
    default: return QProxyStyle::styleHint(hint, option, widget, returned);
  }
}

PopupMenu::PopupMenu(UiClock& clock, const AppTheme& theme, QWidget* parent)
    : QMenu(parent), clock_(&clock), theme_(&theme) {
  auto* style = new PopupMenuStyle;
  style->setParent(this);
  setStyle(style);
  setPalette(theme.palette);
  setAccessibleName(tr("Popup menu"));
  if (seeThroughWindows()) shadow_ = new Shadow(*this);
}

PopupMenu::PopupMenu(SubmenuRow& owner) : PopupMenu(owner.menu().clock(), owner.menu().theme(), &owner) {
  owner_ = &owner;
  setLayoutDirection(owner.layoutDirection());
  setAccessibleName({});
}

PopupMenu* PopupMenu::placedInPage(UiClock& clock, const AppTheme& theme, QWidget* parent) {
  auto* body = new PopupMenu(clock, theme, parent);
  body->inPage_ = true;
  body->setWindowFlags(Qt::Widget);
  body->setAccessibleName({});
  delete std::exchange(body->shadow_, nullptr);
  return body;
}

std::vector<QSize> PopupMenu::rowSizes() const {
  std::vector<QSize> sizes;
  for (QAction* action : actions()) sizes.push_back(actionGeometry(action).size());
  return sizes;
}

void PopupMenu::setElevation(int elevation) {
  elevation_ = elevation;
  placeShadow();
}

QWidget* PopupMenu::shadow() const { return shadow_; }

void PopupMenu::placeShadow() {
  if (shadow_ && isVisible()) shadow_->place(geometry(), elevation_);
}

QWidgetAction* PopupMenu::addRow(QWidget* row) {
  auto* action = new QWidgetAction(this);
  action->setDefaultWidget(row);
  addAction(action);
  return action;
}

void PopupMenu::popupAt(const MenuPlacement& placement) {
  placement_ = placement;
  // The final size is known once the menu shows; `showEvent` places it again with it.
  popup(fitMenu(placement, sizeHint(), anchorScreen(placement.anchor)));
  // Above its shadow, whose window Qt may map after the menu's.
  if (shadow_) raise();
}

PopupMenu* PopupMenu::rootMenu() {
  PopupMenu* menu = this;
  while (menu->owner_) menu = &menu->owner_->menu();
  return menu;
}

MenuRow* PopupMenu::rowAt(QPoint global) const {
  QWidget* widget = childAt(mapFromGlobal(global));
  while (widget && !qobject_cast<MenuRow*>(widget)) widget = widget->parentWidget();
  return static_cast<MenuRow*>(widget);
}

bool PopupMenu::closeMenuOf(QWidget* row) {
  PopupMenu* menu = nullptr;
  for (QWidget* widget = row ? row->parentWidget() : nullptr; widget && !menu; widget = widget->parentWidget()) {
    menu = qobject_cast<PopupMenu*>(widget);
  }
  if (!menu || !menu->isVisible() || menu->inPage_) return false;
  if (menu->owner_) {
    menu->owner_->dismissSubmenu();
  } else {
    menu->close();
  }
  return true;
}

void PopupMenu::showEvent(QShowEvent* event) {
  QMenu::showEvent(event);
  if (placement_) move(fitMenu(*placement_, size(), anchorScreen(placement_->anchor)));
  // Shown with the menu; `popupAt` puts the menu above it.
  if (shadow_) {
    placeShadow();
    shadow_->show();
  }
}

void PopupMenu::hideEvent(QHideEvent* event) {
  QMenu::hideEvent(event);
  if (shadow_) shadow_->hide();
  // Sub-menus are windows of their own: hiding this one leaves them shown.
  for (SubmenuRow* row : findChildren<SubmenuRow*>()) {
    if (&row->menu() == this) row->closeSubmenu();
  }
  if (owner_) owner_->timer_.stop();
  emit dismissed();
}

void PopupMenu::keyPressEvent(QKeyEvent* event) {
  const int key = event->key();
  if (owner_ && key == Qt::Key_Escape) {
    owner_->dismissSubmenu();
    return;
  }
  // Nothing closes a body in a page: Escape is the page's.
  if (inPage_ && key == Qt::Key_Escape) return event->ignore();
  // The menu would only close on a widget row: the row decides, as for a click.
  auto* action = qobject_cast<QWidgetAction*>(activeAction());
  auto* row = action ? qobject_cast<MenuRow*>(action->defaultWidget()) : nullptr;
  const int inward = layoutDirection() == Qt::LeftToRight ? Qt::Key_Right : Qt::Key_Left;
  if (row && (key == Qt::Key_Return || key == Qt::Key_Enter || key == Qt::Key_Space ||
              (key == inward && qobject_cast<SubmenuRow*>(row)))) {
    row->tap();
    return;
  }
  QMenu::keyPressEvent(event);
}

void PopupMenu::mouseMoveEvent(QMouseEvent* event) {
  // An open sub-menu holds the pointer: moves over its parent menu arrive here.
  if (owner_) owner_->pointerWhileOpen(event->globalPosition().toPoint(), false);
  QMenu::mouseMoveEvent(event);
}

void PopupMenu::mousePressEvent(QMouseEvent* event) {
  if (owner_ && !rect().contains(event->position().toPoint())) {
    owner_->pointerWhileOpen(event->globalPosition().toPoint(), true);
    return;
  }
  QMenu::mousePressEvent(event);
}

void PopupMenu::mouseReleaseEvent(QMouseEvent* event) {
  // A release off the rows would close the menu; the rows take their own clicks.
  if (inPage_) return;
  QMenu::mouseReleaseEvent(event);
}

void PopupMenu::moveEvent(QMoveEvent* event) {
  QMenu::moveEvent(event);
  placeShadow();
}

void PopupMenu::resizeEvent(QResizeEvent* event) {
  QMenu::resizeEvent(event);
  placeShadow();
}

MenuRow::MenuRow(const AppTheme& theme, QMargins padding, std::function<void()> onTap)
    : theme_(&theme), content_(new QHBoxLayout(this)), onTap_(std::move(onTap)) {
  setMinimumHeight(PopupMenuStyle::kRowHeight);
  content_->setContentsMargins(padding);
  content_->setSpacing(0);
}

QColor MenuRow::highlight() const {
  QColor onSurface = theme_->dark ? QColor(Qt::white) : QColor(Qt::black);
  if (pressed_) {
    onSurface.setAlphaF(0.1);
  } else if (hovered_) {
    onSurface.setAlphaF(0.08);
  } else if (focused()) {
    onSurface.setAlphaF(0.1);
  } else {
    return Qt::transparent;
  }
  return onSurface;
}

bool MenuRow::focused() const {
  auto* menu = qobject_cast<QMenu*>(parentWidget());
  auto* action = menu ? qobject_cast<QWidgetAction*>(menu->activeAction()) : nullptr;
  return action && action->defaultWidget() == this;
}

void MenuRow::tap() {
  if (tapEnabled_ && onTap_) onTap_();
}

void MenuRow::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.fillRect(rect(), highlight());
}

void MenuRow::enterEvent(QEnterEvent* event) {
  hovered_ = true;
  update();
  QWidget::enterEvent(event);
}

void MenuRow::leaveEvent(QEvent* event) {
  hovered_ = false;
  pressed_ = false;
  update();
  QWidget::leaveEvent(event);
}

void MenuRow::mousePressEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return QWidget::mousePressEvent(event);
  pressed_ = true;
  update();
}

void MenuRow::mouseReleaseEvent(QMouseEvent* event) {
  const bool tapped = pressed_ && event->button() == Qt::LeftButton && rect().contains(event->position().toPoint());
  pressed_ = false;
  update();
  if (tapped) tap();
}

SubmenuRow::SubmenuRow(PopupMenu& menu, QMargins padding, std::shared_ptr<Observable<bool>> enabled, bool hasRows,
                       RowsBuilder buildRows)
    : MenuRow(menu.theme(), padding, [this] { openSubmenu(); }),
      menu_(&menu),
      enabled_(std::move(enabled)),
      hasRows_(hasRows),
      buildRows_(std::move(buildRows)) {
  setFixedHeight(PopupMenuStyle::kRowHeight);
  setTapEnabled(this->enabled());
  enabledChanged_ = enabled_->listen([this](bool on) {
    setTapEnabled(on);
    update();
  });
}

PopupMenu* SubmenuRow::submenu() const { return submenu_ && submenu_->isVisible() ? submenu_.data() : nullptr; }

QColor SubmenuRow::highlight() const {
  if (!enabled()) return Qt::transparent;
  if (!submenuOpen() && !hovered_ && !pressed_ && !focused()) return Qt::transparent;
  QColor onSurface = theme_->dark ? QColor(Qt::white) : QColor(Qt::black);
  onSurface.setAlphaF(0.08);
  return onSurface;
}

void SubmenuRow::hoverTrigger(bool entering) {
  if (submenuOpen() || !enabled()) return;
  timer_.stop();
  if (entering) timer_ = menu_->clock().startTimer(PopupMenuStyle::kSubmenuOpenDelay, false, [this] { openSubmenu(); });
}

void SubmenuRow::openSubmenu() {
  timer_.stop();
  // Only from the menu the user is in: not while another of its rows holds a sub-menu.
  // A body in a page is the user's while no menu is open over it.
  QWidget* current = menu_->inPage() ? nullptr : menu_;
  if (!enabled() || !hasRows_ || submenuOpen() || !menu_->isVisible() ||
      QApplication::activePopupWidget() != current) {
    return;
  }
  auto* submenu = new PopupMenu(*this);
  connect(submenu, &PopupMenu::dismissed, submenu, &QObject::deleteLater);
  buildRows_(*submenu);
  submenu_ = submenu;
  update();
  const QRect row(mapToGlobal(QPoint(0, 0)), size());
  submenu->popupAt({row.translated(row.width(), 0), row, layoutDirection()});
}

void SubmenuRow::closeSubmenu() {
  timer_.stop();
  if (PopupMenu* open = submenu()) {
    open->close();
    update();
  }
}

void SubmenuRow::dismissSubmenu() {
  closeSubmenu();
  if (!menu_->isVisible() || menu_->inPage_) return;
  if (menu_->owner_) {
    menu_->owner_->dismissSubmenu();
  } else {
    menu_->close();
  }
}

void SubmenuRow::pointerWhileOpen(QPoint global, bool pressed) {
  const QRect row(mapToGlobal(QPoint(0, 0)), size());
  // In global coordinates also for a body placed in a page.
  const bool onParent = QRect(menu_->mapToGlobal(QPoint(0, 0)), menu_->size()).contains(global);
  const bool onOtherRow = onParent && !row.contains(global);
  if (pressed) {
    if (onOtherRow) {
      closeSubmenu();
      // The press also reaches the row under it, as it would without a sub-menu.
      if (MenuRow* target = menu_->rowAt(global)) {
        QMouseEvent press(QEvent::MouseButtonPress, target->mapFromGlobal(QPointF(global)), QPointF(global),
                          Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(target, &press);
      }
    } else if (!onParent) {
      dismissSubmenu();
    }
    return;
  }
  if (!onOtherRow) {
    timer_.stop();
    return;
  }
  restingAt_ = global;
  if (timer_.active()) return;
  timer_ = menu_->clock().startTimer(PopupMenuStyle::kSubmenuCloseDelay, false, [this] {
    closeSubmenu();
    // The sub-menu held the pointer, so the row it rests on never heard it enter.
    if (auto* sibling = qobject_cast<SubmenuRow*>(menu_->rowAt(restingAt_))) sibling->hoverTrigger(true);
  });
}

void SubmenuRow::enterEvent(QEnterEvent* event) {
  MenuRow::enterEvent(event);
  hoverTrigger(true);
}

void SubmenuRow::leaveEvent(QEvent* event) {
  MenuRow::leaveEvent(event);
  hoverTrigger(false);
}

}  // namespace vantor::ui
