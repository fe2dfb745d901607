#include "ui/desktop/widgets/remote_toolbar_menu_items.h"

#include <QActionGroup>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QRadioButton>
#include <QStyle>
#include <QStyleOptionMenuItem>
#include <QWidgetAction>

#include "ui/models/ffi.h"

namespace vantor::ui {
namespace {

// Runs the dismiss action of the session, when it still exists, then `then`.
void dismissThen(const std::weak_ptr<FFI>& session, const std::function<void()>& then) {
  if (std::shared_ptr<FFI> ffi = session.lock()) menuDismissCallback(*ffi);
  if (then) then();
}

// A row of the label and a control after it.
QWidgetAction* labelledRow(QMenu& menu, const QString& label, QWidget* (*makeLabel)(const QString&, QWidget*),
                           const std::function<QWidget*(QWidget*)>& trailing) {
  auto* action = new QWidgetAction(&menu);
  auto* row = new QWidget(&menu);
  auto* layout = new QHBoxLayout(row);
  // The label starts where the menu's plain entries start their text, after the check column.
  QStyleOptionMenuItem item;
  item.initFrom(&menu);
  item.menuItemType = QStyleOptionMenuItem::Normal;
  item.checkType = QStyleOptionMenuItem::NonExclusive;
  item.text = label;
  const int indent = menu.style()->pixelMetric(QStyle::PM_IndicatorWidth, &item, &menu) +
                     2 * menu.style()->pixelMetric(QStyle::PM_MenuHMargin, &item, &menu) + 14;
  layout->setContentsMargins(indent, 4, 8, 4);
  layout->addWidget(makeLabel(label, row), 1);
  if (trailing) {
    if (QWidget* control = trailing(row)) layout->addWidget(control);
  }
  action->setDefaultWidget(row);
  action->setText(label);
  return action;
}

QWidget* plainLabel(const QString& text, QWidget* parent) { return new QLabel(text, parent); }

}  // namespace

void menuDismissCallback(FFI& ffi) { ffi.inputModel().refreshMousePos(); }

QAction* addMenuButton(QMenu& menu, std::weak_ptr<FFI> ffi, const QString& label, std::function<void()> action,
                       std::function<QWidget*(QWidget* parent)> trailing) {
  QAction* entry = trailing ? labelledRow(menu, label, plainLabel, trailing) : new QAction(label, &menu);
  entry->setEnabled(static_cast<bool>(action));
  if (action) {
    // The action is the context, not the menu: a menu cuts the connections it receives from an
    // action that leaves it, and sections built late are moved into their place.
    QObject::connect(entry, &QAction::triggered, entry, [ffi, action = std::move(action)] { dismissThen(ffi, action); });
  }
  menu.addAction(entry);
  return entry;
}

QAction* addMenuButton(QMenu& menu, std::weak_ptr<FFI> ffi, const TTextMenu& entry) {
  if (entry.divider) return menu.addSeparator();
  return addMenuButton(menu, std::move(ffi), entry.label, entry.action, entry.trailing);
}

QAction* addCkbMenuButton(QMenu& menu, std::weak_ptr<FFI> ffi, const TToggleMenu& entry) {
  auto* action = new QAction(entry.child, &menu);
  action->setCheckable(true);
  action->setChecked(entry.value);
  action->setEnabled(static_cast<bool>(entry.onChanged));
  if (entry.onChanged) {
    QObject::connect(action, &QAction::triggered, action, [ffi, onChanged = entry.onChanged](bool checked) {
      dismissThen(ffi, [&] { onChanged(checked); });
    });
  }
  menu.addAction(action);
  return action;
}

QAction* addRdoMenuButton(QMenu& menu, QActionGroup& group, std::weak_ptr<FFI> ffi, const TRadioMenu<QString>& entry,
                          bool closeOnActivate) {
  const bool checked = entry.value == entry.groupValue;
  const bool enabled = static_cast<bool>(entry.onChanged);
  QAction* action = nullptr;
  if (closeOnActivate) {
    action = new QAction(entry.child, &menu);
    action->setCheckable(true);
    action->setChecked(checked);
    QObject::connect(action, &QAction::triggered, action, [ffi, onChanged = entry.onChanged, value = entry.value] {
      dismissThen(ffi, [&] { onChanged(value); });
    });
  } else {
    // A menu closes on every triggered action; a radio button on a widget row keeps it open.
    auto* widgetAction = new QWidgetAction(&menu);
    auto* button = new QRadioButton(entry.child, &menu);
    button->setAutoExclusive(false);
    button->setChecked(checked);
    button->setEnabled(enabled);
    widgetAction->setDefaultWidget(button);
    widgetAction->setText(entry.child);
    widgetAction->setCheckable(true);
    widgetAction->setChecked(checked);
    // The group unchecks the other entries' actions; their buttons follow them.
    QObject::connect(widgetAction, &QAction::toggled, button, &QRadioButton::setChecked);
    QObject::connect(button, &QRadioButton::clicked, &menu,
                     [widgetAction, onChanged = entry.onChanged, value = entry.value] {
                       widgetAction->setChecked(true);
                       if (onChanged) onChanged(value);
                     });
    action = widgetAction;
  }
  action->setEnabled(enabled);
  group.addAction(action);
  menu.addAction(action);
  return action;
}

QMenu* addSubmenuButton(QMenu& menu, const QString& label) {
  QMenu* submenu = menu.addMenu(label);
  submenu->setStyleSheet(menu.styleSheet());
  return submenu;
}

}  // namespace vantor::ui
