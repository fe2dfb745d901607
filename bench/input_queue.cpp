// Events per second through the input service's injection queue on a private Xvfb screen, next
// to the same events as bare XTest calls: absolute pointer moves queued the way connections
// queue them, and map-mode key presses and releases carried by the key task (without the 12 ms
// pacing a connection's key dispatch adds). Every run ends with a round trip, so the server has
// handled all of it. Prints nothing but a note when Xvfb cannot start.
#include <chrono>
#include <cstdio>

#include "src/server/input_service/injecting_backend.h"
#include "src/server/input_service/injection_queue.h"
#include "src/server/input_service/injection_tasks.h"
#include "src/server/input_service/input_service.h"
#include "tests/fixtures/xvfb.h"

// Last: X's headers define names such as None and Status.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include "bench/x11_timing.h"

namespace {

namespace is = vantor::server::input_service;
using vantor::bench::Clock;
using vantor::bench::round_trip;
using vantor::bench::seconds_since;

}  // namespace

int main() {
  vantor::testkit::XvfbServer xvfb(1920, 1080);
  if (!xvfb.running()) {
    std::printf("# skipped: no Xvfb\n");
    return 0;
  }
  vantor::testkit::DisplayEnv env(xvfb.name());
  Display* bare = XOpenDisplay(xvfb.name().c_str());
  if (!bare) return 1;
  is::set_backend(is::make_injecting_backend());
  is::reset_event_source();
  auto& queue = is::injection_queue();
  queue.flush(std::chrono::seconds(10));

  constexpr int kMoves = 20000;
  auto start = Clock::now();
  for (int i = 0; i < kMoves; ++i) {
    XTestFakeMotionEvent(bare, -1, 100 + i % 1000, 100 + i % 700, CurrentTime);
    XFlush(bare);
  }
  round_trip(bare);
  const double bare_moves = kMoves / seconds_since(start);

  start = Clock::now();
  for (int i = 0; i < kMoves; ++i) {
    zqh::MouseEvent move;
    move.set_x(100 + i % 1000);
    move.set_y(100 + i % 700);
    is::dispatch_mouse_event(move, 1, "", 0, true, false);
  }
  queue.flush(std::chrono::minutes(5));
  round_trip(bare);
  const double queued_moves = kMoves / seconds_since(start);
  std::printf("bare_xtest_moves %.0f events/s\n", bare_moves);
  std::printf("queue_moves %.0f events/s\n", queued_moves);
  std::printf("queue_moves_slowdown %.2f x\n", bare_moves / queued_moves);

  constexpr int kKeys = 5000;
  constexpr unsigned kKeycode = 38;
  start = Clock::now();
  for (int i = 0; i < kKeys; ++i) {
    XTestFakeKeyEvent(bare, kKeycode, (i % 2) == 0, CurrentTime);
    XFlush(bare);
  }
  round_trip(bare);
  const double bare_keys = kKeys / seconds_since(start);

  start = Clock::now();
  for (int i = 0; i < kKeys; ++i) {
    zqh::KeyEvent key;
    key.set_mode(zqh::Map);
    key.set_chr(kKeycode);
    key.set_down((i % 2) == 0);
    queue.post([key] { is::run_key_task(key); });
  }
  queue.flush(std::chrono::minutes(5));
  round_trip(bare);
  const double queued_keys = kKeys / seconds_since(start);
  std::printf("bare_xtest_keys %.0f events/s\n", bare_keys);
  std::printf("queue_map_keys %.0f events/s\n", queued_keys);
  std::printf("queue_map_keys_slowdown %.2f x\n", bare_keys / queued_keys);
  XCloseDisplay(bare);
  is::set_backend(nullptr);
  return 0;
}
