// Stand-ins for the dialogs and models the toolbar's menus hand their work to, until their
// owners land: each records its call in the window's `StandInLog` and answers as its
// declaration says. Nothing secret is recorded.
#include <QUuid>

#include "ui/common/widgets/toolbar_controls_neighbours.h"
#include "ui/models/ffi.h"
#include "ui/models/native_model/window_context.h"
#include "ui/models/session_models.h"

namespace vantor::ui {
namespace {

QString text(QUuid id) { return id.toString(QUuid::WithoutBraces); }

}  // namespace

void showSetOSPassword(WindowContext& window, QUuid sessionId, bool typeAfterSaving, std::optional<QString> preset,
                       std::function<void()> onClose) {
  // The preset is a password: only whether there is one is recorded.
  StandInLog::of(window).record("showSetOSPassword", {text(sessionId), typeAfterSaving, preset.has_value()});
  (void)onClose;
}

void showRestartRemoteDevice(WindowContext& window, const PeerInfo& pi, const QString& peerId, QUuid sessionId) {
  StandInLog::of(window).record("showRestartRemoteDevice", {pi.platform, peerId, text(sessionId)});
}

void showConfirmSwitchSidesDialog(WindowContext& window, QUuid sessionId, const QString& peerId) {
  StandInLog::of(window).record("showConfirmSwitchSidesDialog", {text(sessionId), peerId});
}

void connectFromToolbar(WindowContext& window, ConnectionRequest request) {
  StandInLog::of(window).record("MainWindow.connect", {request.toConnectCall()});
}

void trackpadSpeedDialog(WindowContext& window, QUuid sessionId, FFI&) {
  StandInLog::of(window).record("trackpadSpeedDialog", {text(sessionId)});
}

QString getLocalPlatformForKBLayoutType(const QString&) { return {}; }

QString localKBLayoutType(WindowContext&) { return "ISO"; }

void showKBLayoutTypeChooser(WindowContext& window, const QString& platform) {
  StandInLog::of(window).record("showKBLayoutTypeChooser", {platform});
}

std::shared_ptr<Observable<VoiceCallStatus>> voiceCallStatusOf(WindowContext& window, QUuid sessionId) {
  return window.registry().findOrPut<Observable<VoiceCallStatus>>(
      [] { return std::make_shared<Observable<VoiceCallStatus>>(VoiceCallStatus::kNotStarted); },
      "voice_call_status_" + text(sessionId));
}

}  // namespace vantor::ui
