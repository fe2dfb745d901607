#pragma once

// The local pointer as the X server on $DISPLAY shows it: the cursor's serial and image
// (XFixes), the pointer's location, and which monitor holds the focused window. Calls use the
// calling thread's X connection (`grabix::thread_connection`), reopened after the server went
// away, so a server that restarts only fails the calls made while it is gone.

#include "libs/grabix/src/x11/display.h"
#include "libs/zqh_common/src/error.h"
#include "proto/message.pb.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

namespace vantor::platform {

// The serial of the current cursor image: it changes whenever the cursor does.
zqh_common::Result<uint32_t> cursor_seed();

// The current cursor: `id` as given, hot spot, size and its pixels as straight RGBA, rows from
// the top (`colors` uncompressed). An image that peers do not take (empty, or wider or higher
// than zqh_common::kMaxCursorSide) is an error.
zqh_common::Result<zqh::CursorData> get_cursor_data(uint64_t id);

// X hands cursor pixels as premultiplied ARGB, one per `unsigned long`; peers take straight
// RGBA bytes.
std::vector<uint8_t> straight_rgba(std::span<const unsigned long> argb);

// The pointer's position on the root window; nothing when the server cannot be reached.
std::optional<std::pair<int32_t, int32_t>> pointer_location();

// Moves the pointer to (`x`, `y`) on the root window; false when the server cannot be reached.
// While the pointer is clipped it stays clipped at its new place.
bool move_pointer_to(int32_t x, int32_t y);

// With `enable` the mouse no longer moves the pointer, which stays where it is (its motion
// still reaches the windows as raw events, and clicks as ever); without it the mouse moves the
// pointer again. False (logged) when the X server cannot be reached or has no pointer barriers.
bool clip_cursor(bool enable);

// The index in `displays` of the monitor that holds the focused window (the window manager's
// active window, else the input focus), found by the centre of that window; nothing when no
// window has the focus or no listed display holds it.
std::optional<size_t> get_main_display_id(const std::vector<grabix::DisplayInfo>& displays);

}  // namespace vantor::platform
