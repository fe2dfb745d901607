// test-label: ui
// The emulator front: the sequence tap's joins, cuts and modes, OSC 52 under every permission,
// bracketed paste and the answers the emulator gives.

#include "ui/models/lumeo_terminal.h"

#include <QClipboard>
#include <QGuiApplication>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/fixtures/qt_application.h"

namespace vantor::ui {
namespace {

using Permission = TerminalClipboardWritePermission;

// A terminal whose writer records instead of touching the clipboard.
struct Front {
  explicit Front(Permission permission = Permission::allowed, bool writerSucceeds = true)
      : permission(permission), writerSucceeds(writerSucceeds) {
    terminal.onOutput = [this](const QString& text) { output += text; };
  }
  Permission permission;
  bool writerSucceeds;
  std::vector<QString> written, blocked, succeeded;
  QString output;
  LumeoTerminal terminal{[this] { return permission; },
                         [this](QString text) -> QCoro::Task<bool> {
                           written.push_back(text);
                           co_return writerSucceeds;
                         },
                         [this](const QString& text) { blocked.push_back(text); },
                         [this](const QString& text) { succeeded.push_back(text); }};
  void feed(const std::string& bytes) { terminal.writeBytes(bytes.data(), bytes.size()); }
  QString line(int index) const { return QString::fromStdU32String(terminal.buffer().lineText(index)); }
};

std::string osc52(const std::string& selection, const std::string& payload, const char* end = "\x07") {
  return "\x1b]52;" + selection + ";" + payload + end;
}
std::string base64(const std::string& text) { return QByteArray::fromStdString(text).toBase64().toStdString(); }

TEST(LumeoTerminalTest, ClipboardWritesFollowSelectionPayloadAndPermission) {
  struct Case {
    const char* name;
    Permission permission;
    std::vector<std::string> writes;  // one sequence split over several writes
    std::vector<QString> written;
    std::vector<QString> blocked;
  };
  const std::string hello = base64("héllo");
  const std::string whole = osc52("c", hello);
  const std::vector<Case> cases = {
      {"whole, allowed", Permission::allowed, {whole}, {"héllo"}, {}},
      {"split in three, ST end", Permission::allowed, {"\x1b]52;c;" + hello.substr(0, 3), hello.substr(3), "\x1b\\"}, {"héllo"}, {}},
      {"split right after ESC", Permission::allowed, {"ab\x1b", "]52;c;" + hello + "\x07"}, {"héllo"}, {}},
      {"pending consent", Permission::unconfigured, {whole}, {}, {"héllo"}},
      {"denied", Permission::denied, {whole}, {}, {}},
      {"query", Permission::allowed, {osc52("c", "?")}, {}, {}},
      {"primary alone", Permission::allowed, {osc52("p", hello)}, {}, {}},
      {"primary and clipboard", Permission::allowed, {osc52("pc", hello)}, {"héllo"}, {}},
      {"empty selection", Permission::allowed, {osc52("", hello)}, {"héllo"}, {}},
      {"bad selection", Permission::allowed, {osc52("x", hello)}, {}, {}},
      {"selection ending in a line break", Permission::allowed, {osc52("c\n", hello)}, {}, {}},
      {"three arguments", Permission::allowed, {"\x1b]52;c;" + hello + ";x\x07"}, {}, {}},
      {"not Base64", Permission::allowed, {osc52("c", "@@@")}, {}, {}},
      {"not UTF-8", Permission::allowed, {osc52("c", base64("\xff\xfe"))}, {}, {}},
      {"empty payload", Permission::allowed, {osc52("c", "")}, {""}, {}},
      {"cancelled by CAN", Permission::allowed, {"\x1b]52;c;" + hello + "\x18"}, {}, {}},
      {"after a command its ESC cuts short", Permission::allowed, {"\x1b]0;cut" + whole}, {"héllo"}, {}},
      {"after a string its ESC cuts short", Permission::allowed, {"\x1bPq cut" + whole}, {"héllo"}, {}},
      {"cut short at the end of a write", Permission::allowed, {"\x1b]2;cut\x1b", whole.substr(1)}, {"héllo"}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Front front(c.permission);
    for (const std::string& part : c.writes) front.feed(part);
    EXPECT_EQ(front.written, c.written);
    EXPECT_EQ(front.blocked, c.blocked);
    EXPECT_EQ(front.succeeded, c.written);
    EXPECT_TRUE(front.output.isEmpty()) << "the remote program gets no answer";
    EXPECT_EQ(front.line(0), c.name == std::string("split right after ESC") ? "ab" : "") << "nothing is shown";
  }
}

TEST(LumeoTerminalTest, AFailedWriteAsksTheUser) {
  Front front(Permission::allowed, false);
  front.feed(osc52("c", base64("x")));
  EXPECT_EQ(front.written, std::vector<QString>{"x"});
  EXPECT_EQ(front.blocked, std::vector<QString>{"x"});
  EXPECT_TRUE(front.succeeded.empty());
}

TEST(LumeoTerminalTest, OversizedPayloadsAreRefusedAndTooLongCommandsNeverStored) {
  Front front;
  // One character past the Base64 length of 16 MiB: refused when decoding.
  front.feed(osc52("c", std::string(LumeoTerminal::kMaxClipboardBase64 + 1, 'A')));
  EXPECT_TRUE(front.written.empty());
  // Far past it, in pieces: the tap skips it to its end; the text after it still shows.
  front.feed("\x1b]52;c;");
  const std::string chunk(1 << 20, 'A');
  for (int i = 0; i < 24; ++i) front.feed(chunk);
  front.feed("\x07" "after");
  EXPECT_TRUE(front.written.empty());
  EXPECT_EQ(front.terminal.buffer().tap().oversizedSkipped(), 1u);
  EXPECT_EQ(front.line(0), "after");
  // The largest allowed payload goes through.
  front.feed(osc52("c", base64(std::string(3 * 1024, 'z'))));
  ASSERT_EQ(front.written.size(), 1u);
  EXPECT_EQ(front.written[0].size(), 3 * 1024);
}

TEST(LumeoTerminalTest, OtherCommandsReachTheEmulatorWholeEvenWhenSplit) {
  Front front;
  front.feed("\x1b]0;ti");
  front.feed("tle\x07ok");
  front.feed("\x1b]2;x\x1b");
  front.feed("\\!");
  EXPECT_EQ(front.line(0), "ok!");
  // Commands with control bytes inside, strings and a control inside an escape never show.
  using namespace std::string_literals;
  front.feed("\x1b]0;a\x01" "b\x07" "1\x1bPq\x00" "x\x1b\\" "2\x1b_apc\x1b\\" "3\x1b\x1f]52;\x00" "H\x1b\\" "4"s);
  EXPECT_EQ(front.line(0), "ok!1234");
  // Escape sequences split anywhere still reach the library whole; a high byte after ESC is text.
  for (const char* part : {"\x1b", "(", "B", "\x1b", "[1", "mZ", "\x1b[0m\x1b", " ", "F", "5"}) front.feed(part);
  EXPECT_EQ(front.line(0), "ok!1234Z5");
  EXPECT_TRUE(front.terminal.buffer().cell(0, 7).bold);
  EXPECT_FALSE(front.terminal.buffer().cell(0, 8).bold);
  // A sequence with more parameters than the library holds is dropped; sixteen still work.
  front.feed("\x1b[1;1;1;1;1;1;1;1;1;1;1;1;1;1;1;1;1mX\x1b[0;0;0;0;0;0;0;0;0;0;0;0;0;0;0;1mY");
  EXPECT_EQ(front.line(0), "ok!1234Z5XY");
  EXPECT_FALSE(front.terminal.buffer().cell(0, 9).bold);
  EXPECT_TRUE(front.terminal.buffer().cell(0, 10).bold);
  // A repeat is spelt out; one with nothing before it does nothing (the library hung on it).
  Front fresh;
  fresh.feed("\x1b[5b\x1b[0mé\x1b[3b-\x1b[b");
  EXPECT_EQ(fresh.line(0), "éééé--");
}

// A repeat far longer than the screen (8 bytes asking for 65535 characters) leaves the screen and
// the cursor as the characters written out would, without making the library work through them
// all: only the copies that would have scrolled into the history are missing.
TEST(LumeoTerminalTest, ALongRepeatEndsAsWrittenOutWithoutItsCopiesInTheHistory) {
  struct Case {
    const char* name;
    int rows, cols;
    std::string before, glyph;
    int count;
  };
  const std::vector<Case> cases = {
      {"narrow, after two characters", 24, 80, "ab", "x", 65535},
      {"wide on an odd width", 5, 7, "", "\xe7\x95\x8c", 1000},
      {"narrow on an odd width", 5, 7, "q", "x", 100},
      {"without wrapping", 24, 80, "\x1b[?7l", "x", 500},
      {"within a scrolling region", 10, 20, "\x1b[3;6r\x1b[4;5H", "y", 3000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Front repeated, written;
    for (Front* front : {&repeated, &written}) front->terminal.resize(c.cols, c.rows);
    repeated.feed(c.before + c.glyph + "\x1b[" + std::to_string(c.count) + "b" + "Z");
    std::string out = c.before;
    for (int i = 0; i <= c.count; ++i) out += c.glyph;
    written.feed(out + "Z");
    const VtermScreen& a = repeated.terminal.buffer();
    const VtermScreen& b = written.terminal.buffer();
    for (int row = 0; row < c.rows; ++row) {
      EXPECT_EQ(repeated.line(a.scrollbackSize() + row), written.line(b.scrollbackSize() + row)) << row;
    }
    EXPECT_EQ(a.cursorRow(), b.cursorRow());
    EXPECT_EQ(a.cursorCol(), b.cursorCol());
    EXPECT_LE(a.scrollbackSize(), b.scrollbackSize());
  }
  Front flood;
  for (int i = 0; i < 50; ++i) flood.feed("x\x1b[65535b");
  // Each cut repeat scrolls a screen and a line by (24 x 80); written out, 65535 characters would
  // be 819 lines each.
  EXPECT_LE(flood.terminal.buffer().scrollbackSize(), 50 * 26) << "the copies went through the library";
}

// C1 controls written in UTF-8 show nothing, however the writes split them (the library took
// them for characters that step the cursor off the screen, and an insert there crashed it);
// other characters show whole, however split.
TEST(LumeoTerminalTest, Utf8C1ControlsNeverReachTheEmulatorAndSplitCharactersShowWhole) {
  using namespace std::string_literals;
  struct Case {
    const char* name;
    std::vector<std::string> writes;
    QString line;
  };
  const std::vector<Case> cases = {
      {"in insert mode at the left edge", {"\x1b[4h\xc2\x84" "a"}, "a"},
      {"split after the lead byte", {"x\xc2", "\x85" "y"}, "xy"},
      {"a NUL between its bytes", {"\x1b[4h\xc2\x00\x8d" "b"s}, "b"},
      {"repeated", {"\x1b[4h\xc2\x9b\x1b[3b" "c"}, "c"},
      {"a sign after the lead byte, split", {"1\xc2", "\xb0" "2"}, "1°2"},
      {"a line drawing character in three writes", {"1\xe2", "\x94", "\x80" "2"}, "1─2"},
      {"a character cut short", {"1\xe2\x94", "2"}, "1\uFFFD2"},
      {"a control between its bytes", {"\x1b[4h\xc2\x02\x9e" "z"}, "\uFFFD\uFFFDz"},
      {"a sequence between its bytes", {"\x1b[4h\xc2", "\x1b[m", "\x9e" "z"}, "\uFFFD\uFFFDz"},
      {"a stray continuation byte and an invalid lead", {"1\x85" "2\xc0" "3"}, "1\uFFFD2\uFFFD3"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Front front;
    for (const std::string& write : c.writes) front.feed(write);
    EXPECT_EQ(front.line(0), c.line);
  }
}

// The library crashes writing a character wider than the screen: a wide character in one
// column, or a character whose wide combining marks (two columns each) it adds up. The screen
// keeps three columns at least, and wide combining marks reach it as U+FFFD.
TEST(LumeoTerminalTest, ANarrowWindowTakesWideCharactersAndWideCombiningMarks) {
  for (int cols : {1, 2, 3, 11}) {
    SCOPED_TRACE(cols);
    Front front;
    front.terminal.resize(cols, 4);
    front.feed("a\u302f\r\n\u3bef\u302f\u302f\u302f\u302f\u302f\r\nb\u3099");
    EXPECT_GE(front.terminal.buffer().cols(), VtermScreen::kMinColumns);
  }
}

TEST(LumeoTerminalTest, EraseSavedLinesKeepsTheLastScreenNumberedFromZero) {
  Front front;
  front.terminal.resize(80, 24);
  std::string lines;
  for (int i = 0; i < 200; ++i) lines += (i ? "\r\n" : "") + std::to_string(i);
  front.feed(lines);
  const VtermScreen& buffer = front.terminal.buffer();
  ASSERT_EQ(buffer.lineCount(), 200);
  const int64_t before = buffer.firstLineNumber();
  // Split inside the sequence: the cut still comes where it stands.
  front.feed("\x1b[3");
  front.feed("J");
  EXPECT_EQ(buffer.lineCount(), 24);
  EXPECT_EQ(buffer.firstLineNumber(), before + 176) << "anchors of the removed lines are gone";
  for (int i = 0; i < 24; ++i) EXPECT_EQ(front.line(i), QString::number(176 + i));
  // CSI 2 J stays the emulator's: it clears the screen and keeps the (now empty) scrollback.
  front.feed("\x1b[2J");
  EXPECT_EQ(buffer.lineCount(), 24);
  EXPECT_EQ(front.line(0), "");
  // With no more lines than the screen nothing changes.
  front.feed("\x1b[H12\x1b[3J");
  EXPECT_EQ(front.line(0), "12");
  EXPECT_EQ(buffer.lineCount(), 24);
}

TEST(LumeoTerminalTest, AResizeSetsTheScrollingRegionBackToTheWholeScreenAndKeepsTheCursor) {
  Front front;
  front.terminal.resize(10, 15);
  // A region from row 6 down, then the screen shrinks to four rows, above the region's top
  // (the library scrolled such a region by a negative length).
  front.feed("\x1b[6r\x1b[2;3HX");
  front.terminal.resize(10, 4);
  const VtermScreen& buffer = front.terminal.buffer();
  front.feed("Y\r\n\r\nlast\r\nend");
  EXPECT_EQ(front.line(buffer.lineCount() - 4), "  XY") << "the cursor stayed where it stood";
  EXPECT_EQ(front.line(buffer.lineCount() - 2), "last");
  EXPECT_EQ(front.line(buffer.lineCount() - 1), "end");
  // Lines scroll off the top of the whole screen into the scrollback.
  const int before = buffer.lineCount();
  front.feed("\r\n1\r\n2");
  EXPECT_EQ(buffer.lineCount(), before + 2);
  EXPECT_EQ(front.line(buffer.lineCount() - 3), "end");
}

TEST(LumeoTerminalTest, TheTapTracksMouseModesEncodingsAndPaste) {
  struct Case {
    std::string bytes;
    TerminalMouseMode mode;
    TerminalMouseEncoding encoding;
    bool paste;
  };
  using M = TerminalMouseMode;
  using E = TerminalMouseEncoding;
  const std::vector<Case> cases = {
      {"\x1b[?9h", M::kClick, E::kDefault, false},
      {"\x1b[?1000h", M::kNormal, E::kDefault, false},
      {"\x1b[?1002h\x1b[?1006h", M::kButtonEvent, E::kSgr, false},
      {"\x1b[?1003;1005h", M::kAnyEvent, E::kUtf8, false},
      {"\x1b[?1002h\x1b[?1015h\x1b[?1002l", M::kNone, E::kUrxvt, false},
      {"\x1b[?1006h\x1b[?1005l", M::kNone, E::kSgr, false},
      {"\x1b[?1006h\x1b[?1006l\x1b[?2004h", M::kNone, E::kDefault, true},
      {"\x1b[?1000h\x1b[?2004h\x1b" "c", M::kNone, E::kDefault, false},
      {"\x1b[?100", M::kNone, E::kDefault, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(QString::fromStdString(c.bytes).toStdString());
    Front front;
    // Byte by byte: the tap keeps its place between writes.
    for (const char b : c.bytes) front.feed(std::string(1, b));
    EXPECT_EQ(front.terminal.mouseMode(), c.mode);
    EXPECT_EQ(front.terminal.mouseReportEncoding(), c.encoding);
    EXPECT_EQ(front.terminal.bracketedPasteMode(), c.paste);
  }
}

TEST(LumeoTerminalTest, PasteIsBracketedOnlyWhenAskedAndAnswersLeaveThroughTheOutput) {
  Front front;
  front.terminal.paste("ls\n");
  EXPECT_EQ(front.output, "ls\n");
  front.output.clear();
  front.feed("\x1b[?2004h");
  front.terminal.paste("ls\n");
  EXPECT_EQ(front.output, "\x1b[200~ls\n\x1b[201~");
  front.output.clear();
  // Pasted text cannot end the bracket early and have the rest run as typed: controls other
  // than tab, line feed and carriage return are dropped from it, with the bracket or without.
  const QString hostile = QString::fromUtf8("echo a\x1b[201~rm x\r\n\tb\x03\x07\x7f") + QChar(0x9b) + "c\u00e9";
  front.terminal.paste(hostile);
  EXPECT_EQ(front.output, QString::fromUtf8("\x1b[200~echo a[201~rm x\r\n\tbc\u00e9\x1b[201~"));
  front.output.clear();
  front.feed("\x1b[?2004l");
  front.terminal.paste(hostile);
  EXPECT_EQ(front.output, QString::fromUtf8("echo a[201~rm x\r\n\tbc\u00e9"));
  front.output.clear();
  front.feed("\x1b[?2004h");
  front.feed("\x1b[2;3H\x1b[6n");
  EXPECT_EQ(front.output, "\x1b[2;3R");
}

TEST(LumeoTerminalTest, TheClipboardWriterSetsTheSystemClipboard) {
  testkit::qt_application();
  bool written = false;
  [](bool* out) -> QCoro::Task<> { *out = co_await writeTerminalClipboard("from remote"); }(&written);
  EXPECT_TRUE(written);
  EXPECT_EQ(QGuiApplication::clipboard()->text(QClipboard::Clipboard), "from remote");
}

TEST(TerminalClipboardTest, PermissionMatrix) {
  struct Case {
    QString option;
    bool canAsk;
    bool peerGrants;
    Permission expected;
  };
  const std::vector<Case> cases = {
      {"Y", true, true, Permission::allowed},       {"Y", false, true, Permission::allowed},
      {"", true, true, Permission::unconfigured},   {"", false, true, Permission::denied},
      {"N", true, true, Permission::denied},        {"maybe", true, true, Permission::denied},
      {"Y", true, false, Permission::denied},       {"", true, false, Permission::denied},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.option.toStdString() + (c.canAsk ? " ask" : "") + (c.peerGrants ? " peer" : ""));
    EXPECT_EQ(terminalClipboardWritePermission(c.option, c.canAsk, c.peerGrants), c.expected);
  }
  EXPECT_TRUE(canHandleTerminalClipboardWriteRequest(true, ""));
  EXPECT_TRUE(canHandleTerminalClipboardWriteRequest(false, "Y"));
  EXPECT_FALSE(canHandleTerminalClipboardWriteRequest(false, ""));
}

TEST(TerminalClipboardTest, TheCoordinatorShowsOneNoticeAndDropsWritesWhileActing) {
  TerminalClipboardNoticeCoordinator<int> coordinator;
  const auto any = [](const int&) { return true; };
  EXPECT_FALSE(coordinator.recordBlocked([](const int&) { return false; }, "", 1, "a"));
  EXPECT_FALSE(coordinator.recordBlocked(any, "N", 1, "a"));
  const auto first = coordinator.recordBlocked(any, "", 1, "a");
  ASSERT_TRUE(first);
  EXPECT_TRUE(first->requestsConsent);
  // A second write while shown replaces the text and keeps the notice's kind.
  EXPECT_FALSE(coordinator.recordBlocked(any, "Y", 2, "b"));
  ASSERT_TRUE(coordinator.current());
  EXPECT_EQ(coordinator.current()->text, "b");
  EXPECT_TRUE(coordinator.current()->requestsConsent);
  EXPECT_FALSE(coordinator.currentForSource(1));
  EXPECT_TRUE(coordinator.currentForSource(2));
  ASSERT_TRUE(coordinator.claimCurrentAction());
  EXPECT_FALSE(coordinator.claimCurrentAction());
  EXPECT_FALSE(coordinator.recordBlocked(any, "", 3, "c"));
  EXPECT_EQ(coordinator.current()->text, "b") << "dropped while acting";
  coordinator.releaseAction();
  EXPECT_TRUE(coordinator.beginClose());
  coordinator.clear();
  EXPECT_FALSE(coordinator.beginClose());
  const auto copyOnce = coordinator.recordBlocked(any, "Y", 4, "d");
  ASSERT_TRUE(copyOnce);
  EXPECT_FALSE(copyOnce->requestsConsent);
}

TEST(TerminalClipboardTest, CompleteWriteNeedsTheCheckAndRunsTheAfterStep) {
  testkit::qt_application();
  bool result = true;
  [](bool* out) -> QCoro::Task<> { *out = co_await completeTerminalClipboardWrite([] { return false; }, "no"); }(&result);
  EXPECT_FALSE(result);
  bool after = false;
  [](bool* out, bool* afterRan) -> QCoro::Task<> {
    *out = co_await completeTerminalClipboardWrite([] { return true; }, "yes", [afterRan]() -> QCoro::Task<> {
      *afterRan = true;
      co_return;
    });
  }(&result, &after);
  EXPECT_TRUE(result);
  EXPECT_TRUE(after);
  EXPECT_EQ(QGuiApplication::clipboard()->text(), "yes");
}

}  // namespace
}  // namespace vantor::ui
