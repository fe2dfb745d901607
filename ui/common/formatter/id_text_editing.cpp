#include "ui/common/formatter/id_text_editing.h"

#include <QRegularExpression>

#include <algorithm>

#include "ui/common/formatter/id_formatter.h"

namespace vantor::ui {

QString trimID(const QString& text) {
  static const QRegularExpression whitespace(QStringLiteral("\\s"), QRegularExpression::UseUnicodePropertiesOption);
  QString plain = text;
  plain.remove(whitespace);
  return plain;
}

IdEditValue IDTextInputFormatter::formatEditUpdate(const IdEditValue& oldValue, const IdEditValue& newValue) {
  if (newValue.text.isEmpty()) {
    IdEditValue empty = newValue;
    empty.text.clear();
    empty.selectionBase = empty.selectionExtent = 0;
    return empty;
  }
  if (newValue.text == oldValue.text) return newValue;
  IdEditValue shown = newValue;
  shown.text = formatID(newValue.text);
  const int fromEnd = int(newValue.text.size()) - newValue.selectionExtent;
  const int caret = std::clamp(int(shown.text.size()) - fromEnd, 0, int(shown.text.size()));
  shown.selectionBase = shown.selectionExtent = caret;
  return shown;
}

void IDTextInputFormatter::attach(QLineEdit* field) {
  // textEdited comes only for the user's changes of the text, so the old text always differs.
  QObject::connect(field, &QLineEdit::textEdited, field, [field](const QString& text) {
    const int caret = field->cursorPosition();
    const IdEditValue shown = formatEditUpdate({}, {.text = text, .selectionBase = caret, .selectionExtent = caret});
    if (shown.text == text && shown.selectionExtent == caret) return;
    field->setText(shown.text);
    field->setCursorPosition(shown.selectionExtent);
  });
}

void IDTextEditingController::setText(const QString& text) {
  if (field) {
    field->setText(text);
  } else {
    text_ = text;
  }
}

void IDTextEditingController::setId(const QString& id) { setText(formatID(id)); }

}  // namespace vantor::ui
