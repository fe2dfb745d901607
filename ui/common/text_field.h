// Changing a text field's value from the program. GUI thread.
#pragma once

#include <QString>

class QLineEdit;

namespace vantor::ui {

// Replaces the field's text, leaving no selection; when a non-empty range was selected before,
// the whole new text is selected instead, so typing over it replaces it again.
void updateTextAndPreserveSelection(QLineEdit& field, const QString& text);

}  // namespace vantor::ui
