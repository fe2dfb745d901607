#pragma once

// A reader of the remote terminal's output that sees every byte before the emulator library does
// and keeps what that library loses or hides: operating-system commands split across writes, the
// mouse tracking modes (9 and 1000 to 1003) with their report encodings (1005, 1006, 1015),
// bracketed paste (2004), and the erase-saved-lines sequence (CSI 3 J), which it reports at the
// exact byte where it stands so that the scrollback is cut at that point of the stream.
//
// Plain C++ so that the fuzz target can drive it without Qt. Not thread-safe: one owner feeds it.
// The sink's calls arrive from inside `feed`, in stream order.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace vantor::ui {

enum class TerminalMouseMode { kNone, kClick /* 9 */, kNormal /* 1000, 1001 */, kButtonEvent /* 1002 */, kAnyEvent /* 1003 */ };
enum class TerminalMouseEncoding { kDefault, kUtf8 /* 1005 */, kSgr /* 1006 */, kUrxvt /* 1015 */ };

class TerminalSequenceTap {
 public:
  // The longest command body kept: the Base64 length of 16 MiB plus room for the code and the
  // selection in front of it. A longer command is skipped to its end and never stored.
  static constexpr size_t kMaxOscBody = 22369624 + 64;
  // Commands other than 52 and device control strings reach the library only up to this length
  // and without control bytes inside; others are dropped.
  static constexpr size_t kMaxLibraryString = 4096;

  class Sink {
   public:
    virtual ~Sink() = default;
    // Bytes for the emulator library, in order; an operating-system command other than 52, and a
    // device control string, come whole in one call, however they were split.
    virtual void passThrough(const char* bytes, size_t length) = 0;
    // The body of a complete OSC 52 command (without ESC ] and its terminator).
    virtual void clipboardOsc(std::string_view body) = 0;
    // CSI 3 J: everything before it has been passed through.
    virtual void eraseSavedLines() = 0;
  };

  explicit TerminalSequenceTap(Sink& sink) : sink_(sink) {}

  void feed(const char* bytes, size_t length);
  // Modes back to their defaults (a hard reset of the terminal).
  void resetModes();
  // The screen the output goes to, in cells. A repeat that would write more than the screen and
  // a line holds is cut by whole lines: the screen and the cursor end as after the whole repeat
  // (with left and right margins set, the cursor's column may differ), only fewer copies of the
  // character scroll into the history. Without a size, repeats are not cut.
  void setScreenSize(int rows, int cols);

  TerminalMouseMode mouseMode() const { return mouseMode_; }
  TerminalMouseEncoding mouseEncoding() const { return encoding_; }
  bool bracketedPaste() const { return bracketedPaste_; }
  // Commands dropped for their length since construction.
  uint64_t oversizedSkipped() const { return oversized_; }

 private:
  enum class State { kGround, kEscape, kCsi, kOsc, kOscEscape, kString, kStringEscape };
  void finishCsi(char final);
  void finishOsc(bool bell);
  void finishString();
  // At most the parameters the library's parser has room for (16 in 0.1.4, which wrote past its
  // array for more).
  bool csiFits() const;
  static constexpr size_t kMaxCsiParameters = 16;
  void releaseHeld();
  void trackGlyph(unsigned char c);
  void repeatGlyph();
  // The most a repeat writes; more would only scroll the same character by.
  static constexpr size_t kMaxRepeat = 65535;
  // Free of control bytes and short enough for the library.
  static bool clean(const std::string& body);
  void setPrivateMode(int mode, bool on);

  Sink& sink_;
  State state_ = State::kGround;
  std::string csi_;  // parameter and intermediate bytes of the open CSI, capped
  bool csiOverflow_ = false;
  std::string osc_;  // the open command's body
  bool oscOverflow_ = false;
  bool escFresh_ = false;  // the last byte was the ESC itself
  std::string held_;  // the start of an escape sequence owed to the library, not passed on yet
  std::string lastGlyph_;  // the last character written, UTF-8, for a repeat
  std::string glyph_;      // a character still arriving
  char stringKind_ = 0;  // ']' or the byte that opened the string (P, X, ^, _)   // an ESC owed to the library, not passed on yet
  TerminalMouseMode mouseMode_ = TerminalMouseMode::kNone;
  TerminalMouseEncoding encoding_ = TerminalMouseEncoding::kDefault;
  bool bracketedPaste_ = false;
  uint64_t oversized_ = 0;
  size_t screenRows_ = 0;
  size_t screenCols_ = 0;
};

}  // namespace vantor::ui
