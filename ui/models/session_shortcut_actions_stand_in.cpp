// What the display menu and the tab window answer, until their modules are in: the rules as
// those modules state them, without their dialogs.
#include <QVersionNumber>

#include "ui/models/ffi.h"
#include "ui/models/model.h"
#include "ui/models/session_models.h"
#include "ui/models/session_shortcut_actions.h"

namespace vantor::ui {

bool allowDisplaySwitchInPrivacyMode(const PeerInfo& pi, const QString& implKey) {
  if (pi.platform == "Mac OS") return true;
  return pi.platform == "Windows" && implKey == "privacy_mode_impl_mag" &&
         QVersionNumber::fromString(pi.version) >= QVersionNumber(1, 4, 8);
}

bool showVirtualDisplayMenu(FFI& ffi) {
  const PeerInfo& pi = ffi.ffiModel().pi();
  return pi.platform == "Windows" && pi.isInstalled() && (pi.isLumeoIdd() || pi.isAmyuniIdd());
}

QCoro::Task<bool> desktopTryShowTabAuditDialogCloseCancelled(QString, DesktopTabController&) { co_return false; }

// The status the session last handed to the chat model's stand-in.
QString voiceCallStatusOf(FFI& ffi) {
  const std::vector<StandInCall> calls = StandInLog::of(ffi.window()).callsOf("ChatModel.setVoiceCallStatus");
  return calls.empty() ? QString("not started") : calls.back().args.value(0).toString();
}

}  // namespace vantor::ui
