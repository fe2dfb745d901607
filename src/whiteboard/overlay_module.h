#pragma once

// The overlay draws with cairo and pango, which no other process of the program needs: its code
// is the module libvantor_whiteboard.so beside the core library, which `run_overlay` and
// `set_frame_observer` (overlay.h) load on their first call, so that the server and every other
// role never map those libraries. The module links the core and answers its two functions
// through `vantor_whiteboard_overlay`.

#include <cstddef>
#include <functional>

namespace vantor::whiteboard {

// The module's file name, looked up in the folder of the core library.
inline constexpr const char* kOverlayModule = "libvantor_whiteboard.so";

struct OverlayModule {
  int (*run_overlay)();
  void (*set_frame_observer)(std::function<void(size_t window)> observer);
};

// What overlay.h's functions do, inside the module.
int run_overlay_here();
void set_frame_observer_here(std::function<void(size_t window)> observer);

}  // namespace vantor::whiteboard

extern "C" {
// The module's functions; never null.
const vantor::whiteboard::OverlayModule* vantor_whiteboard_overlay();
}
