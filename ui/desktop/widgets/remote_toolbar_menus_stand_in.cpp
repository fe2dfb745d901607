// Menus whose modules are not written yet: not shown.
#include "ui/desktop/widgets/remote_toolbar_menus.h"

namespace vantor::ui {

QWidget* buildMonitorMenu(const ToolbarMenuContext&, QWidget*) { return nullptr; }
QWidget* buildMainMonitorSwitchButton(const ToolbarMenuContext&, QWidget*) { return nullptr; }
QWidget* buildMinimizedMonitorSwitchButton(const ToolbarMenuContext&, QWidget*) { return nullptr; }

}  // namespace vantor::ui
