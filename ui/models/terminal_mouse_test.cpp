// test-label: ui
// Mouse reports: the encodings and their limits, drag reports in the tracking modes with their
// modifier bits, wheel reports at the cell under the pointer, and the emulator's own clicks.

#include "ui/models/terminal_mouse.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

#include "tests/fixtures/qt_application.h"
#include "ui/models/lumeo_terminal.h"

namespace vantor::ui {
namespace {

using E = TerminalMouseEncoding;

// Builds the expected three-character report from finished wire values: callers have already added
// the 32 for the code and the 33 for a cell counted from 0. The explicit length of 3 matters
// because a value may be 0, which must stay in the string as a character and not end it.
QString legacy(int code, int col, int row) {
  return QStringLiteral("\x1b[M") + QString::fromUcs4(std::u32string{char32_t(code), char32_t(col), char32_t(row)}.data(), 3);
}

TEST(TerminalMouseTest, ReportEncodings) {
  struct Case {
    E encoding;
    int code;
    TerminalCellPos cell;
    bool release;
    QString expected;
  };
  // In the default encoding column 222 gives 222 + 33 = 255, the last value that fits; column 223
  // would give 256 and is sent as 0. The UTF-8 form reaches 2047 (column 2014) before it falls
  // back to 0. A release there and in urxvt replaces the button by 3 but keeps the modifiers, so
  // Shift gives 32 + 4 + 3 = 39. SGR keeps the code and marks the release by a final m.
  const std::vector<Case> cases = {
      {E::kDefault, 0, {0, 0}, false, legacy(32, 33, 33)},
      {E::kDefault, 32, {1, 0}, false, legacy(64, 34, 33)},
      {E::kDefault, 0, {1, 0}, true, legacy(35, 34, 33)},
      {E::kDefault, 4, {1, 0}, true, legacy(39, 34, 33)},
      {E::kDefault, 0, {222, 0}, false, legacy(32, 255, 33)},
      {E::kDefault, 0, {223, 0}, false, legacy(32, 0, 33)},
      {E::kUtf8, 0, {223, 0}, false, legacy(32, 256, 33)},
      {E::kUtf8, 0, {2014, 0}, false, legacy(32, 2047, 33)},
      {E::kUtf8, 0, {2015, 0}, false, legacy(32, 0, 33)},
      {E::kSgr, 0, {0, 0}, false, "\x1b[<0;1;1M"},
      {E::kSgr, 0, {1, 0}, true, "\x1b[<0;2;1m"},
      {E::kSgr, 0, {300, 400}, false, "\x1b[<0;301;401M"},
      {E::kUrxvt, 0, {0, 0}, false, "\x1b[32;1;1M"},
      {E::kUrxvt, 4, {1, 2}, true, "\x1b[39;2;3M"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected.toStdString());
    EXPECT_EQ(encodeTerminalMouseReport(c.encoding, c.code, c.cell, c.release), c.expected);
  }
  // Code point 256 becomes the two bytes C4 80 in UTF-8, while 32 and 33 stay single bytes, a
  // space and an exclamation mark.
  EXPECT_EQ(legacy(32, 256, 33).toUtf8(), QByteArray("\x1b[M \xc4\x80!")) << "sent as UTF-8";
}

// Cells of 10 by 10 pixels.
struct GridView : TerminalCellLocator {
  std::optional<TerminalCellPos> cellAt(QPointF local) const override {
    // Negative points must be refused before the division: the cast to int truncates toward zero,
    // so -5 / 10 would otherwise land in cell 0.
    if (local.x() < 0 || local.y() < 0) return std::nullopt;
    return TerminalCellPos{int(local.x() / 10), int(local.y() / 10)};
  }
};

struct Remote {
  // The callback holds this object's address, so a Remote has to stay where it was constructed;
  // each test declares it as a local and never copies it.
  Remote() { terminal.onOutput = [this](const QString& text) { sent.push_back(text); }; }
  LumeoTerminal terminal{{}, {}, {}, {}};
  TerminalController controller;
  std::vector<QString> sent;
  void feed(const char* bytes) { terminal.writeBytes(bytes, strlen(bytes)); }
};

// Every event made here has pointer id 1, so calls in one test belong to the same drag unless the
// id is changed afterwards.
TerminalPointerEvent pointer(double x, double y, bool left, int modifiers = 0) {
  return TerminalPointerEvent{1, true, left, QPointF(x, y), modifiers};
}

TEST(TerminalMouseTest, DragReportsInTheDragModes) {
  testkit::qt_application();
  struct Case {
    const char* modes;
    int modifiers;
    std::vector<QString> expected;
  };
  // Motion adds 32 to the button code. The legacy press is 32 + 0 and its drag 32 + 32 = 64; in
  // SGR, which has no base offset, Shift makes the drag 32 + 4 = 36 and leaves the release at 4.
  const std::vector<Case> cases = {
      {"\x1b[?1002h", 0, {legacy(32, 33, 33), legacy(64, 34, 33), legacy(64, 34, 33), legacy(35, 34, 33)}},
      {"\x1b[?1003h\x1b[?1006h", 0, {"\x1b[<0;1;1M", "\x1b[<32;2;1M", "\x1b[<32;2;1M", "\x1b[<0;2;1m"}},
      {"\x1b[?1002h\x1b[?1006h", 4, {"\x1b[<4;1;1M", "\x1b[<36;2;1M", "\x1b[<36;2;1M", "\x1b[<4;2;1m"}},
  };
  GridView view;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.modes);
    // A new terminal for each case, because modes stay set and the sent reports pile up.
    Remote remote;
    remote.feed(c.modes);
    TerminalMouseDragReporter reporter;
    ASSERT_TRUE(reporter.handleDown(pointer(2, 2, true, c.modifiers), remote.terminal, remote.controller, &view));
    EXPECT_TRUE(remote.controller.pointerInputSuspended());
    EXPECT_TRUE(reporter.handleMove(pointer(12, 2, true, c.modifiers), remote.terminal, &view));
    // Every move is reported, also within the same cell.
    EXPECT_TRUE(reporter.handleMove(pointer(14, 3, true, c.modifiers), remote.terminal, &view));
    // Starts as false, so the check below passes only if the hook ran and was told of the earlier
    // moves.
    bool moved = false;
    EXPECT_TRUE(reporter.handleEnd(pointer(14, 3, false, c.modifiers), remote.terminal, &view,
                                   [&](bool m) { moved = m; }));
    EXPECT_TRUE(moved);
    EXPECT_EQ(remote.sent, c.expected);
    EXPECT_TRUE(remote.controller.pointerInputSuspended()) << "resumed only after the view saw the release";
    // Runs the task the reporter left for after the event; until then the controller stays
    // suspended.
    QCoreApplication::processEvents();
    EXPECT_FALSE(remote.controller.pointerInputSuspended());
  }
}

