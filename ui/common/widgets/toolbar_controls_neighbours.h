// The dialogs and models the toolbar's control, keyboard, voice-call and close menus hand their
// work to, owned by the connection-manager, settings and account code. GUI thread.
#pragma once

#include <QString>
#include <QStringList>
#include <QUuid>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>

#include "ui/common/audio_input.h"
#include "ui/common/connection_request.h"
#include "ui/models/native_model/observable.h"

namespace vantor::ui {

class FFI;
class OverlayDialogManager;
struct PeerInfo;
class WindowContext;

// Through the session's view of the window's dialog manager.
void showRequestElevationDialog(FFI& session);
// The next three show through `dialogs`, the session's view of the window's dialog manager, so
// that another tab's dismissing leaves them open and theirs leaves the other tabs' dialogs.
// Edits the session options "os-password" and "auto-login"; with `typeAfterSaving` and a
// non-empty password the password is typed on the peer. `onClose` runs once whenever it closes
// (also when dismissed from elsewhere), and when the session went before the dialog could show.
void showSetOSPassword(WindowContext& window, QUuid sessionId, OverlayDialogManager& dialogs, bool typeAfterSaving,
                       std::optional<QString> preset, std::function<void()> onClose);
void showRestartRemoteDevice(WindowContext& window, const PeerInfo& pi, const QString& peerId, QUuid sessionId,
                             OverlayDialogManager& dialogs);
void showConfirmSwitchSidesDialog(WindowContext& window, QUuid sessionId, const QString& peerId,
                                  OverlayDialogManager& dialogs);
// The note of the session, edited in a dialog and handed to the core (audit_dialogs.h).
void showAuditDialog(FFI& session);
// The window's account login dialog; true when the user logged in.
QCoro::Task<bool> toolbarLoginDialog(WindowContext& window);
// Asks the main window to refresh the current user ("refresh_current_user").
void refreshCurrentUserInMainWindow(WindowContext& window);
// Opens a connection of another kind to the peer: the window's `connectFromWindow` (from a
// non-main window, the main window's "connect"), not awaited.
void connectFromToolbar(WindowContext& window, ConnectionRequest request);
// The end-of-connection note in its closing form when it is due; true when the user cancelled
// the close (audit_dialogs.h).
QCoro::Task<bool> showConnEndAuditDialogCloseCanceled(std::shared_ptr<FFI> session);
void trackpadSpeedDialog(WindowContext& window, QUuid sessionId, FFI& session);
// The local platform name the keyboard layout chooser works for, empty when it does not apply
// to a peer of `peerPlatform` (kb_layout_type_chooser.cpp).
QString getLocalPlatformForKBLayoutType(const QString& peerPlatform);
// The layout type currently chosen for the local keyboard ("ISO", "Not ISO", else none yet).
QString localKBLayoutType(WindowContext& window);
// Through `dialogs`, the session's view of the window's dialog manager.
void showKBLayoutTypeChooser(WindowContext& window, const QString& platform, OverlayDialogManager& dialogs);

// The state of a session's voice call, as its chat model keeps it.
enum class VoiceCallStatus { kNotStarted, kWaitingForResponse, kConnected, kIncoming };
// The session's status, made on first use (not started) in the window's registry; the chat model
// sets it.
std::shared_ptr<Observable<VoiceCallStatus>> voiceCallStatusOf(WindowContext& window, QUuid sessionId);

}  // namespace vantor::ui
