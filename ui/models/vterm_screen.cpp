#include "ui/models/vterm_screen.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>

namespace vantor::ui {

namespace {
const VTermScreenCallbacks kScreenCallbacks = {
    /*damage=*/nullptr, /*moverect=*/nullptr, /*movecursor=*/nullptr, /*settermprop=*/nullptr,
    /*bell=*/nullptr, /*resize=*/nullptr, /*sb_pushline=*/nullptr, /*sb_popline=*/nullptr};

// Inlined into the scrollback path, which converts every cell of every line that scrolls off.
inline TerminalCell toTerminalCell(VTermScreen* screen, const VTermScreenCell& in) {
  TerminalCell out;
  out.ch = in.chars[0];
  out.width = static_cast<uint8_t>(std::max(0, static_cast<int>(in.width)));
  out.defaultFg = VTERM_COLOR_IS_DEFAULT_FG(&in.fg);
  out.defaultBg = VTERM_COLOR_IS_DEFAULT_BG(&in.bg);
  VTermColor fg = in.fg, bg = in.bg;
  if (!out.defaultFg) vterm_screen_convert_color_to_rgb(screen, &fg);
  if (!out.defaultBg) vterm_screen_convert_color_to_rgb(screen, &bg);
  out.fgR = fg.rgb.red;
  out.fgG = fg.rgb.green;
  out.fgB = fg.rgb.blue;
  out.bgR = bg.rgb.red;
  out.bgG = bg.rgb.green;
  out.bgB = bg.rgb.blue;
  out.bold = in.attrs.bold;
  out.italic = in.attrs.italic;
  out.underline = in.attrs.underline != 0;
  out.reverse = in.attrs.reverse;
  out.strike = in.attrs.strike;
  return out;
}

// The length of the UTF-8 character that `lead` (0xC2 to 0xF4) starts.
size_t utf8Length(unsigned char lead) { return lead >= 0xf0 ? 4 : (lead >= 0xe0 ? 3 : 2); }

// Whether the whole character's bytes are a valid UTF-8 encoding: no overlong form, no
// surrogate, nothing past U+10FFFF (the bytes are a lead and its continuation bytes).
bool validUtf8Character(std::string_view bytes) {
  const auto lead = static_cast<unsigned char>(bytes[0]);
  const auto second = static_cast<unsigned char>(bytes[1]);
  if (lead == 0xe0) return second >= 0xa0;
  if (lead == 0xed) return second <= 0x9f;
  if (lead == 0xf0) return second >= 0x90;
  if (lead == 0xf4) return second <= 0x8f;
  return true;
}

// U+302A..U+302F and U+3099..U+309A: combining marks two columns wide, which the library adds
// to the width of the character they follow until it is wider than the screen and crashes.
bool wideCombiningMark(std::string_view ch) {
  if (ch.size() != 3 || static_cast<unsigned char>(ch[0]) != 0xe3) return false;
  const auto second = static_cast<unsigned char>(ch[1]), third = static_cast<unsigned char>(ch[2]);
  return (second == 0x80 && third >= 0xaa && third <= 0xaf) || (second == 0x82 && (third == 0x99 || third == 0x9a));
}

}  // namespace

VtermScreen::VtermScreen(int rows, int cols, size_t scrollbackLines, Callbacks callbacks)
    : callbacks_(std::move(callbacks)),
      rows_(std::max(rows, 1)),
      cols_(std::max(cols, kMinColumns)),
      capacity_(scrollbackLines) {
  vt_ = vterm_new(rows_, cols_);
  vterm_set_utf8(vt_, 1);
  vterm_output_set_callback(vt_, &VtermScreen::onOutput, this);
  screen_ = vterm_obtain_screen(vt_);
  static VTermScreenCallbacks callbacksTable = [] {
    VTermScreenCallbacks table = kScreenCallbacks;
    table.damage = &VtermScreen::onDamage;
    table.movecursor = &VtermScreen::onMoveCursor;
    table.settermprop = &VtermScreen::onTermProp;
    table.sb_pushline = &VtermScreen::onPushLine;
    table.sb_popline = &VtermScreen::onPopLine;
    return table;
  }();
  vterm_screen_set_callbacks(screen_, &callbacksTable, this);
  vterm_screen_enable_altscreen(screen_, 1);
  vterm_screen_reset(screen_, 1);
  tap_.setScreenSize(rows_, cols_);
}

VtermScreen::~VtermScreen() { vterm_free(vt_); }

void VtermScreen::feed(const char* bytes, size_t length) {
  tap_.feed(bytes, length);
  vterm_screen_flush_damage(screen_);
  notifyDamaged();
}

void VtermScreen::notifyDamaged() {
  if (!dirty_) return;
  dirty_ = false;
  if (callbacks_.damaged) callbacks_.damaged();
}

void VtermScreen::passThrough(const char* bytes, size_t length) {
  // The library of 0.1.4 is handed valid UTF-8 only, and neither NUL (its parser overruns a
  // buffer on one inside a sequence it has taken for a string) nor a C1 control (U+0080 to
  // U+009F: it takes them for characters that move the cursor one column back, off the screen
  // at the left edge, where the next insert crashes it; it also joins a character's bytes
  // across a control or a sequence between them). A terminal shows neither; malformed bytes
  // show as U+FFFD, as the library shows them, and so do wide combining marks.
  const std::string_view in(bytes, length);
  const auto plainAscii = [](char c) { return c != 0 && static_cast<unsigned char>(c) < 0x80; };
  if (unfinished_.empty() && std::all_of(in.begin(), in.end(), plainAscii)) {
    vterm_input_write(vt_, bytes, length);
    return;
  }
  static constexpr std::string_view kReplacement = "\xef\xbf\xbd";
  std::string clean;
  clean.reserve(length + unfinished_.size() + 8);
  for (const char c : in) {
    const auto b = static_cast<unsigned char>(c);
    if (b == 0) continue;
    const bool continuation = b >= 0x80 && b <= 0xbf;
    if (!unfinished_.empty()) {
      if (continuation) {
        unfinished_.push_back(c);
        if (unfinished_.size() < utf8Length(static_cast<unsigned char>(unfinished_[0]))) continue;
        const bool c1 = unfinished_[0] == '\xc2' && static_cast<unsigned char>(unfinished_[1]) <= 0x9f;
        const bool shown = validUtf8Character(unfinished_) && !wideCombiningMark(unfinished_);
        if (!c1) clean += shown ? std::string_view(unfinished_) : kReplacement;
        unfinished_.clear();
        continue;
      }
      clean += kReplacement;  // cut short by what follows
      unfinished_.clear();
    }
    if (b >= 0xc2 && b <= 0xf4) {
      unfinished_.push_back(c);
    } else if (b >= 0x80) {
      clean += kReplacement;
    } else {
      clean.push_back(c);
    }
  }
  // A character this write leaves open stays in `unfinished_` for the next one.
  if (!clean.empty()) vterm_input_write(vt_, clean.data(), clean.size());
}

void VtermScreen::clipboardOsc(std::string_view body) {
  if (callbacks_.clipboardOsc) callbacks_.clipboardOsc(body);
}

void VtermScreen::eraseSavedLines() {
  // What libvterm drew before the sequence must be on the screen before the ring is cut.
  vterm_screen_flush_damage(screen_);
  if (callbacks_.eraseSavedLines) {
    callbacks_.eraseSavedLines();
  } else {
    eraseScrollbackOnly();
  }
}

void VtermScreen::resize(int rows, int cols) {
  rows = std::max(rows, 1);
  cols = std::max(cols, kMinColumns);
  if (rows == rows_ && cols == cols_) return;
  rows_ = rows;
  cols_ = cols;
  tap_.setScreenSize(rows, cols);
  vterm_set_size(vt_, rows, cols);
  resetScrollRegion();
  vterm_screen_flush_damage(screen_);
  if (callbacks_.damaged) callbacks_.damaged();
}

void VtermScreen::resetScrollRegion() {
  // The library of 0.1.4 keeps a scrolling region's top across a resize, even below the new last
  // row, and its next scroll then moves a negative length. A resize sets the region back to the
  // whole screen, as terminals do (the program redraws on the resize signal anyway); setting it
  // homes the cursor, which is put back where it stood.
  VTermPos cursor;
  vterm_state_get_cursorpos(vterm_obtain_state(vt_), &cursor);
  char reset[32];
  const int length = snprintf(reset, sizeof reset, "\x1b[r\x1b[%d;%dH", cursor.row + 1, cursor.col + 1);
  vterm_input_write(vt_, reset, static_cast<size_t>(length));
}

int VtermScreen::lineCount() const { return scrollbackSize() + rows_; }

TerminalCell VtermScreen::cell(int line, int col) const {
  const int back = scrollbackSize();
  if (line < 0 || col < 0 || col >= cols_) return {};
  if (line < back) {
    const std::vector<TerminalCell>& row = scrollback_[static_cast<size_t>(line)];
    return static_cast<size_t>(col) < row.size() ? row[static_cast<size_t>(col)] : TerminalCell{};
  }
  const int row = line - back;
  if (row >= rows_) return {};
  VTermScreenCell raw;
  if (!vterm_screen_get_cell(screen_, VTermPos{row, col}, &raw)) return {};
  return convert(raw);
}

std::u32string VtermScreen::lineText(int line) const {
  std::u32string text;
  for (int col = 0; col < cols_; ++col) {
    const TerminalCell c = cell(line, col);
    if (c.width == 0) continue;  // the right half of a wide character
    text.push_back(c.ch == 0 ? U' ' : c.ch);
  }
  while (!text.empty() && text.back() == U' ') text.pop_back();
  return text;
}

void VtermScreen::eraseScrollbackOnly() {
  // On the alternate screen the active buffer is the screen alone: nothing lies above it.
  if (altScreen_ || scrollback_.empty()) return;
  dropped_ += static_cast<int64_t>(scrollback_.size());
  std::deque<std::vector<TerminalCell>>().swap(scrollback_);
  if (callbacks_.damaged) callbacks_.damaged();
}

void VtermScreen::key(int vtermKey, int modifiers) {
  vterm_keyboard_key(vt_, static_cast<VTermKey>(vtermKey), static_cast<VTermModifier>(modifiers));
}

void VtermScreen::character(char32_t c, int modifiers) {
  vterm_keyboard_unichar(vt_, static_cast<uint32_t>(c), static_cast<VTermModifier>(modifiers));
}

TerminalCell VtermScreen::convert(const VTermScreenCell& in) const { return toTerminalCell(screen_, in); }

int VtermScreen::onDamage(VTermRect, void* user) {
  static_cast<VtermScreen*>(user)->dirty_ = true;
  return 1;
}

int VtermScreen::onMoveCursor(VTermPos pos, VTermPos, int visible, void* user) {
  auto* self = static_cast<VtermScreen*>(user);
  self->cursorRow_ = pos.row;
  self->cursorCol_ = pos.col;
  self->cursorVisible_ = visible != 0;
  self->dirty_ = true;
  return 1;
}

int VtermScreen::onTermProp(VTermProp prop, VTermValue* value, void* user) {
  auto* self = static_cast<VtermScreen*>(user);
  if (prop == VTERM_PROP_ALTSCREEN) self->altScreen_ = value->boolean != 0;
  if (prop == VTERM_PROP_CURSORVISIBLE) self->cursorVisible_ = value->boolean != 0;
  self->dirty_ = true;
  return 1;
}

int VtermScreen::onPushLine(int cols, const VTermScreenCell* cells, void* user) {
  auto* self = static_cast<VtermScreen*>(user);
  if (self->capacity_ == 0) return 1;
  // Trailing blanks on the terminal's own background are not kept.
  int used = cols;
  while (used > 0) {
    const VTermScreenCell& last = cells[used - 1];
    if (last.chars[0] != 0 || !VTERM_COLOR_IS_DEFAULT_BG(&last.bg) || last.attrs.reverse) break;
    --used;
  }
  // A full ring hands its oldest line's storage to the new one: no allocation per line of a
  // long output.
  std::vector<TerminalCell> line;
  if (self->scrollback_.size() >= self->capacity_) {
    line = std::move(self->scrollback_.front());
    self->scrollback_.pop_front();
    ++self->dropped_;
    line.clear();
  }
  line.reserve(static_cast<size_t>(used));
  for (int i = 0; i < used; ++i) line.push_back(toTerminalCell(self->screen_, cells[i]));
  self->scrollback_.push_back(std::move(line));
  self->dirty_ = true;
  while (self->scrollback_.size() > self->capacity_) {
    self->scrollback_.pop_front();
    ++self->dropped_;
  }
  return 1;
}

int VtermScreen::onPopLine(int cols, VTermScreenCell* cells, void* user) {
  auto* self = static_cast<VtermScreen*>(user);
  if (self->scrollback_.empty()) return 0;
  const std::vector<TerminalCell> line = std::move(self->scrollback_.back());
  self->scrollback_.pop_back();
  for (int i = 0; i < cols; ++i) {
    VTermScreenCell& out = cells[i];
    out = VTermScreenCell{};
    const TerminalCell in = static_cast<size_t>(i) < line.size() ? line[static_cast<size_t>(i)] : TerminalCell{};
    // The library steps over a line by the cells' widths and writes a wide cell's right half
    // itself: every width is 1 or 2, and a wide cell that would leave the row becomes a blank.
    const bool fits = in.width != 2 || i + 1 < cols;
    out.chars[0] = fits ? in.ch : 0;
    out.width = static_cast<char>(fits && in.width == 2 ? 2 : 1);
    out.attrs.bold = in.bold;
    out.attrs.italic = in.italic;
    out.attrs.underline = in.underline ? 1 : 0;
    out.attrs.reverse = in.reverse;
    out.attrs.strike = in.strike;
    vterm_color_rgb(&out.fg, in.fgR, in.fgG, in.fgB);
    vterm_color_rgb(&out.bg, in.bgR, in.bgG, in.bgB);
    if (in.defaultFg) out.fg.type |= VTERM_COLOR_DEFAULT_FG;
    if (in.defaultBg) out.bg.type |= VTERM_COLOR_DEFAULT_BG;
  }
  return 1;
}

void VtermScreen::onOutput(const char* s, size_t len, void* user) {
  auto* self = static_cast<VtermScreen*>(user);
  if (self->callbacks_.output) self->callbacks_.output(std::string_view(s, len));
}

}  // namespace vantor::ui
