#include "ui/desktop/widgets/remote_toolbar_menus.h"

#include <QIcon>
#include <QMenu>
#include <QToolButton>

#include "ui/common/widgets/images.h"

namespace vantor::ui {
namespace {

constexpr int kIconSize = 16;
constexpr char kFillProperty[] = "vantorFillMenu";

using MenuFill = std::function<void(QMenu&)>;

QString resourceOf(const QString& icon) { return icon.startsWith(":/") ? icon : ":/" + icon; }

QIcon iconOf(const QString& icon, std::optional<QColor> color) {
  if (icon.isEmpty()) return QIcon();  // the button draws its own
  return QIcon(svgPixmap(resourceOf(icon), QSize(kIconSize, kIconSize), svgColor(color)));
}

void refill(QToolButton& button, QMenu& menu) {
  const auto fill = button.property(kFillProperty).value<std::shared_ptr<MenuFill>>();
  menu.clear();
  if (fill && *fill) (*fill)(menu);
}

}  // namespace

QToolButton* makeIconSubmenuButton(const QString& tooltip, const QString& icon, std::function<void(QMenu&)> fill,
                                   QWidget* parent) {
  auto* button = new QToolButton(parent);
  button->setToolTip(tooltip);
  button->setIcon(iconOf(icon, std::nullopt));
  button->setPopupMode(QToolButton::InstantPopup);
  button->setAutoRaise(true);
  button->setProperty(kFillProperty, QVariant::fromValue(std::make_shared<MenuFill>(std::move(fill))));
  auto* menu = new QMenu(button);
  QObject::connect(menu, &QMenu::aboutToShow, button, [button, menu] { refill(*button, *menu); });
  button->setMenu(menu);
  return button;
}

void refreshIconSubmenu(QToolButton* button) {
  if (!button || !button->menu() || !button->menu()->isVisible()) return;
  refill(*button, *button->menu());
}

QToolButton* makeIconMenuButton(const QString& tooltip, const QString& icon, QColor color,
                                std::function<void()> onPressed, QWidget* parent) {
  auto* button = new QToolButton(parent);
  button->setToolTip(tooltip);
  button->setIcon(iconOf(icon, color));
  button->setAutoRaise(true);
  if (onPressed) QObject::connect(button, &QToolButton::clicked, button, std::move(onPressed));
  return button;
}

}  // namespace vantor::ui
