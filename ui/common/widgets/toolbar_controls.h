// The control actions of one remote session: the entries of the toolbar's control menu and the
// handlers of the matching session shortcuts. `toolbarControls` decides from the peer, the
// permissions and the connection which entries there are and what each does, and registers
// every entry that carries a shortcut action id as that shortcut's handler (an entry without an
// action removes it). It keeps no state: it runs again on every build and before every control
// shortcut. Also here: the Wayland keyboard consent of a connection (asked once per connection,
// or for good per peer) and the OS-password entry with its edit icon. GUI thread.
#pragma once

#include <QString>
#include <QStringList>
#include <QUuid>

#include <functional>
#include <memory>
#include <vector>

#include "ui/common/widgets/toolbar_entries.h"

class QWidget;

namespace vantor::ui {

class FFI;
class OverlayDialogManager;
class WindowContext;

// The control shortcut ids, in order; "reset_canvas" is produced by the view builders.
const QStringList& controlShortcutIds();

// `context` is the page the entries belong to (the control new connections come from; may be
// null).
std::vector<TTextMenu> toolbarControls(QWidget* context, const QString& peerId, std::shared_ptr<FFI> ffi);

// Opens a connection of another kind to the peer with the session's connection token, so that
// the password is not asked again.
struct ConnectKind {
  bool isFileTransfer = false;
  bool isTcpTunneling = false;
  bool isTerminal = false;
  bool isViewCamera = false;
};
void connectWithToken(QWidget* context, const QString& peerId, FFI& ffi, ConnectKind kind = {});

// The connections (session ids as text) on which the user accepted keyboard input to a Wayland
// peer. The page forgets its key when it closes the session.
bool isWaylandKeyboardPromptSuppressedForConnection(const QString& connectionKey);
void setWaylandKeyboardPromptSuppressedForConnection(const QString& connectionKey);
void clearWaylandKeyboardPromptSuppressedForConnection(const QString& connectionKey);
// False for a peer that is not a Wayland peer or with the peer's lasting consent; otherwise
// true unless the connection was already accepted.
bool shouldShowWaylandKeyboardPrompt(bool persistedConsent, const QString& connectionKey, bool waylandPeer);
// The warning before keyboard input reaches a Wayland peer: "OK" runs `onContinue`, turns the
// keyboard back on, remembers the connection (and with the box ticked the peer, in its option
// "allow-wayland-keyboard") and closes; "Cancel" runs nothing and stores nothing.
void showWaylandKeyboardInputWarningDialog(const QString& connectionKey, std::shared_ptr<FFI> ffi,
                                           const QString& peerId, std::function<void()> onContinue);
// The address of the help page on why this happens, set at build time; empty hides the link.
QString waylandKeyboardIssueUrl();
void openWaylandKeyboardIssueUrl();

// The "OS Password" entry: types the stored password, or asks for one when none is stored. A
// click that belonged to the entry's edit icon does nothing here.
// The dialog shows through `dialogs`, the session's view of the window's dialog manager.
void handleOsPasswordAction(WindowContext& window, QUuid sessionId, OverlayDialogManager& dialogs);
// The edit icon: asks for the password without typing it afterwards.
void handleOsPasswordEditIcon(WindowContext& window, QUuid sessionId, OverlayDialogManager& dialogs);

}  // namespace vantor::ui
