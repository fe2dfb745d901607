#include "ui/desktop/widgets/remote_toolbar_monitor_menu.h"

#include <QBoxLayout>
#include <QFont>
#include <QMenu>
#include <QPainter>
#include <QToolButton>
#include <QWidgetAction>

#include <algorithm>
#include <cmath>

#include "ui/common/options.h"
#include "ui/common/shared_state.h"
#include "ui/common/shell_helpers.h"
#include "ui/common/widgets/toolbar_entries.h"
#include "ui/desktop/widgets/remote_toolbar_menu_items.h"
#include "ui/desktop/widgets/remote_toolbar_menus.h"
#include "ui/models/ffi.h"
#include "ui/models/model.h"
#include "ui/models/native_model/window_context.h"
#include "ui/models/session_shortcut_actions.h"

namespace vantor::ui {
namespace {

const QColor kActiveColor(0x00, 0x71, 0xFF);
const QColor kInactiveColor(0x42, 0x42, 0x42);  // grey 800
const QColor kBorderColor(0x9E, 0x9E, 0x9E);
constexpr int kCyclerSize = 32;
constexpr int kMinimizedCyclerSize = 20;
constexpr char kAllowMainToolbar[] = "allow-monitor-switch-main-toolbar";
constexpr char kAllowMinToolbar[] = "allow-monitor-switch-min-toolbar";

QString tr(WindowContext& window, const QString& key) {
  const BridgeResult<QString> text = translate(window, key);
  return text && !text.value().isEmpty() ? text.value() : key;
}

// Keeps a subscription for as long as the widget it is parented to.
class SubscriptionHolder : public QObject {
 public:
  SubscriptionHolder(Subscription subscription, QObject* parent)
      : QObject(parent), subscription_(std::move(subscription)) {}

