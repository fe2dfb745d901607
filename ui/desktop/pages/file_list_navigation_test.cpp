// test-label: ui
// The entry list's arithmetic: keyboard moves and range extension, paging to the visible rows,
// keeping a row in view, the key table, the type-ahead search and the column divider rule.
#include "ui/desktop/pages/file_list_navigation.h"

#include <gtest/gtest.h>

namespace vantor::ui {
namespace {

struct Named {
  QString name;
  bool operator==(const Named& other) const { return name == other.name; }
};

QList<Named> named(const QStringList& names) {
  QList<Named> out;
  for (const QString& n : names) out.push_back({n});
  return out;
}

QStringList names(const QList<Named>& entries) {
  QStringList out;
  for (const Named& e : entries) out.push_back(e.name);
  return out;
}

TEST(FileListNavigation, MovesAndExtendsTheSelection) {
  const QList<Named> rows = named({"a", "b", "c", "d", "e"});
  struct Case {
    QStringList selected;
    int delta;
    bool extend;
    QStringList expected;
  } cases[] = {
      {{}, 1, false, {"a"}},                    // nothing selected: Down takes the first row
      {{}, -1, false, {"e"}},                   // and Up the last
      {{}, 1, true, {"a"}},                     // Shift with nothing selected is a plain move
      {{"zz"}, -1, true, {"e"}},                // a selection not shown counts as none
      {{"c"}, 1, false, {"d"}},
      {{"e"}, 1, false, {"e"}},                 // clamped at the end
      {{"c"}, 1, true, {"c", "d"}},
      {{"c", "d"}, 1, true, {"c", "d", "e"}},   // the anchor stays first
      {{"c", "d"}, -2, true, {"c", "b"}},       // and the range turns backwards past it
      {{"c"}, -5, true, {"c", "b", "a"}},       // Shift+Home: from the anchor to the first row
      {{"b", "c"}, 5, true, {"b", "c", "d", "e"}},  // Shift+End
      {{"b"}, -100, false, {"a"}},              // Home with fewer rows than the directory
  };
  for (const Case& c : cases) {
    EXPECT_EQ(names(navigateSelection(rows, named(c.selected), c.delta, c.extend)), c.expected)
        << c.selected.join(",").toStdString() << " by " << c.delta << (c.extend ? " extending" : "");
  }
  EXPECT_TRUE(navigateSelection(QList<Named>{}, named({"a"}), 1, false).isEmpty()) << "empty folder";
}

TEST(FileListNavigation, PagesToTheFullyVisibleRowsThenByAPage) {
  // Viewport of 10 rows scrolled by half a row: rows 1 to 9 are fully visible.
  const double offset = 15, viewport = 300;
  struct Case {
    int current;
    bool down;
    int expected;
  } cases[] = {
      {-1, true, 10},   // nothing selected: to the last fully visible row (9)
      {-1, false, -99},  // nothing selected, up from the row count 100: to the first visible (1)
      {3, true, 6},
      {9, true, 8},     // at the last visible row: a page (9 - 1)
      {5, false, -4},
      {1, false, -8},
  };
  for (const Case& c : cases) {
    const int current = c.current < 0 && !c.down ? -1 : c.current;
    EXPECT_EQ(pageDelta(offset, viewport, 100, current, c.down), c.expected) << c.current << " " << c.down;
  }
  EXPECT_EQ(pageDelta(0, 20, 5, 0, true), 1) << "a viewport under one row still moves by one";
}

TEST(FileListNavigation, KeepsTheMovingEndInView) {
  EXPECT_EQ(offsetToShowRow(90, 300, 2), std::optional<double>(60));
  EXPECT_EQ(offsetToShowRow(0, 300, 10), std::optional<double>(30));
  EXPECT_EQ(offsetToShowRow(0, 300, 9), std::nullopt);
}

TEST(FileListNavigation, KeyTable) {
  using A = FileListKeyAction;
  struct Case {
    int key;
    Qt::KeyboardModifiers mods;
    A::Kind kind;
    A::Step step;
    int direction;
    bool extend;
  } cases[] = {
      {Qt::Key_Up, Qt::NoModifier, A::kMove, A::kRow, -1, false},
      {Qt::Key_Down, Qt::ShiftModifier, A::kMove, A::kRow, 1, true},
      {Qt::Key_Left, Qt::NoModifier, A::kConsume, A::kRow, 0, false},
      {Qt::Key_Right, Qt::NoModifier, A::kConsume, A::kRow, 0, false},
      {Qt::Key_PageUp, Qt::NoModifier, A::kMove, A::kPage, -1, false},
      {Qt::Key_PageDown, Qt::ShiftModifier, A::kMove, A::kPage, 1, true},
      {Qt::Key_Home, Qt::ShiftModifier, A::kMove, A::kAll, -1, true},
      {Qt::Key_End, Qt::NoModifier, A::kMove, A::kAll, 1, false},
      {Qt::Key_Return, Qt::NoModifier, A::kOpen, A::kRow, 0, false},
      {Qt::Key_Enter, Qt::KeypadModifier, A::kOpen, A::kRow, 0, false},
      {Qt::Key_Down, Qt::ControlModifier, A::kPass, A::kRow, 0, false},
      {Qt::Key_Up, Qt::AltModifier | Qt::ShiftModifier, A::kPass, A::kRow, 0, false},
      {Qt::Key_Left, Qt::ShiftModifier, A::kPass, A::kRow, 0, false},
      {Qt::Key_Return, Qt::ShiftModifier, A::kPass, A::kRow, 0, false},
      {Qt::Key_A, Qt::NoModifier, A::kPass, A::kRow, 0, false},
  };
  for (const Case& c : cases) {
    const A got = fileListKeyAction(c.key, c.mods);
    EXPECT_EQ(got.kind, c.kind) << c.key;
    if (got.kind != A::kMove) continue;
    EXPECT_EQ(got.step, c.step) << c.key;
    EXPECT_EQ(got.direction, c.direction) << c.key;
    EXPECT_EQ(got.extend, c.extend) << c.key;
  }
}

TEST(FileListNavigation, TypeAheadSearchesAndStepsThroughMatches) {
  const QStringList dir{"Alpha", "beta", "apple", "Bravo", "avocado"};
  struct Case {
    QString text;
    bool next;
    int firstSelected;
    bool clear;
    std::optional<int> jump;
  } cases[] = {
      {"a", false, -1, true, 0},
      {"ap", false, 0, true, 2},
      {"x", false, 0, true, std::nullopt},  // no match: the selection is left empty
      {"a", true, 0, true, 2},              // next after the selected one
      {"a", true, 4, true, 0},              // past the last match: from the top again
      {"b", true, -1, true, 1},             // nothing selected: from the first entry
      {"b", true, -2, false, std::nullopt},  // the selected entry is not in the folder
  };
  for (const Case& c : cases) {
    const TypeAheadResult got = typeAheadSearch(dir, c.text, c.next, c.firstSelected);
    EXPECT_EQ(got.clear, c.clear) << c.text.toStdString() << c.firstSelected;
    EXPECT_EQ(got.jumpTo, c.jump) << c.text.toStdString() << c.firstSelected;
  }
}

TEST(FileListNavigation, ColumnsScaleWithTheWindowAndDividerStepsKeepTheMinimum) {
  FileColumnWidths widths;
  widths.onWindowWidth(1000);
  EXPECT_DOUBLE_EQ(widths.name, 115);
  EXPECT_DOUBLE_EQ(widths.modified, 115);
  EXPECT_DOUBLE_EQ(widths.size, 115);
  EXPECT_NEAR(widths.minimum, 115.0 / 3, 1e-9);

  struct Step {
    double dx;
    double name, modified;
  } steps[] = {
      {20, 135, 95},
      {-60, 75, 155},
      {-37, 75, 155},   // the name column would reach 38 <= minimum: dropped whole
      {117, 75, 155},   // the modified column would reach 38: dropped whole
      {-36, 39, 191},
  };
  for (const Step& s : steps) {
    widths.drag(widths.name, widths.modified, s.dx);
    EXPECT_NEAR(widths.name, s.name, 1e-9) << s.dx;
    EXPECT_NEAR(widths.modified, s.modified, 1e-9) << s.dx;
  }

  widths.onWindowWidth(1000);  // same width: nothing changes
  EXPECT_NEAR(widths.name, 39, 1e-9);
  widths.onWindowWidth(2000);
  EXPECT_NEAR(widths.name, 78, 1e-9);
  EXPECT_NEAR(widths.modified, 382, 1e-9);
  EXPECT_NEAR(widths.size, 230, 1e-9);
  EXPECT_NEAR(widths.minimum, 230.0 / 3, 1e-9);
}

}  // namespace
}  // namespace vantor::ui
