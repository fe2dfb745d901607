// The session's own keyboard-shortcut actions: display and tab switching, full screen, toolbar
// hide and pin, chat, voice call, keyboard modes, privacy modes, view-only and the mouse toggles.
// Each is registered with the session's `ShortcutModel` under its action id; registering again
// replaces the handlers. GUI thread.
#pragma once

#include <QString>

#include <qcoro/qcorotask.h>

#include <memory>
#include <optional>

namespace vantor::ui {

class DesktopTabController;
class FFI;
class ToolbarState;
struct PeerInfo;

// The tab actions need `tabController`, the toolbar actions `toolbarState`; without one its
// actions are not registered.
void registerSessionShortcutActions(std::shared_ptr<FFI> ffi, DesktopTabController* tabController,
                                    std::shared_ptr<ToolbarState> toolbarState);

// The display `delta` steps away from the current one, wrapping; from all displays (-1) a step
// back gives the last display and a step forward the first. None with fewer than two displays.
std::optional<int> nextDisplayBy(int current, int count, int delta);
// Shows `display` in its own tab or window when the peer runs several UI sessions and the
// session asks for individual windows, otherwise in this view.
QCoro::Task<> openDisplay(std::shared_ptr<FFI> ffi, int display, bool updateCursorPos = true);
// Whether the peer's privacy mode leaves display switching to the user: off, or an
// implementation that allows it.
bool displaySwitchAllowedInPrivacyMode(FFI& ffi);
// The privacy-mode implementation key whose tip is `tipKey`, from the peer's
// "supported_privacy_mode_impl" list of [key, tip] pairs.
std::optional<QString> findPrivacyImpl(const PeerInfo& pi, const QString& tipKey);

// Of the tab window (another module): whether the tab's closing audit dialog was cancelled.
QCoro::Task<bool> desktopTryShowTabAuditDialogCloseCancelled(QString peerId, DesktopTabController& controller);

}  // namespace vantor::ui
