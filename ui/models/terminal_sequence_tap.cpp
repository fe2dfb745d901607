#include "ui/models/terminal_sequence_tap.h"

#include <algorithm>
#include <cstring>
#include <numeric>

namespace vantor::ui {

namespace {
constexpr char kEsc = 0x1b;
constexpr char kBel = 0x07;
constexpr char kCan = 0x18;
constexpr char kSub = 0x1a;
// Enough for every CSI a program sends on purpose; a longer one is passed on unread.
constexpr size_t kMaxCsi = 256;
}  // namespace

void TerminalSequenceTap::releaseHeld() {
  if (held_.empty()) return;
  sink_.passThrough(held_.data(), held_.size());
  held_.clear();
}

void TerminalSequenceTap::trackGlyph(unsigned char c) {
  if (c < 0x20 || c == 0x7f) return;
  if (c < 0x80) {
    lastGlyph_.assign(1, static_cast<char>(c));
    glyph_.clear();
    return;
  }
  if (c >= 0xc0) {
    glyph_.assign(1, static_cast<char>(c));
    return;
  }
  if (glyph_.empty()) return;
  glyph_.push_back(static_cast<char>(c));
  const unsigned char lead = static_cast<unsigned char>(glyph_[0]);
  const size_t expected = lead >= 0xf0 ? 4 : (lead >= 0xe0 ? 3 : 2);
  if (glyph_.size() >= expected) {
    if (glyph_.size() == expected) lastGlyph_ = glyph_;
    glyph_.clear();
  }
}

void TerminalSequenceTap::repeatGlyph() {
  // Repeat of the last character (CSI n b), spelt out here: the library of 0.1.4 hangs on it
  // when nothing was written before.
  if (!csi_.empty() && (csi_[0] < '0' || csi_[0] > '9')) return;
  size_t count = 0;
  for (const char c : csi_) {
    if (c < '0' || c > '9') return;
    count = std::min<size_t>(count * 10 + static_cast<size_t>(c - '0'), kMaxRepeat);
  }
  if (count == 0) count = 1;
  if (lastGlyph_.empty()) return;
  // Each character of a repeat costs the library as much as one that came over the wire, so an
  // 8-byte sequence could make it work through 65535 of them. Past the screen and a line, the
  // rest only scrolls copies of the same lines by: it is cut by a number of characters that is
  // whole lines both of narrow characters (cols a line) and of wide ones (cols / 2 a line).
  const size_t screen = screenRows_ * screenCols_ + screenCols_;
  if (screen > 0 && count > screen) {
    const size_t period = std::lcm(screenCols_, std::max<size_t>(1, screenCols_ / 2));
    count = screen + (count - screen) % period;
  }
  std::string repeated;
  repeated.reserve(lastGlyph_.size() * count);
  for (size_t n = 0; n < count; ++n) repeated += lastGlyph_;
  sink_.passThrough(repeated.data(), repeated.size());
}

void TerminalSequenceTap::setScreenSize(int rows, int cols) {
  screenRows_ = static_cast<size_t>(std::max(rows, 0));
  screenCols_ = static_cast<size_t>(std::max(cols, 0));
}

void TerminalSequenceTap::resetModes() {
  lastGlyph_.clear();
  glyph_.clear();
  mouseMode_ = TerminalMouseMode::kNone;
  encoding_ = TerminalMouseEncoding::kDefault;
  bracketedPaste_ = false;
}

void TerminalSequenceTap::feed(const char* bytes, size_t length) {
  // Bytes from `pass` up to the current one are still owed to the library.
  size_t pass = 0;
  auto flush = [&](size_t end) {
    if (end > pass) sink_.passThrough(bytes + pass, end - pass);
    if (end > pass) pass = end;
  };
  constexpr size_t kNowhere = static_cast<size_t>(-1);
  // Where the ESC that opened the current escape stands in this write; kNowhere when it was held
  // back (`held_`) or already passed on.
  size_t escAt = kNowhere;
  bool again = true;
  // The ESC at `at`, which ended a command or string unfinished, opens a sequence of its own:
  // it was not passed on, so it is owed like a held-back one.
  auto reopenAtEsc = [&](size_t at) {
    pass = at;
    held_.assign(1, kEsc);
    escFresh_ = true;
    escAt = kNowhere;
    state_ = State::kEscape;
    again = true;
  };
  for (size_t i = 0; i < length; ++i) {
    const char c = bytes[i];
    again = true;
    while (again) {
      again = false;
      switch (state_) {
        case State::kGround:
          if (c == kEsc) {
            state_ = State::kEscape;
            escFresh_ = true;
            escAt = i;
          } else {
            // Text up to the next ESC passes as it is; only the character it ends with matters
            // for a repeat. After a printable ASCII byte that is the byte itself, whatever came
            // before, so tracking starts at the last one.
            const void* esc = memchr(bytes + i, kEsc, length - i);
            const size_t end = esc ? static_cast<size_t>(static_cast<const char*>(esc) - bytes) : length;
            size_t from = i;
            for (size_t back = end; back > i; --back) {
              const auto b = static_cast<unsigned char>(bytes[back - 1]);
              if (b >= 0x20 && b < 0x7f) {
                from = back - 1;
                break;
              }
            }
            for (size_t at = from; at < end; ++at) trackGlyph(static_cast<unsigned char>(bytes[at]));
            i = end - 1;
          }
          break;
        case State::kEscape: {
          if (c != kEsc && c != kCan && c != kSub && static_cast<unsigned char>(c) < 0x20) {
            // A control inside an escape sequence is executed and the sequence goes on; it is
            // held with the sequence until the sequence turns out to be one.
            break;
          }
          if (static_cast<unsigned char>(c) >= 0x7f) {
            // Not a sequence: the ESC and what followed it are dropped (the library's parser of
            // 0.1.4 misreads such input); the byte itself is text.
            held_.clear();
            if (escAt != kNowhere) flush(escAt);
            pass = i;
            state_ = State::kGround;
            break;
          }
          const bool fresh = escFresh_;
          escFresh_ = false;
          const bool opensString = c == ']' || c == 'P' || c == 'X' || c == '^' || c == '_';
          if (opensString) {
            // Commands and strings never reach the library as they came: its parser of 0.1.4
            // mishandles some of them. Commands are joined here and handed over whole and clean.
            held_.clear();
            if (escAt != kNowhere) flush(escAt);
            pass = i + 1;
            osc_.clear();
            oscOverflow_ = false;
            stringKind_ = c;
            state_ = c == ']' ? State::kOsc : State::kString;
            break;
          }
          if (c == kEsc) {
            // A new ESC abandons the sequence: the old start is dropped, not passed on.
            held_.clear();
            if (escAt != kNowhere) flush(escAt);
            pass = i;
            escFresh_ = true;
            escAt = i;
            break;
          }
          if (c == '[') {
            // The sequence is kept here and handed over whole once it ends, or dropped when the
            // library could not take it (more parameters than it has room for). The library
            // starts one after intermediates too; those are dropped.
            held_.clear();
            if (escAt != kNowhere) flush(escAt);
            pass = i + 1;
            state_ = State::kCsi;
            csi_.clear();
            csiOverflow_ = false;
          } else if (c >= 0x20 && c <= 0x2f) {
            // An intermediate byte keeps the sequence open, and held.
          } else {
            releaseHeld();
            if (fresh && c == 'c') resetModes();
            state_ = State::kGround;
          }
          break;
        }
        case State::kCsi:
          pass = i + 1;
          if (c == kEsc) {
            state_ = State::kEscape;
            escFresh_ = true;
            escAt = i;
            pass = i;
          } else if (c == kCan || c == kSub) {
            state_ = State::kGround;
          } else if (static_cast<unsigned char>(c) >= 0x80) {
            // Not a sequence any more: dropped; the byte is text.
            state_ = State::kGround;
            pass = i;
          } else if (static_cast<unsigned char>(c) < 0x20) {
            // Executed in the middle of the sequence, as the library would.
            sink_.passThrough(&c, 1);
          } else if (c >= 0x40 && c <= 0x7e) {
            state_ = State::kGround;
            if (c == 'b' && !csiOverflow_) {
              repeatGlyph();
            } else if (!csiOverflow_ && csiFits()) {
              std::string whole = "\x1b[" + csi_ + c;
              sink_.passThrough(whole.data(), whole.size());
              if (c == 'J' && csi_ == "3") {
                sink_.eraseSavedLines();
              } else {
                finishCsi(c);
              }
            }
          } else if (c == 0x7f) {
            // DEL is ignored inside a sequence.
          } else if (csi_.size() < kMaxCsi) {
            csi_.push_back(c);
          } else {
            csiOverflow_ = true;
          }
          break;
        case State::kOsc:
          pass = i + 1;
          if (c == kBel) {
            finishOsc(true);
          } else if (c == kEsc) {
            state_ = State::kOscEscape;
          } else if (c == kCan || c == kSub) {
            state_ = State::kGround;
            oscOverflow_ = false;
            std::string().swap(osc_);
          } else if (oscOverflow_) {
            // Skipped to its end, never stored.
          } else if (osc_.size() < kMaxOscBody) {
            osc_.push_back(c);
          } else {
            oscOverflow_ = true;
            std::string().swap(osc_);
          }
          break;
        case State::kOscEscape:
          pass = i + 1;
          if (c == '\\') {
            finishOsc(false);
          } else {
            // The ESC ended the command unfinished.
            oscOverflow_ = false;
            std::string().swap(osc_);
            reopenAtEsc(i);
          }
          break;
        case State::kString:
          pass = i + 1;
          if (c == kEsc) {
            state_ = State::kStringEscape;
          } else if (c == kBel || c == kCan || c == kSub) {
            if (c == kBel) finishString();
            state_ = State::kGround;
          } else if (stringKind_ == 'P' && osc_.size() < kMaxLibraryString) {
            osc_.push_back(c);
          } else if (stringKind_ == 'P') {
            oscOverflow_ = true;
          }
          break;
        case State::kStringEscape:
          pass = i + 1;
          if (c == '\\') {
            finishString();
            state_ = State::kGround;
          } else {
            // The ESC ended the string unfinished.
            osc_.clear();
            oscOverflow_ = false;
            reopenAtEsc(i);
          }
          break;
      }
    }
  }
  // An escape sequence still open waits for the next write: what follows decides whether it is
  // passed on, opens a command or is dropped.
  if (state_ == State::kEscape && length > 0) {
    const size_t from = escAt != kNowhere ? escAt : pass;
    flush(from);
    if (from < length) held_.append(bytes + from, length - from);
    pass = length;
  }
  flush(length);
}

bool TerminalSequenceTap::clean(const std::string& body) {
  if (body.size() > kMaxLibraryString) return false;
  for (const char c : body) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) return false;
  }
  return true;
}

