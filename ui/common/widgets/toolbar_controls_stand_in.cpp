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

void connectFromToolbar(WindowContext& window, ConnectionRequest request) {
  StandInLog::of(window).record("MainWindow.connect", {request.toConnectCall()});
}

std::shared_ptr<Observable<VoiceCallStatus>> voiceCallStatusOf(WindowContext& window, QUuid sessionId) {
  return window.registry().findOrPut<Observable<VoiceCallStatus>>(
      [] { return std::make_shared<Observable<VoiceCallStatus>>(VoiceCallStatus::kNotStarted); },
      "voice_call_status_" + text(sessionId));
}

}  // namespace vantor::ui
