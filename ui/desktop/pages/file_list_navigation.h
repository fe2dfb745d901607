// The arithmetic of a file pane's entry list: keyboard moves of the selection, paging, keeping a
// row in view, the type-ahead search and the column widths. Rows have one fixed height, so every
// position here is computed from row indexes alone. Pure functions, any thread; the entry type
// only needs `==`.
#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <Qt>

#include <algorithm>
#include <cmath>
#include <optional>

namespace vantor::ui {

inline constexpr int kFileRowHeight = 30;
inline constexpr int kFileHeaderHeight = 25;

template <typename E>
int indexIn(const QList<E>& entries, const E& entry) {
  for (qsizetype i = 0; i < entries.size(); ++i)
    if (entries.at(i) == entry) return static_cast<int>(i);
  return -1;
}

// The selection after a keyboard move of `delta` rows over the shown `entries`. With nothing
// selected (or its moving end not shown) Down starts above the first row and Up below the last.
// Extending keeps the anchor (the first selected entry) first and the moving end last.
template <typename E>
QList<E> navigateSelection(const QList<E>& entries, const QList<E>& selected, int delta, bool extend) {
  if (entries.isEmpty()) return {};
  const int count = static_cast<int>(entries.size());
  const int current = selected.isEmpty() ? -1 : indexIn(entries, selected.last());
  const int base = current >= 0 ? current : (delta >= 1 ? -1 : count);
  const int target = std::clamp(base + delta, 0, count - 1);
  if (!extend || current < 0) return {entries.at(target)};
  int anchor = indexIn(entries, selected.first());
  if (anchor < 0) anchor = current;
  QList<E> result;
  const int step = target >= anchor ? 1 : -1;
  for (int i = anchor;; i += step) {
    result.push_back(entries.at(i));
    if (i == target) break;
  }
  return result;
}

// The rows to move for Page Up/Down: to the first or last fully visible row, or a page further
// when the moving end is already there. `current`: the moving end's row among the shown
// entries, -1 when none.
inline int pageDelta(double offset, double viewport, int shownCount, int current, bool down) {
  const int first = static_cast<int>(std::ceil(offset / kFileRowHeight));
  const int last = static_cast<int>(std::floor((offset + viewport) / kFileRowHeight)) - 1;
  const int page = std::max(last - first, 1);
  if (current < 0) current = down ? -1 : shownCount;
  if (down) return current < last ? last - current : page;
  return first < current ? first - current : -page;
}

// The scroll offset that brings `row` fully into view, or none when it is in view already.
inline std::optional<double> offsetToShowRow(double offset, double viewport, int row) {
  const double top = static_cast<double>(row) * kFileRowHeight;
  if (offset > top) return top;
  if (top + kFileRowHeight > offset + viewport) return top + kFileRowHeight - viewport;
  return std::nullopt;
}

// What a key does in the entry list; `kPass` leaves it to the widget around.
struct FileListKeyAction {
  enum Kind { kPass, kConsume, kMove, kOpen } kind = kPass;
  enum Step { kRow, kPage, kAll } step = kRow;
  int direction = 0;  // -1 up, +1 down
  bool extend = false;
};

// The list's key bindings: each key with exactly its Shift state and no Control, Alt or Meta.
inline FileListKeyAction fileListKeyAction(int key, Qt::KeyboardModifiers modifiers) {
  const Qt::KeyboardModifiers others = Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier;
  if (modifiers & others) return {};
  const bool shift = modifiers & Qt::ShiftModifier;
  using A = FileListKeyAction;
  switch (key) {
    case Qt::Key_Up: return {A::kMove, A::kRow, -1, shift};
    case Qt::Key_Down: return {A::kMove, A::kRow, 1, shift};
    case Qt::Key_Left:
    case Qt::Key_Right: return shift ? A{} : A{A::kConsume};
    case Qt::Key_PageUp: return {A::kMove, A::kPage, -1, shift};
    case Qt::Key_PageDown: return {A::kMove, A::kPage, 1, shift};
    case Qt::Key_Home: return {A::kMove, A::kAll, -1, shift};
    case Qt::Key_End: return {A::kMove, A::kAll, 1, shift};
    case Qt::Key_Return:
    case Qt::Key_Enter: return shift ? A{} : A{A::kOpen};
    default: return {};
  }
}

// The type-ahead search's answer: leave the selection, clear it, or jump to a directory row.
struct TypeAheadResult {
  bool clear = false;
  std::optional<int> jumpTo;  // index in the directory's entries
};

// Runs a search (or, with `next`, steps to the next match) of `text` over the names of all
// entries of the directory, by lowercased prefix. `firstSelected`: the first selected entry's
// index in the directory; -1 when nothing is selected, -2 when it is not in the directory.
inline TypeAheadResult typeAheadSearch(const QStringList& names, const QString& text, bool next, int firstSelected) {
  const auto matchFrom = [&](int from) -> std::optional<int> {
    for (int i = std::max(from, 0); i < names.size(); ++i)
      if (names.at(i).toLower().startsWith(text)) return i;
    return std::nullopt;
  };
  if (!next) return {true, matchFrom(0)};
  if (firstSelected == -2) return {};
  std::optional<int> found = matchFrom(firstSelected >= 0 ? firstSelected + 1 : 0);
  if (!found) found = matchFrom(0);
  return {true, found};
}

// The widths of the list's three columns (name, modified, size), following the window's width:
// each starts at 11.5 % of it, with a minimum of a third of that, and all four scale together
// when the window is resized.
struct FileColumnWidths {
  double name = 0;
  double modified = 0;
  double size = 0;
  double minimum = 0;
  std::optional<double> lastWidth;

  void onWindowWidth(double width) {
    if (!lastWidth) {
      lastWidth = width;
      name = modified = size = width * 0.115;
      minimum = width * 0.115 / 3;
      return;
    }
    if (width == *lastWidth || *lastWidth <= 0) return;
    const double ratio = width / *lastWidth;
    lastWidth = width;
    name *= ratio;
    modified *= ratio;
    size *= ratio;
    minimum *= ratio;
  }

  // One drag step of the divider between `left` and `right`: dropped whole when it would bring
  // either column to the minimum or below.
  void drag(double& left, double& right, double dx) const {
    if (minimum >= left + dx || minimum >= right - dx) return;
    left = std::max(minimum, left + dx);
    right = std::max(minimum, right - dx);
  }
};

}  // namespace vantor::ui