TEST(TerminalMouseTest, NoDragReportsOutsideTheDragModes) {
  testkit::qt_application();
  GridView view;
  for (const char* modes : {"", "\x1b[?9h", "\x1b[?1000h\x1b[?1006h"}) {
    SCOPED_TRACE(modes);
    Remote remote;
    remote.feed(modes);
    TerminalMouseDragReporter reporter;
    EXPECT_FALSE(reporter.handleDown(pointer(2, 2, true), remote.terminal, remote.controller, &view));
    // With the press refused no pointer is tracked, so the move is left to the view as well.
    EXPECT_FALSE(reporter.handleMove(pointer(12, 2, true), remote.terminal, &view));
    EXPECT_TRUE(remote.sent.empty());
  }
  // The program leaving the drag mode mid-drag ends the reports.
  Remote remote;
  remote.feed("\x1b[?1002h");
  TerminalMouseDragReporter reporter;
  ASSERT_TRUE(reporter.handleDown(pointer(2, 2, true), remote.terminal, remote.controller, &view));
  remote.feed("\x1b[?1002l");
  int cancelled = 0;
  EXPECT_TRUE(reporter.handleMove(pointer(12, 2, true), remote.terminal, &view, {}, [&] { ++cancelled; }));
  EXPECT_TRUE(reporter.handleEnd(pointer(12, 2, false), remote.terminal, &view, {}, [&] { ++cancelled; }));
  // Only the press went out: once the mode is off, neither the move nor the release is reported,
  // though both calls still return true and each runs the cancel hook.
  EXPECT_EQ(remote.sent.size(), 1u);
  EXPECT_EQ(cancelled, 2);
  // A second pointer is not taken while one is tracked; a missing view cancels.
  Remote other;
  other.feed("\x1b[?1002h");
  TerminalMouseDragReporter second;
  ASSERT_TRUE(second.handleDown(pointer(2, 2, true), other.terminal, other.controller, &view));
  TerminalPointerEvent stranger = pointer(3, 3, true);
  stranger.pointer = 2;
  // Refusing the other pointer leaves the drag intact, which the next call relies on to reach the
  // missing view.
  EXPECT_FALSE(second.handleMove(stranger, other.terminal, &view));
  EXPECT_TRUE(second.handleMove(pointer(3, 3, true), other.terminal, nullptr));
  // A cancelled drag resumes the view's pointer handling at once, with no pass of the event loop,
  // unlike a normal release.
  EXPECT_FALSE(other.controller.pointerInputSuspended());
  EXPECT_FALSE(second.tracking());
}

