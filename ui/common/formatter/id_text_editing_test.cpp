// test-label: ui
// The ID field's text work: the plain form, the formatter's caret, a real field typed into, and
// the controller with and without a field.
#include "ui/common/formatter/id_text_editing.h"

#include <QApplication>
#include <QKeyEvent>

#include <gtest/gtest.h>

#include "tests/fixtures/qt_application.h"

namespace vantor::ui {
namespace {

TEST(TrimIdTest, RemovesEveryWhitespaceAndNothingElse) {
  const std::vector<std::pair<QString, QString>> cases = {
      {" 123 456 789 ", "123456789"},
      {"1\t2\n3\r4\u00a05\u20036", "123456"},
      {"office-pc", "office-pc"},
      {"my pc/r", "mypc/r"},
      {"", ""},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(trimID(in), out) << in.toStdString();
}

void key(QWidget* target, int code, const QString& text = {}) {
  QKeyEvent press(QEvent::KeyPress, code, Qt::NoModifier, text);
  QApplication::sendEvent(target, &press);
}
void type(QWidget* target, const QString& text) {
  for (QChar c : text) key(target, c.unicode(), QString(c));
}

IdEditValue at(const QString& text, int caret) { return {.text = text, .selectionBase = caret, .selectionExtent = caret}; }

TEST(IdTextInputFormatterTest, ShowsTheDisplayFormAndKeepsTheCaretsDistanceFromTheEnd) {
  struct Case {
    const char* what;
    IdEditValue before, typed;
    QString shown;
    int caret;
  };
  const std::vector<Case> cases = {
      {"typing a digit at the end", at("12 345 678", 10), at("12 345 6789", 11), "123 456 789", 11},
      {"a tenth digit", at("123 456 789", 11), at("123 456 7890", 12), "1 234 567 890", 13},
      {"deleting in the middle", at("123 456 789", 5), at("123 56 789", 4), "12 356 789", 4},
      {"deleting the first digit", at("123 456 789", 1), at("23 456 789", 0), "23 456 789", 0},
      {"three digits stay", at("12", 2), at("123", 3), "123", 3},
      {"a name stays as typed", at("office-p", 8), at("office-pc", 9), "office-pc", 9},
      {"the relay marker", at("123456789/", 10), at("123456789/r", 11), "123 456 789/r", 13},
      {"a paste with blanks around", at("", 0), at("  123 456 789  ", 15), "123 456 789", 11},
      // Blanks after the caret that the display form drops would put it before the start.
      {"caret clamped at the start", at("", 0), at("1        ", 0), "1", 0},
  };
  for (const Case& c : cases) {
    const IdEditValue out = IDTextInputFormatter::formatEditUpdate(c.before, c.typed);
    EXPECT_EQ(out.text, c.shown) << c.what;
    EXPECT_EQ(out.selectionBase, c.caret) << c.what;
    EXPECT_EQ(out.selectionExtent, c.caret) << c.what << ": a collapsed selection";
  }
  // Only the selection moved: the value as it came, selection and all.
  const IdEditValue selected{.text = "123 456", .selectionBase = 0, .selectionExtent = 7};
  EXPECT_EQ(IDTextInputFormatter::formatEditUpdate(at("123 456", 3), selected), selected);
  // An emptied field stays empty, its composition kept.
  const IdEditValue emptied{.text = "", .selectionBase = 0, .selectionExtent = 0, .composingStart = -1, .composingEnd = -1};
  EXPECT_EQ(IDTextInputFormatter::formatEditUpdate(at("1", 1), emptied).text, "");
  // The composing range passes through.
  IdEditValue composing = at("1234", 4);
  composing.composingStart = 2;
  composing.composingEnd = 4;
  const IdEditValue composed = IDTextInputFormatter::formatEditUpdate(at("123", 3), composing);
  EXPECT_EQ(composed.composingStart, 2);
  EXPECT_EQ(composed.composingEnd, 4);
}

TEST(IdTextInputFormatterTest, AFieldRegroupsAsTheUserTypesAndDeletes) {
  testkit::qt_application();
  QLineEdit field;
  IDTextInputFormatter::attach(&field);
  field.show();
  type(&field, "123456789");
  EXPECT_EQ(field.text(), "123 456 789");
  EXPECT_EQ(field.cursorPosition(), 11);
  // Delete the 4 (caret after it, 6 characters from the end).
  field.setCursorPosition(5);
  key(&field, Qt::Key_Backspace);
  EXPECT_EQ(field.text(), "12 356 789");
  EXPECT_EQ(field.text().size() - field.cursorPosition(), 6) << "the caret keeps its distance from the end";
  type(&field, "0");
  EXPECT_EQ(field.text(), "123 056 789");
  EXPECT_EQ(field.text().size() - field.cursorPosition(), 6);
  // Text set by code is not regrouped.
  field.setText("1234");
  EXPECT_EQ(field.text(), "1234");
}

TEST(IdTextEditingControllerTest, ReadsThePlainIdAndWritesTheDisplayForm) {
  testkit::qt_application();
  IDTextEditingController own;
  own.setId("123456789");
  EXPECT_EQ(own.text(), "123 456 789") << "without a field the controller keeps the text";
  EXPECT_EQ(own.id(), "123456789");

  QLineEdit field;
  IDTextEditingController controller{&field};
  controller.setId(" 1234567/r");
  EXPECT_EQ(field.text(), "1 234 567/r");
  field.setText(" 12 34\t5 ");
  EXPECT_EQ(controller.id(), "12345");
}

}  // namespace
}  // namespace vantor::ui
