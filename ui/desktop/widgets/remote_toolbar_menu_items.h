// The item kinds every menu of the remote toolbar is made of: a plain entry, a check-box entry, a
// radio entry and a submenu, added to a `QMenu`. Choosing an entry first re-sends the local
// pointer position to the peer (the dismiss action), so that the remote pointer is back where the
// local one is once the menu closes, then runs the entry's own action. An entry without an action
// is shown disabled. The session is held weakly: an entry chosen after the session went away does
// nothing. GUI thread.
#pragma once

#include <QString>

#include <functional>
#include <memory>

#include "ui/common/widgets/toolbar_entries.h"

class QAction;
class QActionGroup;
class QMenu;
class QWidget;

namespace vantor::ui {

class FFI;

// Re-sends the session's current pointer position to the peer.
void menuDismissCallback(FFI& ffi);

// A plain entry; with `trailing`, the control is shown after the label on the entry's row.
QAction* addMenuButton(QMenu& menu, std::weak_ptr<FFI> ffi, const QString& label, std::function<void()> action,
                       std::function<QWidget*(QWidget* parent)> trailing = {});
QAction* addMenuButton(QMenu& menu, std::weak_ptr<FFI> ffi, const TTextMenu& entry);
// A check-box entry ticked by `entry.value`; choosing it passes the new value.
QAction* addCkbMenuButton(QMenu& menu, std::weak_ptr<FFI> ffi, const TToggleMenu& entry);
// A radio entry in `group`, checked when its value is the group value. With `closeOnActivate`
// choosing it closes the menu and runs the dismiss action; without, the menu stays open.
QAction* addRdoMenuButton(QMenu& menu, QActionGroup& group, std::weak_ptr<FFI> ffi, const TRadioMenu<QString>& entry,
                          bool closeOnActivate = true);
// A submenu in the toolbar's menu style; its entries are added to the returned menu.
QMenu* addSubmenuButton(QMenu& menu, const QString& label);

}  // namespace vantor::ui
