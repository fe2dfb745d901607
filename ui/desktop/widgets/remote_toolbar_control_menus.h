// The remote toolbar's control-actions, keyboard-settings, voice-call and close menus
// (`buildControlMenu`, `buildKeyboardMenu`, `buildVoiceCallMenu`, `buildCloseMenu` of
// remote_toolbar_menus.h), and the pieces of them that tests and the page reach. Each menu is
// filled afresh when it opens; every entry re-sends the pointer position before it acts. GUI
// thread.
#pragma once

#include <QString>

#include <optional>

#include "ui/desktop/widgets/remote_toolbar_menus.h"

class QMenu;

namespace vantor::ui {

// A bound entry's label followed by its key combination, shown apart on the same line.
QString labelWithShortcutHint(const QString& label, const std::optional<QString>& hint);

// The entries of each menu, into `menu` (emptied first by the caller).
void fillControlMenu(QMenu& menu, const ToolbarMenuContext& context, QWidget* page);
void fillKeyboardMenu(QMenu& menu, const ToolbarMenuContext& context);
void fillVoiceCallMenu(QMenu& menu, const ToolbarMenuContext& context);

// Runs the end-of-connection note, then closes the connection unless the user cancelled.
void closeFromToolbar(const ToolbarMenuContext& context);

}  // namespace vantor::ui
