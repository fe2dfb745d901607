// Feeds arbitrary remote terminal output, in arbitrary pieces, through the sequence tap into the
// emulator library with a small scrollback, resizing now and then and reading every line back:
// nothing may crash, the tap may not keep a command past its limit, and the buffer's line count
// must stay the scrollback plus the screen.

#include "ui/models/vterm_screen.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

// The library of 0.1.4 answers a status request for a setting it does not know (DCS $ q ... ST)
// through a format of "%.s" that is handed the request's length before its text. The C library
// prints nothing for it and reads nothing (the reply is DCS 0 $ r ST, as it should be), but the
// sanitizer's check of printf arguments takes the length for a string and reads it. Arguments
// of our own formats are checked by the compiler.
extern "C" const char* __asan_default_options() { return "check_printf=0"; }

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  size_t clipboardBytes = 0;
  vantor::ui::VtermScreen screen(
      data[0] % 30 + 1, data[1] % 90 + 1, 64,
      {[](std::string_view) {}, [&](std::string_view body) { clipboardBytes += body.size(); }, {}, {}});
  const size_t piece = data[0] % 13 + 1;
  for (size_t at = 2; at < size; at += piece) {
    const size_t length = std::min(piece, size - at);
    screen.feed(reinterpret_cast<const char*>(data + at), length);
    // A byte of 0xfe in the stream resizes to the next byte's measures.
    if (data[at] == 0xfe && at + 1 < size) screen.resize(data[at + 1] % 40 + 1, data[at + 1] % 100 + 1);
    if (data[at] == 0xfd) screen.eraseScrollbackOnly();
    if (screen.lineCount() != screen.scrollbackSize() + screen.rows() || screen.scrollbackSize() > 64) std::abort();
  }
  for (int line = 0; line < screen.lineCount(); ++line) (void)screen.lineText(line);
  screen.key(1, 0);
  screen.character(U'x', 0);
  (void)clipboardBytes;
  return 0;
}
