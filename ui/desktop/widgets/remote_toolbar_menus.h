// The menus of the remote toolbar, each built for one session by its own module, and the two icon
// buttons that carry them: a submenu button whose menu is filled afresh on every opening (and on
// `refreshIconSubmenu` while open), and a plain icon button. The toolbar places the menus in its
// buttons row; a builder answers null when its menu is not shown for the session. GUI thread.
#pragma once

#include <QColor>
#include <QString>

#include <functional>
#include <memory>

class QMenu;
class QToolButton;
class QWidget;

namespace vantor::ui {

class FFI;
class ToolbarState;

struct ToolbarMenuContext {
  QString peerId{};
  std::shared_ptr<FFI> ffi{};
  std::shared_ptr<ToolbarState> state{};
  // The toolbar's full-screen switch.
  std::function<void(bool)> setFullscreen{};
};

QWidget* buildMonitorMenu(const ToolbarMenuContext& context, QWidget* parent);
QWidget* buildMainMonitorSwitchButton(const ToolbarMenuContext& context, QWidget* parent);
QWidget* buildMinimizedMonitorSwitchButton(const ToolbarMenuContext& context, QWidget* parent);
QWidget* buildControlMenu(const ToolbarMenuContext& context, QWidget* parent);
QWidget* buildDisplayMenu(const ToolbarMenuContext& context, QWidget* parent);
QWidget* buildKeyboardMenu(const ToolbarMenuContext& context, QWidget* parent);
QWidget* buildVoiceCallMenu(const ToolbarMenuContext& context, QWidget* parent);
QWidget* buildCloseMenu(const ToolbarMenuContext& context, QWidget* parent);

// `fill` gets the emptied menu each time it opens. `icon` names a resource of the assets
// ("assets/display.svg" is ":/assets/display.svg").
QToolButton* makeIconSubmenuButton(const QString& tooltip, const QString& icon, std::function<void(QMenu&)> fill,
                                   QWidget* parent);
// Empties and refills the button's menu in place, when it is open.
void refreshIconSubmenu(QToolButton* button);
QToolButton* makeIconMenuButton(const QString& tooltip, const QString& icon, QColor color,
                                std::function<void()> onPressed, QWidget* parent);

}  // namespace vantor::ui
