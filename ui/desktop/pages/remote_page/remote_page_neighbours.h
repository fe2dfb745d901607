// What the remote page calls of the session's shortcut actions once the first image arrived.
// GUI thread; each call lends the session for its duration only.
#pragma once

#include <memory>

namespace vantor::ui {

class DesktopTabController;
class FFI;
class ToolbarState;

void registerSessionShortcutActions(std::shared_ptr<FFI> ffi, DesktopTabController* tabController,
                                    std::shared_ptr<ToolbarState> toolbarState);

}  // namespace vantor::ui
