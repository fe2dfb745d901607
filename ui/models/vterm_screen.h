#pragma once

// The emulator state behind one remote terminal: libvterm's screen (main and alternate), fed
// through the sequence tap, with a scrollback ring of our own that libvterm fills as lines leave
// the top of the main screen. Lines are numbered over the whole buffer: the scrollback's oldest
// line is 0, the screen's first row is `scrollbackSize()`. `firstLineNumber()` counts the lines
// ever removed from the front, so an anchor kept as `firstLineNumber() + line` follows its line
// while the ring scrolls and finds it gone once it was removed.
//
// Plain C++ (no Qt) so that the fuzz target can use it. One thread; callbacks arrive from inside
// the call that caused them.

#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include <vterm.h>

#include "ui/models/terminal_sequence_tap.h"

namespace vantor::ui {

// One cell as the view paints it. Colours are resolved to RGB; `defaultFg`/`defaultBg` mark the
// terminal's own colours so that the view can use its palette for them.
struct TerminalCell {
  char32_t ch = 0;  // 0: blank
  uint8_t width = 1;
  uint8_t fgR = 0, fgG = 0, fgB = 0, bgR = 0, bgG = 0, bgB = 0;
  bool defaultFg = true, defaultBg = true;
  bool bold = false, italic = false, underline = false, reverse = false, strike = false;
  bool operator==(const TerminalCell&) const = default;
};

class VtermScreen : private TerminalSequenceTap::Sink {
 public:
  struct Callbacks {
    std::function<void(std::string_view)> output;        // keys, pastes and answers, UTF-8
    std::function<void(std::string_view)> clipboardOsc;  // an OSC 52 body
    std::function<void()> eraseSavedLines;               // CSI 3 J; `eraseScrollbackOnly` by default
    std::function<void()> damaged;                       // something to repaint, once per write
  };

  // libvterm 0.1.4 crashes writing a wide character into a one-column screen, and a character
  // followed by a wide combining mark (U+302A..U+302F, U+3099) into a screen of one or two: the
  // screen keeps at least three columns whatever it is given.
  static constexpr int kMinColumns = 3;

  VtermScreen(int rows, int cols, size_t scrollbackLines, Callbacks callbacks);
  ~VtermScreen();
  VtermScreen(const VtermScreen&) = delete;
  VtermScreen& operator=(const VtermScreen&) = delete;

  // Remote output, any split.
  void feed(const char* bytes, size_t length);
  // The scrolling region goes back to the whole screen; the cursor stays.
  void resize(int rows, int cols);

  int rows() const { return rows_; }
  int cols() const { return cols_; }
  bool altScreen() const { return altScreen_; }
  bool cursorVisible() const { return cursorVisible_; }
  int cursorRow() const { return cursorRow_; }
  int cursorCol() const { return cursorCol_; }
  const TerminalSequenceTap& tap() const { return tap_; }

  // The active buffer: on the alternate screen only its rows.
  int lineCount() const;
  int scrollbackSize() const { return altScreen_ ? 0 : static_cast<int>(scrollback_.size()); }
  int64_t firstLineNumber() const { return dropped_; }
  TerminalCell cell(int line, int col) const;
  // The line's text without trailing blanks.
  std::u32string lineText(int line) const;

  // Removes the lines above the last `rows()` lines of the active buffer.
  void eraseScrollbackOnly();

  // Input: each emits through `output`.
  void key(int vtermKey, int modifiers);
  void character(char32_t c, int modifiers);

 private:
  void passThrough(const char* bytes, size_t length) override;
  void clipboardOsc(std::string_view body) override;
  void eraseSavedLines() override;

  static int onDamage(VTermRect rect, void* user);
  static int onMoveCursor(VTermPos pos, VTermPos old, int visible, void* user);
  static int onTermProp(VTermProp prop, VTermValue* value, void* user);
  static int onPushLine(int cols, const VTermScreenCell* cells, void* user);
  static int onPopLine(int cols, VTermScreenCell* cells, void* user);
  static void onOutput(const char* s, size_t len, void* user);
  TerminalCell convert(const VTermScreenCell& in) const;
  // One repaint notice per write, however many cells it changed.
  void notifyDamaged();
  void resetScrollRegion();

  Callbacks callbacks_;
  TerminalSequenceTap tap_{*this};
  VTerm* vt_ = nullptr;
  ::VTermScreen* screen_ = nullptr;
  int rows_;
  int cols_;
  size_t capacity_;
  std::deque<std::vector<TerminalCell>> scrollback_;  // trailing blanks trimmed
  int64_t dropped_ = 0;
  bool dirty_ = false;
  // The bytes of a UTF-8 character that the writes so far have not finished, not yet passed on
  // (the library reads a character split over two writes as two invalid ones).
  std::string unfinished_;
  bool altScreen_ = false;
  bool cursorVisible_ = true;
  int cursorRow_ = 0;
  int cursorCol_ = 0;
};

}  // namespace vantor::ui
