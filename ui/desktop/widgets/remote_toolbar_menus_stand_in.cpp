// Menus whose modules are not written yet: not shown.
#include "ui/desktop/widgets/remote_toolbar_menus.h"

namespace vantor::ui {

QWidget* buildControlMenu(const ToolbarMenuContext&, QWidget*) { return nullptr; }
QWidget* buildDisplayMenu(const ToolbarMenuContext&, QWidget*) { return nullptr; }
QWidget* buildKeyboardMenu(const ToolbarMenuContext&, QWidget*) { return nullptr; }
QWidget* buildVoiceCallMenu(const ToolbarMenuContext&, QWidget*) { return nullptr; }
QWidget* buildCloseMenu(const ToolbarMenuContext&, QWidget*) { return nullptr; }

}  // namespace vantor::ui
