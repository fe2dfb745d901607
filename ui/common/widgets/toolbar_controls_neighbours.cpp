// What the toolbar's menus reach in other windows and in the window's registry.
#include <QUuid>

#include "ui/common/connect.h"
#include "ui/common/widgets/toolbar_controls_neighbours.h"
#include "ui/models/native_model/window_context.h"

namespace vantor::ui {
namespace {

QString text(QUuid id) { return id.toString(QUuid::WithoutBraces); }

}  // namespace

void connectFromToolbar(WindowContext& window, ConnectionRequest request) {
  QCoro::Task<> connecting = connectFromWindow(window, std::move(request));
}

std::shared_ptr<Observable<VoiceCallStatus>> voiceCallStatusOf(WindowContext& window, QUuid sessionId) {
  return window.registry().findOrPut<Observable<VoiceCallStatus>>(
      [] { return std::make_shared<Observable<VoiceCallStatus>>(VoiceCallStatus::kNotStarted); },
      "voice_call_status_" + text(sessionId));
}

}  // namespace vantor::ui