void TerminalSequenceTap::finishString() {
  // Only device control strings mean something to the library; the others are dropped.
  if (stringKind_ == 'P' && !oscOverflow_ && clean(osc_)) {
    std::string whole = "\x1bP" + osc_ + "\x1b\\";
    sink_.passThrough(whole.data(), whole.size());
  }
  osc_.clear();
  oscOverflow_ = false;
}

bool TerminalSequenceTap::csiFits() const {
  size_t parameters = 1;
  for (const char c : csi_) parameters += (c == ';' || c == ':') ? 1 : 0;
  return parameters <= kMaxCsiParameters;
}

void TerminalSequenceTap::finishCsi(char final) {
  if ((final != 'h' && final != 'l') || csi_.empty() || csi_[0] != '?') return;
  const bool on = final == 'h';
  int value = 0;
  bool digits = false;
  for (size_t i = 1; i <= csi_.size(); ++i) {
    const char c = i < csi_.size() ? csi_[i] : ';';
    if (c >= '0' && c <= '9') {
      if (value < 100000) value = value * 10 + (c - '0');
      digits = true;
    } else if (c == ';') {
      if (digits) setPrivateMode(value, on);
      value = 0;
      digits = false;
    } else {
      return;  // intermediates: not a mode change
    }
  }
}