 private:
  Subscription subscription_;
};

// Runs `redraw` now and whenever the peer's current display changes, while `owner` lives.
void redrawOnCurrentDisplay(FFI& ffi, QObject* owner, std::function<void()> redraw) {
  redraw();
  std::shared_ptr<Observable<int>> state = CurrentDisplayState::find(ffi.window().registry(), ffi.id());
  if (!state) return;
  new SubscriptionHolder(state->listen([redraw](const int&) { redraw(); }), owner);
}

bool localOptionOn(WindowContext& window, const char* key) {
  const BridgeResult<bool> on = mainGetLocalBoolOptionSync(window, key);
  return on && on.value();
}

// Whether the session offers a display choice at all.
bool choiceShown(FFI& ffi) {
  return ffi.ffiModel().pi().displaysCount() >= 2 && displaySwitchAllowedInPrivacyMode(ffi);
}

// A picture of `size` with `text` centred over a screen outline, in `color`.
QPixmap screenPicture(int size, const QString& text, QColor color, bool switcher) {
  QPixmap pixmap(size, size);
  pixmap.fill(Qt::transparent);
  QPainter painter(&pixmap);
  painter.setRenderHint(QPainter::Antialiasing);
  const double unit = size / 32.0;
  QPen pen(color, 2 * unit);
  painter.setPen(pen);
  const QRectF screen(3 * unit, 5 * unit, 26 * unit, 18 * unit);
  painter.drawRoundedRect(screen, 2 * unit, 2 * unit);
  painter.drawLine(QPointF(11 * unit, 27 * unit), QPointF(21 * unit, 27 * unit));
  if (switcher) {
    // The cycler's arrows at the screen's corner.
    painter.drawLine(QPointF(24 * unit, 27 * unit), QPointF(29 * unit, 27 * unit));
    painter.drawLine(QPointF(27 * unit, 25 * unit), QPointF(29 * unit, 27 * unit));
  }
  QFont font = painter.font();
  font.setBold(true);
  font.setPixelSize(std::max(6, static_cast<int>(12 * unit)));
  painter.setFont(font);
  painter.drawText(screen, Qt::AlignCenter, text);
  return pixmap;
}

// The button of display `index` (-1 all displays); `menuMode` for the "Select Monitor" submenu.
QToolButton* monitorButton(const std::shared_ptr<FFI>& ffi, int index, bool menuMode, QWidget* parent) {
  auto* button = new QToolButton(parent);
  button->setAutoRaise(true);
  button->setProperty("displayIndex", index);
  WindowContext& window = ffi->window();
  if (menuMode) {
    button->setToolTip(index == -1 ? tr(window, "All monitors")
                                   : tr(window, QString("#{%1} monitor").arg(index + 1)));
    button->setStyleSheet("QToolButton { margin: 12px 6px; }");
  }
  std::weak_ptr<FFI> weak = ffi;
  auto redraw = [weak, button, index] {
    std::shared_ptr<FFI> session = weak.lock();
    if (!session) return;
    const PeerInfo& pi = session->ffiModel().pi();
    const bool current = pi.currentDisplay == index;
    button->setChecked(current);
    button->setProperty("current", current);
    if (index == -1) {
      const QPixmap miniature = monitorMiniaturePixmap(pi, pi.currentDisplay, kActiveColor);
      button->setIcon(QIcon(miniature));
      button->setIconSize(miniature.size());
    } else {
      button->setIcon(QIcon(screenPicture(kCyclerSize, QString::number(index + 1),
                                          current ? kActiveColor : kInactiveColor, false)));
      button->setIconSize(QSize(kCyclerSize, kCyclerSize));
    }
  };
  redrawOnCurrentDisplay(*ffi, button, redraw);
  QObject::connect(button, &QToolButton::clicked, button, [weak, button, index, menuMode] {
    std::shared_ptr<FFI> session = weak.lock();
    if (!session) return;
    if (menuMode) {
      menuDismissCallback(*session);
      for (QWidget* up = button->parentWidget(); up; up = up->parentWidget()) {
        if (auto* menu = qobject_cast<QMenu*>(up)) {
          menu->close();
          break;
        }
      }
    }
    if (session->ffiModel().pi().currentDisplay == index) return;
    QCoro::Task<> opening = openDisplay(std::move(session), index, menuMode);
  });
  return button;
}

// One button per display, then all displays when the peer runs several UI sessions.
QWidget* monitorButtons(const std::shared_ptr<FFI>& ffi, bool menuMode, ToolbarEdge edge, QWidget* parent) {
  auto* row = new QWidget(parent);
  row->setObjectName("monitorButtons");
  const bool upright = edge == ToolbarEdge::left || edge == ToolbarEdge::right;
  auto* layout = new QBoxLayout(upright ? QBoxLayout::TopToBottom : QBoxLayout::LeftToRight, row);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  const PeerInfo& pi = ffi->ffiModel().pi();
  const int count = pi.displaysCount();
  for (int i = 0; i < count; ++i) layout->addWidget(monitorButton(ffi, i, menuMode, row));
  if (pi.isSupportMultiUiSession && count > 1) layout->addWidget(monitorButton(ffi, -1, menuMode, row));
  return row;
}

void fillMonitorMenu(const std::weak_ptr<FFI>& weak, ToolbarEdge edge, QMenu& menu) {
  std::shared_ptr<FFI> ffi = weak.lock();
  if (!ffi) return;
  auto* buttons = new QWidgetAction(&menu);
  buttons->setDefaultWidget(monitorButtons(ffi, true, edge, &menu));
  menu.addAction(buttons);
  if (!ffi->ffiModel().pi().isSupportMultiUiSession) return;
  menu.addSeparator();
  bridge::Bridge* bridge = ffi->window().bridge();
  const QUuid session = ffi->sessionId();
  const BridgeResult<std::optional<QString>> individual =
      bridge ? bridge->sessionGetDisplaysAsIndividualWindows(session) : BridgeResult<std::optional<QString>>(std::nullopt);
  TToggleMenu entry;
  entry.child = tr(ffi->window(), "Show displays as individual windows");
  entry.value = individual && individual.value() == QString("Y");
  entry.onChanged = [weak, session](std::optional<bool> on) {
    std::shared_ptr<FFI> ffi = weak.lock();
    bridge::Bridge* bridge = ffi ? ffi->window().bridge() : nullptr;
    if (!on || !bridge) return;
    QCoro::Task<BridgeResult<bridge::Unit>> storing =
        bridge->sessionSetDisplaysAsIndividualWindows(session, *on ? "Y" : "N");
  };
  addCkbMenuButton(menu, weak, entry);
}

// The cycler's button of `size`; pressing it shows the next display.
QToolButton* cyclerButton(const std::shared_ptr<FFI>& ffi, int size, QWidget* parent) {
  auto* button = new QToolButton(parent);
  button->setAutoRaise(true);
  button->setIconSize(QSize(size, size));
  std::weak_ptr<FFI> weak = ffi;
  auto redraw = [weak, button, size] {
    const MonitorCycle cycle(weak);
    button->setText(cycle.label());
    button->setToolTip(cycle.tooltip());
    button->setIcon(QIcon(screenPicture(size, cycle.label(), kActiveColor, true)));
  };
  redrawOnCurrentDisplay(*ffi, button, redraw);
  QObject::connect(button, &QToolButton::clicked, button, [weak] { MonitorCycle(weak).next(); });
  return button;
}

}  // namespace

int MonitorCycle::total() const {
  std::shared_ptr<FFI> ffi = ffi_.lock();
  return ffi ? ffi->ffiModel().pi().displaysCount() : 0;
}

int MonitorCycle::current() const {
  std::shared_ptr<FFI> ffi = ffi_.lock();
  if (!ffi) return -1;
  std::shared_ptr<Observable<int>> state = CurrentDisplayState::find(ffi->window().registry(), ffi->id());
  return state ? state->value() : ffi->ffiModel().pi().currentDisplay;
}

bool MonitorCycle::inRange() const {
  const int index = current();
  return index >= 0 && index < total();
}

QString MonitorCycle::label() const { return inRange() ? QString::number(current() + 1) : QString("*"); }

QString MonitorCycle::tooltip() const {
  std::shared_ptr<FFI> ffi = ffi_.lock();
  const QString prefix = ffi ? tr(ffi->window(), "Switch display") : QString("Switch display");
  return QString("%1 (%2/%3)").arg(prefix, label()).arg(total());
}

void MonitorCycle::next() const {
  const int count = total();
  if (count < 2) return;
  const int from = inRange() ? current() : -1;
  QCoro::Task<> opening = openDisplay(ffi_.lock(), (from + 1) % count, false);
}

MonitorMiniature monitorMiniatureLayout(const PeerInfo& pi) {
  MonitorMiniature result;
  const std::optional<QRectF> rect = globalDisplaysRect(pi);
  if (!rect || rect->height() <= 0) return result;
  const double k = 32.0 / rect->height() * 0.75;
  const double m = (32.0 - rect->height() * k) / 2.0;
  for (int i = 0; i < pi.displays.size(); ++i) {
    const Display& d = pi.displays.at(i);
    const double scale = std::max(1.0, d.scale);
    const int width = static_cast<int>(d.width / scale);
    const int height = static_cast<int>(d.height / scale);
    result.boxes.push_back(
        {i, QRectF((d.x - rect->left()) * k + m, (d.y - rect->top()) * k + m, width * k, height * k)});
  }
  result.size = QSizeF(rect->width() * k + 2 * m, rect->height() * k + 2 * m);
  return result;
}

QPixmap monitorMiniaturePixmap(const PeerInfo& pi, int current, QColor highlight) {
  const MonitorMiniature layout = monitorMiniatureLayout(pi);
  if (layout.size.isEmpty()) return {};
  QPixmap pixmap(layout.size.toSize().expandedTo(QSize(1, 1)));
  pixmap.fill(Qt::transparent);
  QPainter painter(&pixmap);
  painter.setRenderHint(QPainter::Antialiasing);
  for (const MonitorMiniatureBox& box : layout.boxes) {
    const bool shown = box.index == current;
    painter.setPen(QPen(kBorderColor, 1));
    painter.setBrush(shown ? highlight : QColor(Qt::white));
    painter.drawRect(box.rect);
    QFont font = painter.font();
    font.setBold(true);
    font.setPixelSize(std::max(1, static_cast<int>(0.65 * std::min(box.rect.width(), box.rect.height()))));
    painter.setFont(font);
    painter.setPen(shown ? QColor(Qt::white) : kInactiveColor);
    painter.drawText(box.rect, Qt::AlignCenter, QString::number(box.index + 1));
  }
  return pixmap;
}

QWidget* buildMonitorMenuAt(const ToolbarMenuContext& context, ToolbarEdge edge, QWidget* parent) {
  const std::shared_ptr<FFI>& ffi = context.ffi;
  if (!ffi || !choiceShown(*ffi)) return nullptr;
  bridge::Bridge* bridge = ffi->window().bridge();
  const BridgeResult<QString> inline_ =
      bridge ? bridge->mainGetUserDefaultOption("show_monitors_toolbar") : BridgeResult<QString>(QString());
  if (inline_ && inline_.value() == "Y") return monitorButtons(ffi, false, edge, parent);
  std::weak_ptr<FFI> weak = ffi;
  QToolButton* button = makeIconSubmenuButton(
      tr(ffi->window(), "Select Monitor"), QString(),
      [weak, edge](QMenu& menu) { fillMonitorMenu(weak, edge, menu); }, parent);
  button->setObjectName("selectMonitor");
  auto redraw = [weak, button] {
    std::shared_ptr<FFI> session = weak.lock();
    if (!session) return;
    const PeerInfo& pi = session->ffiModel().pi();
    const QPixmap miniature = monitorMiniaturePixmap(pi, pi.currentDisplay, kBorderColor);
    button->setIcon(QIcon(miniature));
    if (!miniature.isNull()) button->setIconSize(miniature.size());
  };
  redrawOnCurrentDisplay(*ffi, button, redraw);
  return button;
}

QWidget* buildMonitorMenu(const ToolbarMenuContext& context, QWidget* parent) {
  // The toolbar names its dock edge on the row it builds the menus in.
  const QString edge = parent ? parent->property("vantorToolbarEdge").toString() : QString();
  return buildMonitorMenuAt(context, toolbarEdgeFromName(edge), parent);
}

QWidget* buildMainMonitorSwitchButton(const ToolbarMenuContext& context, QWidget* parent) {
  const std::shared_ptr<FFI>& ffi = context.ffi;
  if (!ffi || !choiceShown(*ffi) || !localOptionOn(ffi->window(), kAllowMainToolbar)) return nullptr;
  QToolButton* button = cyclerButton(ffi, kCyclerSize, parent);
  button->setObjectName("mainMonitorSwitch");
  button->setToolButtonStyle(Qt::ToolButtonIconOnly);
  return button;
}

QWidget* buildMinimizedMonitorSwitchButton(const ToolbarMenuContext& context, QWidget* parent) {
  const std::shared_ptr<FFI>& ffi = context.ffi;
  if (!ffi || !choiceShown(*ffi) || !localOptionOn(ffi->window(), kAllowMainToolbar) ||
      !localOptionOn(ffi->window(), kAllowMinToolbar)) {
    return nullptr;
  }
  QToolButton* button = cyclerButton(ffi, kMinimizedCyclerSize, parent);
  button->setObjectName("minimizedMonitorSwitch");
  button->setToolButtonStyle(Qt::ToolButtonIconOnly);
  button->setStyleSheet("QToolButton:hover { background-color: rgba(0, 113, 255, 0.1); }");
  return button;
}

}  // namespace vantor::ui
