// Until the session shortcut actions land: nothing is registered.
#include "ui/desktop/pages/remote_page/remote_page_neighbours.h"

namespace vantor::ui {

void registerSessionShortcutActions(std::shared_ptr<FFI>, DesktopTabController*, std::shared_ptr<ToolbarState>) {}

}  // namespace vantor::ui
