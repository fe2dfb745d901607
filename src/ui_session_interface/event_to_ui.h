#pragma once

// What a view's event stream carries: a UI event as JSON text (or the bare text "close", which
// ends the stream), the notice that a display's lent frame is ready, the notice that a texture
// showed its first frame, and a cursor image (R,G,B,A).

#include "src/ui_ffi/port.h"

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

namespace vantor::ui_session_interface {

namespace event_to_ui {
struct Event {
  std::string text;
};
struct Rgba {
  uint64_t display = 0;
};
struct Texture {
  uint64_t display = 0;
  bool gpu_texture = false;
};
struct Cursor {
  std::string id;
  int32_t hotx = 0, hoty = 0, width = 0, height = 0;
  std::vector<uint8_t> pixels;
};
}  // namespace event_to_ui
using EventToUI = std::variant<event_to_ui::Event, event_to_ui::Rgba, event_to_ui::Texture, event_to_ui::Cursor>;

// [tag, fields...]: [0, text], [1, display], [2, display, gpu], [3, id, hotx, hoty, w, h, pixels].
ui_ffi::Value to_port_value(const EventToUI& event);

}  // namespace vantor::ui_session_interface
