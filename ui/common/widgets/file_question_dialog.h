// The parts the file-transfer questions (overwrite, remove) are made of: the red warning title,
// plain wrapped text, the "Do this for all conflicts" box and the dialog that frames them with
// its answers. Built inside a dialog manager's builder. GUI thread.
#pragma once

#include <QString>

#include <memory>

class QCheckBox;
class QLabel;
class QWidget;

namespace vantor::ui {

class CustomAlertDialog;
class WindowContext;
struct DialogHandle;

// The warning sign (named `signName`) beside the title text; `titleRole` gives the text the
// dialogs' "title" style role.
QWidget* fileWarningTitle(const QString& text, const QString& signName, bool titleRole);
// `text` as given (never rich text), wrapped.
QLabel* plainLabel(const QString& text, QWidget* parent);
// "Do this for all conflicts", checked as `applyToAll` is and writing each change to it.
QCheckBox* applyToAllBox(WindowContext& window, std::shared_ptr<bool> applyToAll, QWidget* parent);

// `title` over `body`, `width` wide, at least 100 high, named `name`: "Cancel" (also Escape)
// closes with false, "Skip" (only `withSkip`) with nothing, "OK" (also Enter) with true.
CustomAlertDialog* fileQuestionDialog(WindowContext& window, const DialogHandle& handle, QWidget* title, QWidget* body,
                                      bool withSkip, int width, const QString& name);

}  // namespace vantor::ui
