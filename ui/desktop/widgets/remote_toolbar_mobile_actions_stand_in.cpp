// Until the window's dialog manager keeps the mobile-actions overlay flag: one flag per window in
// its registry, stored as the local UI option "showMobileActions" ("Y" or "N").
#include "ui/desktop/widgets/remote_toolbar.h"
#include "ui/models/native_model/window_context.h"

namespace vantor::ui {
namespace {

struct MobileActionsFlag {
  Observable<bool> visible{false};
};

}  // namespace

Observable<bool>& mobileActionsOverlayVisible(WindowContext& window) {
  return window.registry().findOrPut<MobileActionsFlag>([] { return std::make_shared<MobileActionsFlag>(); })->visible;
}

void setMobileActionsOverlayVisible(WindowContext& window, bool visible, bool store) {
  mobileActionsOverlayVisible(window).set(visible);
  if (!store) return;
  if (bridge::Bridge* core = window.bridge()) {
    QCoro::Task<bridge::BridgeResult<bridge::Unit>> storing =
        core->setLocalUiOption("showMobileActions", visible ? "Y" : "N");
  }
}

}  // namespace vantor::ui
