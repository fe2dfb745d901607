#pragma once

// The whiteboard process ("Vantor --whiteboard"): one override-redirect, always-on-top,
// click-through ARGB window per RandR monitor of $DISPLAY, drawn with cairo and pango, showing
// every key's pointer (an arrow in the peer's colour with its label) and a fading ring for each
// click. Events come from the IPC thread (server.h) through the event proxy. Windows are drawn
// when an event changes them or the server exposes them, and at display rate only while a
// ripple lives; ripple ages come from the process clock. Without a compositing manager a shape
// limits each window to what is drawn. Everything but the IPC thread runs on the caller's thread.

#include <cstddef>
#include <functional>

namespace vantor::whiteboard {

// Runs the overlay until `Exit` arrives or set-up fails (logged); the process's exit status.
int run_overlay();

// Called on the overlay's thread after each frame of a window has been handed to the X server
// (tests and benchmarks); none by default.
void set_frame_observer(std::function<void(size_t window)> observer);

}  // namespace vantor::whiteboard
