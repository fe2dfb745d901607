#pragma once

// What the session input operations share with their tests: key events built from names, the
// Control/Meta swap of outgoing key events, touch messages and the codec answer.

#include "proto/message.pb.h"
#include "src/client/session.h"
#include "src/core_main/process_tables.h"
#include "src/keyboard/session.h"
#include "src/ui_session_interface/session_id.h"

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace vantor::ui_ffi {

// The key event of a named key: `press` set when asked, else `down` when asked (neither: a key
// up); modifiers Alt, Shift, Control, Meta in that order, each left out when the event's own
// control key is its left or right key; legacy mode.
zqh::KeyEvent named_key_event(const core_main::NamedKey& key, bool down, bool press, bool alt, bool ctrl, bool shift,
                              bool command);

// Control and Meta trade places in `event`, for a peer whose "allow_swap_key" toggle is on:
// the control key and the modifiers (Control and RWin become Meta, Meta and RControl Control;
// values outside the table become Unknown), and in map and translate modes a `chr` that names
// a Control key (left or right) becomes the left Command key's code and one that names a
// Command key the left Control key's code, in the peer platform's codes ("Mac OS": macOS key
// codes, "Windows": scan codes, others: Linux key codes); a swapped key without a code there
// leaves `chr` 0.
void swap_control_meta(zqh::KeyEvent& event, std::string_view peer_platform);

// Sends `event` to the peer, swapped first when the session's "allow_swap_key" toggle is on.
void send_session_key(client::Session& session, zqh::KeyEvent event);

// A touch message of the UI, read: the event to send and its modifiers; nothing when the
// message is not a touch gesture this side knows (an unknown gesture name is logged).
// `reverse_wheel` negates a pan update.
struct TouchMessage {
  zqh::PointerDeviceEvent event;
  bool alt = false, ctrl = false, shift = false, command = false;
};
std::optional<TouchMessage> parse_touch_message(const std::string& text, bool reverse_wheel);

// The codecs both sides can use, as JSON {"av1","h264","h265","vp8"}: what this side decodes
// (ability above 0) and the peer encodes.
std::string alternative_codecs_text(const zqh::SupportedDecoding& decoding, const zqh::SupportedEncoding& encoding);

// The keyboard's id of a view (its UUID bytes, big-endian halves). The key operations
// register the view with the keyboard on first use while a session holds it; closing the view
// forgets it and its shortcut state, once the session let the view go.
keyboard::SessionId keyboard_id(const ui_session_interface::SessionId& id);
void forget_keyboard_view(const ui_session_interface::SessionId& id);
// For tests: `hook` runs in a key operation after it found the view's session and before it
// registers the view with the keyboard (an empty one: nothing runs).
void set_keyboard_view_registration_hook(std::function<void()> hook);
// Makes the view current when a session holds it; what the keyboard kept for the view current
// before (modifiers to press again on its peer) goes with the keys to the new one.
void make_view_current(const ui_session_interface::SessionId& id);

}  // namespace vantor::ui_ffi
