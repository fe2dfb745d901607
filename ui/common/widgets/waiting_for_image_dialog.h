// The box a session shows between a successful login and its first frame: the shared box
// content (icon by type, translated title and text) and one outlined "Cancel". GUI thread.
#pragma once

#include <QString>

#include <functional>

namespace vantor::ui {

class OverlayDialogManager;
class WindowContext;

// Shows the box under `tag`, replacing one shown there. "Cancel" and Escape close the box and
// run `onCancel`.
void showWaitingForImageDialog(WindowContext& window, OverlayDialogManager& dialogs, const QString& tag,
                               const QString& type, const QString& title, const QString& text,
                               std::function<void()> onCancel);

}  // namespace vantor::ui
