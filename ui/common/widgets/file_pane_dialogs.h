// The file transfer window's questions as dialogs of the window's dialog manager: overwrite,
// delete (with "This is irreversible!"), rename with its inline error, the waiting box and the
// error box. The session's file model asks through these; each answers none at once when the
// window has nowhere to show dialogs. GUI thread.
#pragma once

#include <QString>

#include <memory>

#include "ui/models/file_model.h"

namespace vantor::ui {

class OverlayDialogManager;
class WindowContext;

// `sessionDialogs`, when given, is the session's view of the window's dialog manager: its
// questions, loading box, dismissing and error box then leave the window's other sessions'
// dialogs alone, and theirs leave its questions open.
std::unique_ptr<FileDialogs> makeWindowFileDialogs(WindowContext& window, QString sessionId,
                                                   OverlayDialogManager* sessionDialogs = nullptr);

// The delete question alone, for the window's own use and its tests: OK true, Cancel false;
// `applyToAll` holds the checkbox's state (shown only with `showCheckbox`). Through the session's
// view of the window's dialog manager when one is given.
QCoro::Task<std::optional<bool>> showRemoveDialog(WindowContext& window, QString title, QString content,
                                                  bool showCheckbox, std::shared_ptr<bool> applyToAll,
                                                  OverlayDialogManager* sessionDialogs = nullptr);

}  // namespace vantor::ui
