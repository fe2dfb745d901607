#pragma once

// The mouse handler of the injection queue: moves, buttons (with modifier repair and flags),
// wheel and trackpad scrolling, relative moves; records where a peer put the pointer; forwards
// the peers' pointers to the annotation overlay.

#include "src/server/connection/conn_handle.h"
#include "src/server/input_service/injection_tasks.h"

#include <cstdint>
#include <functional>
#include <string>

namespace vantor::server::input_service {

void handle_mouse(const MouseTask& task);
void handle_mouse_inner(const zqh::MouseEvent& event, ConnId conn);

// Connections whose last pointer event was a relative move (their pointer is not drawn).
void set_relative_mouse_conn(ConnId conn, bool on);
bool is_relative_mouse_conn(ConnId conn);

// A peer's pointer on the annotation overlay: key "<connection id>-cursor".
struct OverlayCursor {
  std::string key;
  float x = 0;
  float y = 0;
  uint32_t colour = 0;  // ARGB
  int32_t buttons = 0;
  std::string text;
};
// Where the overlay takes the peers' pointers; unset: no overlay on this machine.
void set_overlay_cursor_sink(std::function<void(OverlayCursor)> sink);
// A move is shown where it goes; a left-button release where it happened (the last injected
// position when the event carries none).
void update_whiteboard_cursor(const zqh::MouseEvent& event, ConnId conn, uint32_t colour, const std::string& text);

}  // namespace vantor::server::input_service
