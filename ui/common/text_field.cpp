/*
 * Sets a line edit's text, carrying over only whether something was selected, not which part.
 */
#include "ui/common/text_field.h"

#include <QLineEdit>

namespace vantor::ui {

void updateTextAndPreserveSelection(QLineEdit& field, const QString& text) {
  // Must be read before setText, which drops the selection.
  const bool hadRange = field.hasSelectedText();
  field.setText(text);
  field.deselect();
  if (hadRange) field.setSelection(0, static_cast<int>(text.size()));
}

}  // namespace vantor::ui
