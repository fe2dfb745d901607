#include "ui/desktop/widgets/action_icon.h"

#include "ui/common/shell_helpers.h"
#include "ui/common/theme.h"
#include "ui/common/widgets/images.h"
#include "ui/utils/multi_window_manager/multi_window_manager.h"

#include <QMouseEvent>

namespace vantor::ui {

ActionIcon::ActionIcon(const QString& tooltip, const QIcon& icon, std::function<void()> onTap, int iconSize,
                       int boxSize, ActionIconStyle style, QWidget* parent)
    : QToolButton(parent) {
  setIcon(icon);
  setIconSize(QSize(iconSize, iconSize));
  setFixedSize(boxSize, boxSize);
  setToolTip(tooltip);
  setToolTipDuration(-1);
  setAutoRaise(true);
  restyle(style);
  setEnabled(static_cast<bool>(onTap));
  if (onTap) connect(this, &QToolButton::clicked, this, [onTap = std::move(onTap)] { onTap(); });
}

void ActionIcon::restyle(const ActionIconStyle& style) {
  const QColor hover = style.closeStyle ? QColor::fromRgba(kCloseHover) : style.hover;
  setStyleSheet(QString("QToolButton { border: none; color: %1; } QToolButton:hover { background: %2; }")
                    .arg(style.icon.name(QColor::HexArgb), hover.name(QColor::HexArgb)));
}

void ActionIcon::mousePressEvent(QMouseEvent* event) {
  if (onTapDown_ && event->button() == Qt::LeftButton) onTapDown_(event->globalPosition().toPoint());
  QToolButton::mousePressEvent(event);
}

void paintTabbarGlyph(ActionIcon& icon, const QString& glyph, const TabbarTheme& colors) {
  icon.setIcon(QIcon(svgPixmap(glyph, icon.iconSize(), svgColor(colors.unSelectedIconColor))));
  icon.restyle({colors.unSelectedIconColor, colors.hoverColor});
}

ActionIcon* makeAddButton(WindowContext& window, MultiWindowManager& manager, const QIcon& icon,
                          ActionIconStyle style, QWidget* parent) {
  return new ActionIcon(
      translated(window, "New Connection"), icon,
      [&manager] { manager.call(WindowType::kMain, "main_window_on_top", QString()); }, 12, 27, style, parent);
}

}  // namespace vantor::ui