TEST(TerminalMouseTest, WheelReportsGoToTheCellUnderThePointer) {
  struct Case {
    const char* modes;
    TerminalMouseButton button;
    bool pressed;
    std::optional<QString> expected;
  };
  // The pointer's cell {9, 4} is written as 10;5 in SGR, and in the legacy form as 9 + 33 = 42 and
  // 4 + 33 = 37 after the wheel code 32 + 64 = 96. Button rows expect 1;1, the event's own cell,
  // so the pointer's cell must not leak into them.
  const std::vector<Case> cases = {
      {"\x1b[?1000h\x1b[?1006h", TerminalMouseButton::kWheelUp, true, "\x1b[<64;10;5M"},
      {"\x1b[?1002h\x1b[?1006h", TerminalMouseButton::kWheelDown, true, "\x1b[<65;10;5M"},
      {"\x1b[?1003h", TerminalMouseButton::kWheelUp, true, legacy(96, 42, 37)},
      {"\x1b[?1000h\x1b[?1006h", TerminalMouseButton::kWheelUp, false, std::nullopt},
      {"\x1b[?9h", TerminalMouseButton::kWheelUp, true, std::nullopt},
      {"", TerminalMouseButton::kWheelUp, true, std::nullopt},
      // Buttons keep the emulator's own reports: clicks in mode 9, presses and releases else.
      {"\x1b[?9h\x1b[?1006h", TerminalMouseButton::kLeft, true, "\x1b[<0;1;1M"},
      {"\x1b[?9h\x1b[?1006h", TerminalMouseButton::kLeft, false, std::nullopt},
      {"\x1b[?1000h\x1b[?1006h", TerminalMouseButton::kRight, false, "\x1b[<2;1;1m"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.modes);
    Remote remote;
    remote.feed(c.modes);
    WheelButtonFixMouseHandler handler([] { return TerminalCellPos{9, 4}; });
    // The event's cell {0, 0} differs from the handler's {9, 4} on purpose, so the report shows
    // which of the two was used.
    EXPECT_EQ(handler.handle({c.button, c.pressed, {0, 0}, 0}, remote.terminal), c.expected);
  }
  // Without a cell function the event's own cell is used.
  Remote remote;
  remote.feed("\x1b[?1000h\x1b[?1006h");
  EXPECT_EQ(WheelButtonFixMouseHandler().handle({TerminalMouseButton::kWheelUp, true, {2, 3}, 0}, remote.terminal),
            "\x1b[<64;3;4M");
}

TEST(TerminalMouseTest, SelectionTextFollowsItsLines) {
  Remote remote;
  remote.terminal.resize(10, 3);
  // Four lines on a screen of three rows push "ab" into the scrollback. The carriage returns bring
  // each line back to column 0.
  remote.feed("ab\r\ncdef\r\ngh\r\nij");
  const VtermScreen& buffer = remote.terminal.buffer();
  // The line numbers below count on exactly one scrolled line, so the test stops here if that does
  // not hold.
  ASSERT_EQ(buffer.scrollbackSize(), 1);
  const int64_t first = buffer.firstLineNumber();
  // The oldest line, "ab", has the number `first`, so this runs from column 2 of "cdef" to column
  // 0 of "gh". Both ends are included, which gives "ef" and "g".
  remote.controller.setSelection({first + 1, 2}, {first + 2, 0});
  EXPECT_EQ(remote.controller.selectedText(remote.terminal), "ef\ng");
  remote.controller.selectAll(remote.terminal);
  // Selecting all takes in the scrollback too, and the blanks that fill each line up to ten
  // columns are left out.
  EXPECT_EQ(remote.controller.selectedText(remote.terminal), "ab\ncdef\ngh\nij");
}

}  // namespace
}  // namespace vantor::ui
