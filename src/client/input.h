#pragma once

// Local input turned into peer messages, sent through the session. The session's scripted
// sequences (`Session::click_at_corner`, `Session::input_os_password`) are built here too.

#include "proto/message.pb.h"

#include <cstdint>
#include <string>

namespace vantor::client {

class Session;

// Mouse masks: the event type in the low 3 bits plus the button shifted left by 3.
namespace mouse_mask {
inline constexpr int32_t kMove = 0;
inline constexpr int32_t kLeftDown = 9;
inline constexpr int32_t kLeftUp = 10;
inline constexpr int32_t kRightDown = 17;
inline constexpr int32_t kRightUp = 18;
}  // namespace mouse_mask

// Builds the mouse event with its modifiers (Alt, Shift, Control, Meta in that order; swapped
// Control and Meta when the peer's "allow_swap_key" toggle is on).
zqh::Message make_mouse_event(int32_t mask, int32_t x, int32_t y, bool alt, bool ctrl, bool shift, bool command,
                              bool swap_keys);
void send_mouse_event(Session& session, int32_t mask, int32_t x, int32_t y, bool alt, bool ctrl, bool shift,
                      bool command);
void send_pointer_event(Session& session, zqh::PointerDeviceEvent event, bool alt, bool ctrl, bool shift,
                        bool command);
// A key event as the user interface built it.
void send_key_event(Session& session, zqh::KeyEvent event);

}  // namespace vantor::client