void TerminalSequenceTap::setPrivateMode(int mode, bool on) {
  auto track = [&](TerminalMouseMode m) { mouseMode_ = on ? m : TerminalMouseMode::kNone; };
  auto encode = [&](TerminalMouseEncoding e) {
    if (on) {
      encoding_ = e;
    } else if (encoding_ == e) {
      encoding_ = TerminalMouseEncoding::kDefault;
    }
  };
  switch (mode) {
    case 9: track(TerminalMouseMode::kClick); break;
    case 1000:
    case 1001: track(TerminalMouseMode::kNormal); break;
    case 1002: track(TerminalMouseMode::kButtonEvent); break;
    case 1003: track(TerminalMouseMode::kAnyEvent); break;
    case 1005: encode(TerminalMouseEncoding::kUtf8); break;
    case 1006: encode(TerminalMouseEncoding::kSgr); break;
    case 1015: encode(TerminalMouseEncoding::kUrxvt); break;
    case 2004: bracketedPaste_ = on; break;
    default: break;
  }
}

void TerminalSequenceTap::finishOsc(bool bell) {
  state_ = State::kGround;
  if (oscOverflow_) {
    ++oversized_;
    oscOverflow_ = false;
    std::string().swap(osc_);
    return;
  }
  if (osc_.rfind("52;", 0) == 0) {
    sink_.clipboardOsc(osc_);
  } else if (clean(osc_)) {
    std::string whole = "\x1b]" + osc_ + (bell ? std::string(1, kBel) : std::string("\x1b\\"));
    sink_.passThrough(whole.data(), whole.size());
  }
  osc_.clear();
  if (osc_.capacity() > 4096) std::string().swap(osc_);
}

}  // namespace vantor::ui
