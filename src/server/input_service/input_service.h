#pragma once

// The input service as a connection's input thread sees it: the peer's mouse, key and pointer
// events are handed to the process's injection queue, which injects them into this machine's
// session one at a time. Injection itself (and the keyboard layer under it) is a backend; until
// this machine has one, events are counted and dropped. Tests install a fake backend.

#include "proto/message.pb.h"
#include "src/server/connection/conn_handle.h"
#include "src/server/input_service/held_keys.h"
#include "src/server/input_service/injection_tasks.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace vantor::server::input_service {

class Backend {
 public:
  virtual ~Backend() = default;
  // Queues a mouse event: injected when `inject` is set; with `overlay` set the peer's pointer
  // is drawn on this screen under `text` in `colour` (ARGB). Returns at once.
  virtual void dispatch_mouse_event(const zqh::MouseEvent& event, ConnId conn, const std::string& text,
                                    uint32_t colour, bool inject, bool overlay) = 0;
  // Injects one key event (down or up as the event says); returns once the injection had its
  // minimum time, which paces typing.
  virtual void dispatch_key_event(const zqh::KeyEvent& event) = 0;
  // Touch and other pointer-device events.
  virtual void dispatch_pointer_event(const zqh::PointerDeviceEvent& event, ConnId conn) = 0;

  // The keyboard layer: re-creates the event source that injection posts through (each input
  // thread asks for this once at its start).
  virtual void reset_event_source() = 0;
  // Whether a key code of the map and translate keyboard modes is a modifier key (Shift,
  // Control, Alt, Meta, Caps Lock and their right-hand twins).
  virtual bool is_modifier_key(uint32_t key_code) = 0;
  // Injects the release of a key code directly (for keys a peer left pressed).
  virtual void simulate_key_release(uint32_t key_code) = 0;
  // Releases a key the service recorded as pressed (held too long, left down by a peer that
  // leaves, or at exit) and forgets it, behind the injection already queued.
  virtual void release_held_key(const PendingKeyRelease& key) = 0;
};

// The process's backend; a dropping one until something else is installed.
std::shared_ptr<Backend> backend();
// Installs `b` (nothing: back to the dropping backend).
void set_backend(std::shared_ptr<Backend> b);

inline void dispatch_mouse_event(const zqh::MouseEvent& event, ConnId conn, const std::string& text,
                                 uint32_t colour, bool inject, bool overlay) {
  backend()->dispatch_mouse_event(event, conn, text, colour, inject, overlay);
}
inline void dispatch_key_event(const zqh::KeyEvent& event) { backend()->dispatch_key_event(event); }
inline void dispatch_pointer_event(const zqh::PointerDeviceEvent& event, ConnId conn) {
  backend()->dispatch_pointer_event(event, conn);
}
inline void reset_event_source() { backend()->reset_event_source(); }

// The user-data values written into every injected mouse and keyboard event, so that this
// program's own keyboard listener can tell its injected events from the local user's.
struct InjectedEventMarks {
  std::atomic<int64_t> mouse{0};
  std::atomic<int64_t> keyboard{0};
};
InjectedEventMarks& injected_event_marks();
inline constexpr int64_t kInjectedEventMark = 100;

// When input was last injected, in milliseconds since the UNIX epoch (the IPC queries for the
// last click and the last mouse move report these).
std::atomic<int64_t>& last_click_time();
std::atomic<int64_t>& last_mouse_move_time();

// The pointer position a peer injected last (time in ms since the UNIX epoch, clock time): an
// absolute move's target, or where a relative move left the pointer.
struct LatestInput {
  int64_t time_ms = 0;
  ConnId conn = 0;
  int32_t x = 0;
  int32_t y = 0;
};
LatestInput latest_input();
void set_latest_input(const LatestInput& input);

// The key code a map or translate mode key event names, if any.
std::optional<uint32_t> mode_key_code(const zqh::KeyEvent& event);

}  // namespace vantor::server::input_service
