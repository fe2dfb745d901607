// Asks before a session window closes several tabs at once. "OK" also stores whether to ask
// again ("enable-confirm-closing-tabs"). GUI thread.
#pragma once

#include <qcoro/qcorotask.h>

namespace vantor::ui {

class WindowContext;

// True only when the user confirmed; Escape and "Cancel" answer false.
QCoro::Task<bool> closeConfirmDialog(WindowContext& window);

}  // namespace vantor::ui
