// Injection throughput on a private Xvfb screen: pointer moves through the injector next to the
// same moves as bare XTest calls, and text typed through the injector (plain ASCII, and text
// whose characters have no key so keycodes are borrowed and restored) next to bare XTest typing
// of the same ASCII text. Every run ends with a round trip on the posting connection, so the
// server has handled all of it. Goals: moves within 1.3x of bare XTest, at least 500 characters
// per second. Prints nothing but a note when Xvfb cannot start.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <chrono>
#include <cstdio>
#include <string>

#include "libs/keyjet/src/x11/keyjet.h"
#include "tests/fixtures/xvfb.h"
#include "bench/x11_timing.h"

using vantor::bench::Clock;
using vantor::bench::round_trip;
using vantor::bench::seconds_since;

int main() {
  vantor::testkit::XvfbServer xvfb(1920, 1080);
  if (!xvfb.running()) {
    std::printf("# skipped: no Xvfb\n");
    return 0;
  }
  vantor::testkit::DisplayEnv env(xvfb.name());
  xvfb.run({"setxkbmap", "-display", xvfb.name(), "us"});
  auto injector = keyjet::Keyjet::create();
  Display* bare = XOpenDisplay(xvfb.name().c_str());
  if (!bare) return 1;

  constexpr int kMoves = 20000;
  auto start = Clock::now();
  for (int i = 0; i < kMoves; ++i) {
    XTestFakeMotionEvent(bare, -1, 100 + i % 1000, 100 + i % 700, CurrentTime);
    XFlush(bare);
  }
  round_trip(bare);
  const double bare_moves = kMoves / seconds_since(start);
  start = Clock::now();
  for (int i = 0; i < kMoves; ++i) injector->move_pointer_to(100 + i % 1000, 100 + i % 700);
  injector->pointer_location();
  const double keyjet_moves = kMoves / seconds_since(start);
  std::printf("bare_xtest_moves %.0f events/s\n", bare_moves);
  std::printf("keyjet_moves %.0f events/s\n", keyjet_moves);
  std::printf("keyjet_moves_slowdown %.2f x\n", bare_moves / keyjet_moves);

  const std::string ascii = "the quick brown fox jumps over the lazy dog ";
  constexpr int kTexts = 50;
  start = Clock::now();
  for (int t = 0; t < kTexts; ++t) {
    for (char c : ascii) {
      const KeyCode kc = XKeysymToKeycode(bare, c == ' ' ? XK_space : static_cast<KeySym>(c));
      XTestFakeKeyEvent(bare, kc, True, CurrentTime);
      XTestFakeKeyEvent(bare, kc, False, CurrentTime);
      XFlush(bare);
    }
  }
  round_trip(bare);
  std::printf("bare_xtest_typing %.0f chars/s\n", kTexts * ascii.size() / seconds_since(start));

  start = Clock::now();
  for (int t = 0; t < kTexts; ++t) injector->type_text(ascii);
  injector->pointer_location();
  std::printf("keyjet_type_text %.0f chars/s\n", kTexts * ascii.size() / seconds_since(start));

  // Characters without a key on the US layout: each text borrows keycodes and restores them.
  const std::u32string remapped = U"\u00E9\u00E0\u00FC\u20AC\u6F22\u5B57\u00E7\u00F1";
  std::string text;
  for (int i = 0; i < 6; ++i) {
    for (char32_t c : remapped) keyjet::append_utf8(text, c);
  }
  const std::size_t chars = remapped.size() * 6;
  start = Clock::now();
  for (int t = 0; t < kTexts; ++t) injector->type_text(text);
  injector->pointer_location();
  std::printf("keyjet_type_text_remapped %.0f chars/s\n", kTexts * chars / seconds_since(start));
  XCloseDisplay(bare);
  return 0;
}
