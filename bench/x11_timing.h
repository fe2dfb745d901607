#pragma once

// Timing helpers of the benchmarks that post X events: a wall-clock stopwatch, and the round
// trip that proves the server has handled everything posted before it.

#include <X11/Xlib.h>

#include <chrono>

namespace vantor::bench {

using Clock = std::chrono::steady_clock;

inline double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

inline void round_trip(Display* dpy) {
  Window root = 0, child = 0;
  int i = 0;
  unsigned m = 0;
  XQueryPointer(dpy, DefaultRootWindow(dpy), &root, &child, &i, &i, &i, &i, &m);
}

}  // namespace vantor::bench
