// test-label: ui
// Replacing a field's text keeps a selection as a whole-text selection, and nothing else.
#include "ui/common/text_field.h"

#include <QLineEdit>

#include <gtest/gtest.h>

#include "tests/fixtures/qt_application.h"

namespace vantor::ui {
namespace {

TEST(TextFieldTest, ReplacingTheTextAfterEachKindOfSelection) {
  testkit::qt_application();
  struct Case {
    const char* name;
    int start;
    int length;  // 0: a cursor only; -1: no selection made
    bool allSelected;
  };
  const Case cases[] = {
      {"a range", 2, 3, true},
      {"everything", 0, 8, true},
      {"a cursor", 4, 0, false},
      {"nothing", 0, -1, false},
  };
  for (const Case& c : cases) {
    QLineEdit field("old text");
    if (c.length > 0) field.setSelection(c.start, c.length);
    if (c.length == 0) field.setCursorPosition(c.start);
    updateTextAndPreserveSelection(field, "a longer new text");
    EXPECT_EQ(field.text(), "a longer new text") << c.name;
    EXPECT_EQ(field.hasSelectedText(), c.allSelected) << c.name;
    if (c.allSelected) {
      EXPECT_EQ(field.selectionStart(), 0) << c.name;
      EXPECT_EQ(field.selectedText(), "a longer new text") << c.name;
    }
  }
}

}  // namespace
}  // namespace vantor::ui
