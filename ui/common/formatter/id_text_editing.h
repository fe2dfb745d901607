// The text side of a peer ID field: the plain form of a typed ID (`trimID`), the formatter that
// groups digits while the user types and keeps the caret where the user left it, and the
// controller through which other parts of the window read and write the ID in a field. GUI
// thread for the controller and `attach`; the rest is pure text work.
#pragma once

#include <QLineEdit>
#include <QPointer>
#include <QString>

namespace vantor::ui {

// `text` with every whitespace character removed (Unicode whitespace, no-break spaces
// included); nothing else changes.
QString trimID(const QString& text);

// A field's text with its selection (base and extent as caret positions) and the range being
// composed by an input method (-1, -1 when none).
struct IdEditValue {
  QString text;
  int selectionBase = 0;
  int selectionExtent = 0;
  int composingStart = -1;
  int composingEnd = -1;
  bool operator==(const IdEditValue&) const = default;
};

struct IDTextInputFormatter {
  // The value to show after an edit from `oldValue` to `newValue`: an empty text stays empty, an
  // unchanged text (only the selection moved) stays as it is, otherwise the text is shown in its
  // display form (`formatID`) with a collapsed caret at the distance from the end that the
  // edit left it (never before the start: removed blanks can make the formula negative).
  static IdEditValue formatEditUpdate(const IdEditValue& oldValue, const IdEditValue& newValue);
  // Runs every user edit of `field` through `formatEditUpdate` (text set by code is left alone).
  static void attach(QLineEdit* field);
};

// The ID of a field in display form. `id()` is its plain form; `setId` stores the display form.
// Without a field (this machine's own ID in the server model) the controller keeps the text.
struct IDTextEditingController {
  explicit IDTextEditingController(QLineEdit* shownIn = nullptr) : field(shownIn) {}
  QPointer<QLineEdit> field;
  QString text() const { return field ? field->text() : text_; }
  void setText(const QString& text);
  QString id() const { return trimID(text()); }
  void setId(const QString& id);

 private:
  QString text_;
};

}  // namespace vantor::ui
