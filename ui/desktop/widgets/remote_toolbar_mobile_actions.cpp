// The window's mobile-actions flag lives with its dialog manager.
#include "ui/common/widgets/overlay_dialog.h"
#include "ui/desktop/widgets/remote_toolbar.h"
#include "ui/models/native_model/window_context.h"

namespace vantor::ui {

Observable<bool>& mobileActionsOverlayVisible(WindowContext& window) {
  return OverlayDialogManager::of(window).mobileActionsOverlayVisible();
}

void setMobileActionsOverlayVisible(WindowContext& window, bool visible, bool store) {
  OverlayDialogManager::of(window).setMobileActionsOverlayVisible(visible, store);
}

}  // namespace vantor::ui
