// The overwrite question of a file transfer: a file being written exists already. Shown
// through the session's view of the window's dialog manager (the window's own when none is
// given); "Cancel" (also Escape), "Skip" and "OK" (also Enter)
// answer false, none and true. GUI thread.
#pragma once

#include <QString>

#include <qcoro/qcorotask.h>

#include <memory>
#include <optional>

namespace vantor::ui {

class OverlayDialogManager;
class WindowContext;

// `title` and `content` (the file's path) are shown as given. With `showCheckbox` the dialog
// holds "Do this for all conflicts", whose state is kept in `rememberConflictChoice` (set to
// false when the dialog opens). None at once when the window has nowhere to show dialogs.
QCoro::Task<std::optional<bool>> showFileConfirmDialog(WindowContext& window, QString title, QString content,
                                                       bool showCheckbox, bool isIdentical,
                                                       std::shared_ptr<bool> rememberConflictChoice,
                                                       OverlayDialogManager* sessionDialogs = nullptr);

}  // namespace vantor::ui
