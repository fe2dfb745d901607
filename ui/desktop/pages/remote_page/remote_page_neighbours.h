// What the remote page calls of the session's shortcut and menu registrations once the first
// image arrived, and of the Wayland keyboard prompt bookkeeping when a session closes. GUI
// thread; each call lends the session for its duration only.
#pragma once

#include <QString>
#include <QWidget>

#include <cstdint>
#include <memory>

namespace vantor::ui {

class DesktopTabController;
class WindowContext;
class FFI;
class ToolbarState;

// The control menu's entries: drops the control actions of the session's shortcut model and
// registers the action of every entry that has an action id.
void registerToolbarControlActions(QWidget* context, const QString& peerId, std::shared_ptr<FFI> ffi);
void registerSessionShortcutActions(std::shared_ptr<FFI> ffi, DesktopTabController* tabController,
                                    std::shared_ptr<ToolbarState> toolbarState);
void registerToolbarShortcuts(QWidget* context, const QString& peerId, std::shared_ptr<FFI> ffi);
// Forgets that the user dismissed the Wayland keyboard prompt for this connection.
void clearWaylandKeyboardPromptSuppressedForConnection(std::shared_ptr<FFI> ffi);
// When the privacy-mode menu item last toggled privacy mode, in Unix milliseconds of the
// window's clock; an hour before the program started until then.
int64_t togglePrivacyModeTime(WindowContext& window);

}  // namespace vantor::ui
