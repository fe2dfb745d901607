// Until the shortcut actions, the toolbar shortcuts, the Wayland prompt and the privacy-mode
// menu item land: nothing is registered or remembered, and privacy mode was never toggled.
#include "ui/desktop/pages/remote_page/remote_page_neighbours.h"

#include "ui/models/native_model/window_context.h"

namespace vantor::ui {

void registerToolbarControlActions(QWidget*, const QString&, std::shared_ptr<FFI>) {}
void registerSessionShortcutActions(std::shared_ptr<FFI>, DesktopTabController*, std::shared_ptr<ToolbarState>) {}
void registerToolbarShortcuts(QWidget*, const QString&, std::shared_ptr<FFI>) {}
void clearWaylandKeyboardPromptSuppressedForConnection(std::shared_ptr<FFI>) {}
int64_t togglePrivacyModeTime(WindowContext& window) { return window.clock().unixMillis() - 3600 * 1000; }

}  // namespace vantor::ui
