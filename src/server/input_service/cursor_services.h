#pragma once

// What the local pointer does, for the peers that watch it: "mouse_cursor" sends the cursor
// image whenever it changes (each image in full once per connection, then its id only),
// "mouse_pos" the pointer position whenever it moves, and "window_focus" which display holds
// the focused window. The pointer position comes from a polling thread that runs while
// remote-desktop connections do.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>

#include "src/server/service.h"

namespace vantor::server {

std::shared_ptr<CursorService> new_cursor_service();
std::shared_ptr<GenericService> new_pos_service();
std::shared_ptr<GenericService> new_window_focus_service();

}  // namespace vantor::server

namespace vantor::server::input_service {

// The cache is emptied once the colours it keeps reach this many bytes.
inline constexpr size_t kCursorCacheLimit = 33'554'432;

// The cursor message kept under `id`, if any.
std::optional<SharedMessage> get_cached_cursor_message(uint64_t id);
// Keeps a cursor-data message under its id and answers the one kept (an earlier message with
// the same id wins); any other message comes back unchanged.
SharedMessage cache_cursor_message(SharedMessage message);

// Starts the pointer polling thread unless it runs.
void start_cursor_pos_polling();
// Stops it when no authorised remote-desktop connection is left.
void stop_cursor_pos_polling_if_idle();
bool cursor_pos_polling();

}  // namespace vantor::server::input_service
